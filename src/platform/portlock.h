// The lock of a serial device, as the other serial programs on Linux take it:
// a UUCP-style lock file LCK..<device> in the system's lock directory that
// holds the PID of its owner as ten characters and a line feed. A lock whose
// owner is dead is stale and taken over. The lock is kept while the program
// closes and reopens its port, and given up when the program ends.
#pragma once

#include <string>

namespace vorn {

class PortLock {
 public:
  enum Result {
    kLocked,     // ours now (or already)
    kInUse,      // another live process holds it: Holder() names it
    kNoLockDir,  // the lock directory is missing or not writable
  };
  ~PortLock() { Release(); }

  // Locks device in lock_dir. A lock held for another device is given up first.
  Result Acquire(const std::string& device, const std::string& lock_dir);
  // Removes the lock file, if it is ours.
  void Release();
  bool Holds(const std::string& device) const { return !path_.empty() && device == device_; }
  int Holder() const { return holder_; }
  // The name the holder runs under ("vorncall"), empty when it cannot be read.
  std::string HolderName() const;

  // The lock file's name for a device: "LCK.." and its name under /dev, the
  // links followed and "/" made "_" (/dev/pts/3 gives LCK..pts_3).
  static std::string LockName(const std::string& device);

 private:
  std::string device_;
  std::string path_;  // the lock file we hold, empty when none
  int holder_ = 0;
};

}  // namespace vorn
