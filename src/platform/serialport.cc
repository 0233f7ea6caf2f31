#include "platform/serialport.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {

// A minimal form until the termios kit is written: opens and passes bytes.
int SerialPort::Open(const std::string& device, int32_t) {
  Close();
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

void SerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  buffer_pos_ = 0;
}

void SerialPort::Write(const std::string& bytes) {
  if (fd_ >= 0) (void)!::write(fd_, bytes.data(), bytes.size());
}

bool SerialPort::Ready() {
  if (buffer_pos_ < buffer_.size()) return true;
  if (fd_ < 0) return false;
  char chunk[4096];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.assign(chunk, static_cast<size_t>(n));
  buffer_pos_ = 0;
  return true;
}

int SerialPort::Read() {
  if (!Ready()) return -1;
  return static_cast<unsigned char>(buffer_[buffer_pos_++]);
}

void SerialPort::FlushInput() {
  buffer_.clear();
  buffer_pos_ = 0;
  while (Ready()) buffer_.clear();
}

void SerialPort::SetDTR(bool) {}

}  // namespace vorn
