/*
 * Makes a pseudo-terminal, offers its slave side to another program through a symbolic link at a
 * chosen path, and moves bytes over the non-blocking master side. Open comes first, since the
 * other PtyPort calls work on the master and names it sets; the destructor closes the master but
 * leaves the link to RemoveLink. PortOpenWatch stands apart and uses inotify to tell which watched
 * paths have been opened.
 */
#include "platform/ptyport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace vorn {

PtyPort::~PtyPort() {
  if (master_ >= 0) ::close(master_);
}

// Returns an empty string on success, else a message to show.
std::string PtyPort::Open(const std::string& path) {
  path_ = path;
  int slave = -1;
  char name[256];
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
    return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
  slave_name_ = name;
  struct termios t {};
  // Raw mode is set before the other program opens the slave: the default settings would echo
  // bytes back and translate line ends.
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);  // the slave side is the program's
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return path + " exists and is not a link; not replaced";
  std::string temp = path + ".vornmodem-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // The rename swaps an old link for the new one in a single step, so path is never missing in
  // between.
  if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return "cannot link " + path + ": " + why;
  }
  return "";
}

void PtyPort::RemoveLink() {
  char target[4096];
  ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
  // The link goes only while it still names our slave; one since pointed elsewhere stays.
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_name_) ::unlink(path_.c_str());
}

bool PtyPort::SlaveHeld() const {
  // No events are requested because poll reports POLLHUP regardless.
  struct pollfd p {master_, 0, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

bool PtyPort::DtrRaised() const {
  struct termios t {};
  // Speed B0 is how a program drops DTR; settings that cannot be read count as raised.
  return ::tcgetattr(master_, &t) != 0 || ::cfgetospeed(&t) != B0;
}

long PtyPort::Read(char* buf, size_t room) {
  ssize_t n;
  do {
    n = ::read(master_, buf, room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<long>(n);
  // 0 means nothing is waiting. End of file and other errors give -1, including the EIO Linux
  // returns once the slave is closed.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

size_t PtyPort::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR)) break;  // full for now (or gone: the next read tells)
  }
  return done;
}

PortOpenWatch::PortOpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PortOpenWatch::~PortOpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int PortOpenWatch::Add(const std::string& path) {
  return fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
}

std::vector<int> PortOpenWatch::TakeOpened() {
  std::vector<int> opened;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buf, sizeof buf);
    if (n <= 0) return opened;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
      if (e->mask & IN_OPEN) opened.push_back(e->wd);
      // Records vary in length, as a name of len bytes may follow each one.
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

bool OthersMayRead(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace vorn
