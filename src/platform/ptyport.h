// The virtual modem tool's ports: a pseudo-terminal whose slave side is
// linked at a path for a program to open as its serial port, and a watch that
// tells when a program opens one. The tool drives the master side.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Opens the pseudo-terminal, raw, and links it at path. A stale link is
  // replaced; anything else at the path is an error. "" when done, else why not.
  std::string Open(const std::string& path);
  // Removes the link, if it is still ours: whatever else stands there now is left alone.
  void RemoveLink();
  // The slave's own name (/dev/pts/N).
  const std::string& SlaveName() const { return slave_name_; }
  // The master side's descriptor, to wait on.
  int Descriptor() const { return master_; }
  // Whether a program holds the slave side open: with none, the master hangs up.
  bool SlaveHeld() const;
  // A pseudo-terminal has no DTR line: a program drops DTR by setting the
  // output speed to 0 (the POSIX hang-up) and raises it with a real speed.
  // True when it is up, and when that cannot be read.
  bool DtrRaised() const;
  // What the program wrote, up to room bytes: > 0 bytes read, 0 when there is
  // nothing now, -1 when the program has let go of the port.
  long Read(char* buf, size_t room);
  // Writes what it can of bytes; how many went (0 when full, or gone).
  size_t Write(const std::string& bytes);

 private:
  std::string path_, slave_name_;
  int master_ = -1;
};

// Opens of the pseudo-terminals, reported by the system: a program taking
// its port is seen at once, and an idle line needs no looking.
class PortOpenWatch {
 public:
  PortOpenWatch();
  ~PortOpenWatch();
  PortOpenWatch(const PortOpenWatch&) = delete;
  PortOpenWatch& operator=(const PortOpenWatch&) = delete;

  // The descriptor to wait on; -1 where the system cannot watch.
  int Descriptor() const { return fd_; }
  // Watches the opens of the file at path; the watch's number, or -1 when it cannot.
  int Add(const std::string& path);
  // The watches whose file was opened since the last look.
  std::vector<int> TakeOpened();

 private:
  int fd_ = -1;
};

// Whether others than the owner may read the file at path.
bool OthersMayRead(const std::string& path);

}  // namespace vorn
