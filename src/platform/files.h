// Files and drives: the host's file system, on host paths.
//
// The programs see drives and DOS names (util/dos); below that every file
// operation comes here. There is one real implementation, PosixFiles; the
// simulated host runs on real files in a temporary tree and only fakes what a
// test cannot arrange there (free space, the kind of mount).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// What the host knows of a file or directory.
struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  bool is_link = false;  // only from LinkStat: the name is a symbolic link
  bool owned = false;    // the running user owns it
  uint64_t links = 0;    // hard links to it
  int64_t size = 0;
  int64_t mtime_sec = 0;  // seconds since the epoch
  int64_t mtime_nsec = 0;
  uint64_t device = 0;  // with inode: which file it is, whatever the name
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission bits (07777)
};

// How OpenNoFollow opens: never through a symbolic link at the last component.
enum class FileOpen {
  kRead,
  kAppend,     // an existing file, written at its end
  kCreateNew,  // a file that must not exist yet
};

struct DirEntry {
  std::string name;  // the name on disk, unchanged
  FileInfo info;
};

// File operations on host paths. Results are 0 or an errno value.
class Files {
 public:
  virtual ~Files() = default;

  virtual int Stat(const std::string& path, FileInfo* info) = 0;
  // The entries of a directory except "." and "..", in no particular order.
  virtual int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) = 0;
  // Opens for reading; *handle receives a handle for Read/Close.
  virtual int OpenRead(const std::string& path, int* handle) = 0;
  // Opens for writing, created with ordinary permissions when missing;
  // truncated unless append.
  virtual int OpenWrite(const std::string& path, bool append, int* handle) = 0;
  // Bytes read (0 at the end) or -errno.
  virtual int64_t Read(int handle, void* buffer, int64_t size) = 0;
  // Bytes written or -errno.
  virtual int64_t Write(int handle, const void* data, int64_t size) = 0;
  virtual int Close(int handle) = 0;
  virtual int SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec) = 0;
  // For files in a directory others may write to: the name itself, not what
  // a symbolic link there points at.
  virtual int LinkStat(const std::string& path, FileInfo* info) = 0;
  virtual int OpenNoFollow(const std::string& path, FileOpen how, int* handle) = 0;
  virtual int HandleStat(int handle, FileInfo* info) = 0;
  virtual int SetHandleModifiedTime(int handle, int64_t sec, int64_t nsec) = 0;
  // Renames only when nothing has the name to yet (EEXIST otherwise).
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Sets the permission bits (07777), as FileInfo::mode gives them.
  virtual int SetPermissions(const std::string& path, uint32_t mode) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Replaces to when it exists.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int MakeDirectory(const std::string& path) = 0;
  // True when the running user may read (R_OK), write or execute the path.
  virtual bool Accessible(const std::string& path, int access_mode) = 0;
  // Free bytes for an unprivileged user on the file system of path, -1 on error.
  virtual int64_t FreeBytes(const std::string& path) = 0;
  // True when path lies on a memory file system (tmpfs, ramfs).
  virtual bool OnMemoryFileSystem(const std::string& path) = 0;
  // True when programs may be run from the file system of path (not noexec).
  virtual bool AllowsExecution(const std::string& path) = 0;
  // A number no one else can predict (for names others must not guess).
  virtual uint64_t Unpredictable();
};

// The files of this program run.
Files& TheFiles();

}  // namespace vorn
