// A serial device (a UART, a USB adapter, a pseudo-terminal) on termios.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

class SerialPort {
 public:
  ~SerialPort() { Close(); }
  // Opens device raw 8N1 at baud, no flow control, carrier ignored, DTR and
  // RTS up, input emptied. Returns 0 or an errno value.
  int Open(const std::string& device, int32_t baud);
  // Puts the line settings back; DTR stays as last set. Harmless when closed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  void Write(const std::string& bytes);
  // True when a byte waits (reads what the device has into the buffer).
  bool Ready();
  // The oldest waiting byte, -1 when none.
  int Read();
  void FlushInput();
  void SetDTR(bool up);

 private:
  int fd_ = -1;
  std::string buffer_;
  size_t buffer_pos_ = 0;
};

}  // namespace vorn
