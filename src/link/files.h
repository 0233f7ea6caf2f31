// The file exchange's calls to the host's files. The receive directory owns
// every one of receiving (what a name finds there, partials made, resumed,
// written and removed, the final rename); a send file source owns reading.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Where a resume starts: the bytes already there, their CRC and, receiving,
// the partial they are in (its device and inode).
struct ResumePoint {
  int64_t offset = 0;
  uint32_t crc = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// A file being received: the partial it goes into while it comes.
struct Partial {
  int handle = -1;   // open for writing; -1 when not
  std::string path;  // host path of the partial we made or resumed; empty when none
};

// What holds a name in the receive directory (a symbolic link is not followed).
enum class NameHolder { kNothing, kFile, kDirectory, kOther };

class ReceiveDirectory {
 public:
  // dir: host path of an existing directory; overwrite: a finished file may replace a plain file.
  ReceiveDirectory(std::string dir, bool overwrite) : dir_(std::move(dir)), overwrite_(overwrite) {}

  NameHolder Holder(const std::string& plain) const;
  // The partial of ours that a file of plain and size bytes can resume from; false when none.
  bool FindResume(const std::string& plain, int64_t size, ResumePoint* at) const;
  // The partial found so, opened to go on at its end; an errno value when it
  // is not that file with those bytes any more (it is then left alone).
  int OpenResumed(const std::string& plain, const ResumePoint& at, Partial* p) const;
  // A new partial, created where nothing was: an old one of ours is replaced;
  // anything else that holds the name is left alone and the file is received
  // under a name no one can guess. An errno value when none could be made.
  int CreatePartial(const std::string& plain, Partial* p) const;
  // All n bytes to the partial; false when the disk took not all of them.
  bool Write(const Partial& p, const char* data, int64_t n) const;
  // Closes the finished partial, dated mtime_sec (when above 0); an errno value when the close failed.
  int CloseFinished(Partial* p, int64_t mtime_sec) const;
  // The finished partial takes its name, never over a link or a directory, and
  // over a plain file only with overwrite; the partial is then no more.
  int MoveIntoPlace(Partial* p, const std::string& plain) const;
  // Closes what is open and, unless keep, removes the partial.
  void Drop(Partial* p, bool keep) const;

 private:
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  bool overwrite_;
};

// The whole of a small file into content; false when it cannot be read or
// is not size bytes long any more.
bool ReadSmallFile(const std::string& path, int64_t size, std::string* content);

// The file a send reads from.
class SendFileSource {
 public:
  // Opens path; with from, at from's offset when the file begins with those
  // bytes (else at its start). False when it cannot be read.
  bool Open(const std::string& path, const ResumePoint* from, int64_t* offset, uint32_t* crc);
  // Up to n bytes into buf: how many, 0 at the end, below 0 on an error.
  int64_t Read(char* buf, int64_t n);
  void Close();

 private:
  int handle_ = -1;
};

}  // namespace vorn
