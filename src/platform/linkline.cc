// The transfer program's line: an inherited descriptor read and written in
// bulk without blocking, and plain console output for its progress lines.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/realhost.h"

namespace vorn {

int RealHost::LineDescriptor() const {
  return link_fd_ >= 0 ? link_fd_ : serial_.Descriptor();
}

int RealHost::SerialAdopt(int fd) {
  ReleaseAdoptedLine();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  link_fd_ = fd;
  link_fd_flags_ = flags;
  link_termios_saved_ = ::tcgetattr(fd, &link_termios_) == 0;
  return 0;
}

void RealHost::ReleaseAdoptedLine() {
  if (link_fd_ < 0) return;
  if (link_termios_saved_) ::tcsetattr(link_fd_, TCSANOW, &link_termios_);
  ::fcntl(link_fd_, F_SETFL, link_fd_flags_);
  // The descriptor belongs to the program that handed it over: not closed.
  link_fd_ = -1;
  link_termios_saved_ = false;
}

int RealHost::SerialSetHardwareFlow(bool on) {
  int fd = LineDescriptor();
  if (fd < 0) return EBADF;
  struct termios t {};
  if (::tcgetattr(fd, &t) != 0) return errno == ENOTTY ? 0 : errno;
  if (on) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~CRTSCTS;
  return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

int64_t RealHost::SerialReadSome(void* buffer, int64_t size) {
  int fd = LineDescriptor();
  if (fd < 0) return -EBADF;
  for (;;) {
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
    if (n > 0) return n;
    if (n == 0) return -EPIPE;  // the far end of the device is closed
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
  }
}

int64_t RealHost::SerialWriteSome(const void* data, int64_t size) {
  int fd = LineDescriptor();
  if (fd < 0) return -EBADF;
  for (;;) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
  }
}

int RealHost::SerialWaitLine(int64_t deadline_us, bool want_write) {
  int fd = LineDescriptor();
  for (;;) {
    if (PendingSignal() != 0) return kWakeSignal;
    int64_t now = MonotonicMicros();
    if (now >= deadline_us) return kWakeDeadline;
    struct pollfd p {fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    // Short slices: a signal is noticed within a few milliseconds.
    int timeout_ms = static_cast<int>(std::min<int64_t>((deadline_us - now + 999) / 1000, 50));
    int r = ::poll(&p, fd >= 0 ? 1 : 0, timeout_ms);
    if (r <= 0) continue;
    int reasons = 0;
    // A hang-up or an error shows as readable, so the read reports it.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) reasons |= kWakeSerial;
    if (p.revents & POLLOUT) reasons |= kWakeWritable;
    if (reasons != 0) return reasons;
  }
}

bool RealHost::ConsoleIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void RealHost::ConsoleWrite(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace vorn
