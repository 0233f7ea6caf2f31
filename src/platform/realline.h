// The real serial line: a serial device (or a pseudo-terminal) locked
// against other programs while it is ours, or the line the transfer program
// inherited from its caller.
#pragma once

#include <termios.h>

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pollsource.h"
#include "platform/portlock.h"
#include "platform/processes.h"
#include "platform/serialline.h"
#include "platform/serialport.h"

namespace vorn {

class RealLine : public SerialLine, public PollSource {
 public:
  // The environment names the devices and the lock directory; a notice goes
  // to the console when the port cannot be locked.
  // The line's waits are the clock's.
  RealLine(HostClock& clock, Processes& process, Console& console)
      : clock_(clock), process_(process), console_(console) {}
  // The port itself, for handing it to an outside program.
  SerialPort& Port() { return serial_; }
  // Lets other programs have the port again.
  void ReleaseLock() { lock_.Release(); }

  int SerialOpen(int port, int32_t baud) override;
  int SerialHolder() override { return holder_; }
  std::string SerialHolderName() override { return holder_name_; }
  bool SerialGone() override { return serial_.Gone(); }
  void SerialClose() override;
  void SerialWrite(const std::string& bytes) override;
  int SerialRead() override { return serial_.Read(); }
  void SerialFlushInput() override { serial_.FlushInput(); }
  void SerialSetDTR(bool up) override { serial_.SetDTR(up); }
  int SerialAdopt(int fd) override;
  int SerialSetHardwareFlow(bool on) override;
  int64_t SerialReadSome(void* buffer, int64_t size) override;
  int64_t SerialWriteSome(const void* data, int64_t size) override;
  int SerialWaitLine(int64_t monotonic_deadline_us, bool want_write) override;
  int SerialCarrier() override;

  // The port's bytes (and room for output), for the wait.
  int Gives() const override { return kWakeSerial | kWakeWritable; }
  int ReadyReasons() override;
  int PollDescriptor() override;
  short PollEvents() override;
  int Polled(short revents) override;

 private:
  // VORN_LOCK_DIR, else the system's lock directory.
  std::string LockDirectory();
  // The transfer program's inherited line (linkline.cc), -1 when none.
  int LineDescriptor() const;
  void ReleaseAdoptedLine();
  // What SerialWaitLine watches the transfer program's line for, while it
  // waits; kOutput: the port's room while SerialWrite is stalled.
  enum class BulkWait { kNone, kInput, kInputAndOutput, kOutput };
  // The clock's one wait for room on the port, or its hang-up.
  int WaitForRoom(int64_t deadline_us);
  HostClock& clock_;
  Processes& process_;
  Console& console_;
  BulkWait bulk_wait_ = BulkWait::kNone;
  SerialPort serial_;
  PortLock lock_;
  int holder_ = 0;  // who holds the port after an open that found it in use
  std::string holder_name_;
  bool said_no_lock_dir_ = false;
  int hung_up_serial_fd_ = -1;  // the port's descriptor once its line hung up
  int link_fd_ = -1;
  int link_fd_flags_ = 0;
  bool link_termios_saved_ = false;
  struct termios link_termios_ {};  // the line's settings as it was adopted
};

}  // namespace vorn
