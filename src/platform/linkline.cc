// The transfer program's line: an inherited descriptor read and written in
// bulk without blocking.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/realline.h"

namespace vorn {

int RealLine::LineDescriptor() const {
  return link_fd_ >= 0 ? link_fd_ : serial_.Descriptor();
}

int RealLine::SerialAdopt(int fd) {
  ReleaseAdoptedLine();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  link_fd_ = fd;
  link_fd_flags_ = flags;
  link_termios_saved_ = ::tcgetattr(fd, &link_termios_) == 0;
  return 0;
}

void RealLine::ReleaseAdoptedLine() {
  if (link_fd_ < 0) return;
  if (link_termios_saved_) ::tcsetattr(link_fd_, TCSANOW, &link_termios_);
  ::fcntl(link_fd_, F_SETFL, link_fd_flags_);
  // The descriptor belongs to the program that handed it over: not closed.
  link_fd_ = -1;
  link_termios_saved_ = false;
}

int RealLine::SerialSetHardwareFlow(bool on) {
  int fd = LineDescriptor();
  if (fd < 0) return EBADF;
  struct termios t {};
  if (::tcgetattr(fd, &t) != 0) return errno == ENOTTY ? 0 : errno;
  if (on) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~CRTSCTS;
  return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

int64_t RealLine::SerialReadSome(void* buffer, int64_t size) {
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

int64_t RealLine::SerialWriteSome(const void* data, int64_t size) {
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

// The clock's one wait, with the line watched in bulk for the while.
int RealLine::SerialWaitLine(int64_t deadline_us, bool want_write) {
  bulk_wait_ = want_write ? BulkWait::kInputAndOutput : BulkWait::kInput;
  const int reasons = clock_.WaitUntil(deadline_us);
  bulk_wait_ = BulkWait::kNone;
  return reasons;
}

int RealLine::SerialCarrier() {
  int fd = LineDescriptor();
  int bits = 0;
  if (fd < 0 || ::ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CD) != 0 ? 1 : 0;
}

}  // namespace vorn
