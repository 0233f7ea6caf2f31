// The serial line: one port at a time, COM n.
//
// Vorn Host and Vorn Call talk to the modem a byte at a time; the transfer
// program takes over an inherited line and moves bytes in bulk without
// blocking. A wait wakes for serial bytes through the clock (platform/clock.h);
// the transfer program's own wait, with the line's output room in it, is here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/processes.h"

namespace vorn {

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Opens COM port at baud: raw 8N1, no flow control, carrier ignored, DTR and
  // RTS up, input emptied, the port locked against other programs for the
  // rest of the run. Returns 0 or an errno value: EBUSY when another program
  // holds the port (SerialHolder names it); after a failure the other calls
  // do nothing and nothing is ever received.
  virtual int SerialOpen(int port, int32_t baud) = 0;
  // The process that holds the port after SerialOpen gave EBUSY; 0 when unknown
  // (an exclusive open of a program that keeps no lock file).
  virtual int SerialHolder() = 0;
  // The name that process runs under, empty when unknown.
  virtual std::string SerialHolderName() = 0;
  // True once the open port's device has gone away (a USB modem unplugged,
  // a virtual modem ended); it stays so until the port is opened again.
  virtual bool SerialGone() = 0;
  // The device that stands for COM port in this run's environment.
  std::string SerialDevice(int port);
  // Restores the line settings; DTR stays as last set. A second close is harmless.
  virtual void SerialClose() = 0;
  // Returns when every byte has been handed to the device.
  virtual void SerialWrite(const std::string& bytes) = 0;
  // The oldest waiting byte, or -1 when none waits.
  virtual int SerialRead() = 0;
  virtual void SerialFlushInput() = 0;
  virtual void SerialSetDTR(bool up) = 0;

  // --- The line of the transfer program: bulk, non-blocking.
  // Takes an inherited open descriptor as the serial line (the port is not
  // reopened); its settings are put back by SerialClose. Returns 0 or an errno value.
  virtual int SerialAdopt(int fd) = 0;
  // RTS/CTS flow control on the line, where the device has it. Returns 0 or an errno value.
  virtual int SerialSetHardwareFlow(bool on) = 0;
  // Bytes read (0 when none waits), or -errno when the line is gone.
  virtual int64_t SerialReadSome(void* buffer, int64_t size) = 0;
  // Bytes the line took (0 when it is full), or -errno when the line is gone.
  virtual int64_t SerialWriteSome(const void* data, int64_t size) = 0;
  // Blocks until the line has a byte (kWakeSerial), takes more output when
  // want_write (kWakeWritable), a signal has arrived or the deadline has passed.
  virtual int SerialWaitLine(int64_t monotonic_deadline_us, bool want_write) = 0;
  // The line's carrier (DCD): 1 up, 0 down, -1 when it has no modem lines (a pseudo-terminal).
  virtual int SerialCarrier() = 0;
};

// The device that stands for COM port: VORN_COM<port>, else /dev/ttyS<port - 1>.
std::string SerialDeviceFor(Processes& process, int port);

// The serial line of this program run.
SerialLine& TheLine();

}  // namespace vorn
