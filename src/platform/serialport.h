// A serial device (a UART, a USB adapter, a pseudo-terminal) on termios.
//
// The port is set as the programs expect a modem line: raw 8N1 at the BAUD
// speed, no flow control of any kind (the modem is driven without it),
// carrier ignored, DTR and RTS up. The settings found at open are put back
// at close, so the device is left as it was, except that DTR stays as last
// set. A device without modem lines (a pseudo-terminal) hears DTR through
// the line speed instead: output speed 0 is the POSIX way to drop DTR, and
// vornmodem's pseudo-terminals take it as such.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace vorn {

class SerialPort {
 public:
  ~SerialPort() { Close(); }
  // Opens device raw 8N1 at baud, no flow control, carrier ignored, DTR and
  // RTS up, input emptied. Returns 0 or an errno value; after a failure the
  // other calls do nothing and nothing is ever received.
  int Open(const std::string& device, int32_t baud);
  // Puts the line settings back; DTR stays as last set. Harmless when closed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // How Write waits while the device takes nothing: until the monotonic
  // deadline, returning the wake bits (kWakeWritable: room again; kWakeSerial:
  // the line hung up; kWakeSignal).
  using RoomWait = std::function<int(int64_t monotonic_deadline_us)>;
  // Returns when every byte has been handed to the device, when the device
  // has taken nothing for kStallMicros on clock (a line that is gone), or
  // when a terminating signal comes while it waits for room.
  void Write(const std::string& bytes, HostClock& clock, const RoomWait& wait_for_room);
  // True when a byte waits (reads what the device has into the buffer).
  bool Ready();
  // The oldest waiting byte, -1 when none.
  int Read();
  void FlushInput();
  // DTR through the modem lines, or through the line speed where there are none.
  void SetDTR(bool up);
  // False once the device has shown it has no modem lines.
  bool HasModemLines() const { return modem_lines_; }
  // True once the device has gone away (unplugged, or the far side of a
  // pseudo-terminal closed): reads end, writes fail. Cleared by Open.
  bool Gone() const { return gone_; }
  void MarkGone() { gone_ = fd_ >= 0; }

  static constexpr int64_t kStallMicros = 10 * kMicrosPerSecond;

 private:
  int SetLine(int32_t baud);
  void SetModemLines(int bits, bool up);
  void SetDtrBySpeed(bool up);

  int fd_ = -1;
  bool saved_ = false;          // original settings were read, so they are put back
  struct termios original_ {};
  bool modem_lines_ = true;
  bool gone_ = false;
  int32_t baud_ = 0;
  std::string buffer_;
  size_t buffer_pos_ = 0;
};

}  // namespace vorn
