#include "platform/serialport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

// The kernel's termios with a free speed (BOTHER), which <termios.h> does not
// offer. Its layout is the generic one; other layouts get the nearest
// standard speed instead.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
#define VORN_FREE_SPEED 1
constexpr tcflag_t kFreeSpeed = 0010000;  // BOTHER
constexpr int kInputSpeedShift = 16;     // IBSHIFT
struct termios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
#endif

namespace vorn {

namespace {

struct StandardSpeed {
  int32_t bps;
  speed_t code;
};
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};
constexpr int kFlushChunks = 64;

const StandardSpeed& NearestStandard(int32_t bps) {
  const StandardSpeed* best = &kStandardSpeeds[0];
  for (const auto& s : kStandardSpeeds)
    if (std::labs(static_cast<long>(s.bps) - bps) < std::labs(static_cast<long>(best->bps) - bps))
      best = &s;
  return *best;
}

// The slave side of a pseudo-terminal (the Unix 98 kind, or a legacy one).
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;
constexpr unsigned kLegacyPtySlaveMajor = 3;

bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned dev_major = major(st.st_rdev);
  return (dev_major >= kPtySlaveFirstMajor && dev_major < kPtySlaveFirstMajor + kPtySlaveMajors) ||
         dev_major == kLegacyPtySlaveMajor;
}

// A device without modem-control lines (a pseudo-terminal) refuses these.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL || err == ENOSYS; }

// What a read or write gives once the device is gone.
bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE; }

// Sets the exact rate where the driver takes any rate; false where it does not.
bool SetFreeSpeed(int fd, int32_t bps) {
#ifdef VORN_FREE_SPEED
  struct termios2 t2 {};
  if (::ioctl(fd, TCGETS2, &t2) != 0) return false;
  t2.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << kInputSpeedShift));
  t2.c_cflag |= kFreeSpeed | (kFreeSpeed << kInputSpeedShift);
  t2.c_ispeed = t2.c_ospeed = static_cast<speed_t>(bps);
  if (::ioctl(fd, TCSETS2, &t2) != 0) return false;
  return ::ioctl(fd, TCGETS2, &t2) == 0 && t2.c_ospeed == static_cast<speed_t>(bps);
#else
  (void)fd, (void)bps;
  return false;
#endif
}

// Applies t at the nearest standard speed, then the exact one where it differs.
int SetSpeed(int fd, struct termios* t, int32_t baud) {
  const StandardSpeed& nearest = NearestStandard(baud);
  ::cfsetispeed(t, nearest.code);
  ::cfsetospeed(t, nearest.code);
  while (::tcsetattr(fd, TCSANOW, t) != 0)
    if (errno != EINTR) return errno;
  if (nearest.bps != baud) SetFreeSpeed(fd, baud);
  return 0;
}

}  // namespace

int SerialPort::Open(const std::string& device, int32_t baud) {
  Close();
  modem_lines_ = true;
  gone_ = false;
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = fd;
  // No other program may open the line while we hold it (the lock file keeps
  // out those that look for one). Not a pseudo-terminal: its exclusive mark
  // outlives a program that was killed for as long as the other end is held
  // (a virtual modem), and nobody but a holder of the line could clear it.
  if (!IsPseudoTerminal(fd_)) ::ioctl(fd_, TIOCEXCL);
  int err = SetLine(baud);
  if (err != 0) {
    ::close(fd_);
    fd_ = -1;
    saved_ = false;
    return err;
  }
  SetModemLines(TIOCM_DTR | TIOCM_RTS, true);
  FlushInput();
  return 0;
}

// Raw 8N1 at baud, no flow control, carrier ignored. A device that is no
// terminal at all (a plain byte stream) is taken as it is.
int SerialPort::SetLine(int32_t baud) {
  saved_ = false;
  baud_ = baud;
  if (::tcgetattr(fd_, &original_) != 0) return errno == ENOTTY ? 0 : errno;
  saved_ = true;
  struct termios t = original_;
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;  // for a program that inherits the line and reads it blocking
  t.c_cc[VTIME] = 0;
  return SetSpeed(fd_, &t, baud);
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);  // our own next open must not find the line exclusive
  if (saved_) {
    // Closing with HUPCL would drop DTR; it stays as the program last set it.
    struct termios t = original_;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    while (::tcsetattr(fd_, TCSANOW, &t) != 0 && errno == EINTR) {
    }
  }
  ::close(fd_);  // never retried: the descriptor is gone even when close says EINTR
  fd_ = -1;
  saved_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
}

void SerialPort::Write(const std::string& bytes, HostClock& clock, const RoomWait& wait_for_room) {
  size_t done = 0;
  int64_t stall_end = clock.MonotonicMicros() + kStallMicros;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stall_end = clock.MonotonicMicros() + kStallMicros;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (DeviceGone(errno)) gone_ = true;
      return;
    }
    if (clock.MonotonicMicros() >= stall_end) return;
    if ((wait_for_room(stall_end) & (kWakeSignal | kWakeSerial)) != 0) return;
  }
}

bool SerialPort::Ready() {
  if (buffer_pos_ < buffer_.size()) return true;
  if (fd_ < 0) return false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A terminal that has hung up reads as its end.
    if ((n == 0 && saved_) || (n < 0 && DeviceGone(errno))) gone_ = true;
    if (n <= 0) return false;
    buffer_.assign(chunk, static_cast<size_t>(n));
    buffer_pos_ = 0;
    return true;
  }
}

int SerialPort::Read() {
  if (!Ready()) return -1;
  return static_cast<unsigned char>(buffer_[buffer_pos_++]);
}

void SerialPort::FlushInput() {
  buffer_.clear();
  buffer_pos_ = 0;
  if (fd_ < 0) return;
  while (::tcflush(fd_, TCIFLUSH) != 0 && errno == EINTR) {
  }
  // What a device without a driver buffer (or a racing sender) still holds;
  // bounded, so a line that never stops talking cannot hold the program here.
  for (int i = 0; i < kFlushChunks && Ready(); ++i) buffer_.clear();
  buffer_.clear();
  buffer_pos_ = 0;
}

void SerialPort::SetDTR(bool up) {
  SetModemLines(TIOCM_DTR, up);
  if (fd_ >= 0 && !modem_lines_) SetDtrBySpeed(up);
}

// Output speed 0 drops DTR; the port's own speed raises it again.
void SerialPort::SetDtrBySpeed(bool up) {
  struct termios t {};
  if (!saved_ || ::tcgetattr(fd_, &t) != 0) return;
  bool low = ::cfgetospeed(&t) == B0;
  if (up == !low) return;
  if (up) {
    SetSpeed(fd_, &t, baud_);
    return;
  }
  ::cfsetospeed(&t, B0);
  while (::tcsetattr(fd_, TCSANOW, &t) != 0 && errno == EINTR) {
  }
}

void SerialPort::SetModemLines(int bits, bool up) {
  if (fd_ < 0 || !modem_lines_) return;
  while (::ioctl(fd_, up ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    if (errno == EINTR) continue;
    if (NoModemLines(errno)) modem_lines_ = false;
    return;
  }
}

}  // namespace vorn
