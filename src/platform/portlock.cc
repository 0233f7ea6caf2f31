#include "platform/portlock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vorn {

namespace {

constexpr char kLockPrefix[] = "LCK..";
constexpr char kDevPrefix[] = "/dev/";
// A stale lock may be replaced under our hands by another program's: give up after a few rounds.
constexpr int kAttempts = 3;
constexpr int kLockFileMode = 0644;
constexpr size_t kPidTextMax = 32;
constexpr size_t kProcessNameMax = 64;  // the kernel keeps 16

// The PID written in a lock file, 0 when there is none to read.
int ReadOwner(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[kPidTextMax] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

bool Alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Creates the lock file with our PID; 0 or an errno value (EEXIST when one is there).
int CreateLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLockFileMode);
  if (fd < 0) return errno;
  char text[kPidTextMax];
  int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
  ::close(fd);
  if (written) return 0;
  ::unlink(path.c_str());
  return EIO;
}

}  // namespace

std::string PortLock::LockName(const std::string& device) {
  char resolved[PATH_MAX];
  std::string name = ::realpath(device.c_str(), resolved) != nullptr ? resolved : device;
  if (name.compare(0, sizeof kDevPrefix - 1, kDevPrefix) == 0) name.erase(0, sizeof kDevPrefix - 1);
  else if (name.find('/') != std::string::npos) name.erase(0, name.rfind('/') + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return kLockPrefix + name;
}

PortLock::Result PortLock::Acquire(const std::string& device, const std::string& lock_dir) {
  if (Holds(device)) return kLocked;
  Release();
  holder_ = 0;
  const std::string path = lock_dir + "/" + LockName(device);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int err = CreateLockFile(path);
    if (err == 0) {
      device_ = device;
      path_ = path;
      return kLocked;
    }
    if (err != EEXIST) return kNoLockDir;
    const int owner = ReadOwner(path);
    if (owner == ::getpid()) {
      // Left by this process (another host object in it): ours.
      device_ = device;
      path_ = path;
      return kLocked;
    }
    if (Alive(owner)) {
      holder_ = owner;
      return kInUse;
    }
    ::unlink(path.c_str());  // stale: its owner is gone
  }
  return kInUse;
}

std::string PortLock::HolderName() const {
  if (holder_ <= 0) return "";
  const std::string comm = "/proc/" + std::to_string(holder_) + "/comm";
  int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[kProcessNameMax] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string name = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

void PortLock::Release() {
  if (path_.empty()) return;
  if (ReadOwner(path_) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
  device_.clear();
}

}  // namespace vorn
