#include "platform/realline.h"

#include <errno.h>

#include "platform/clock.h"

namespace vorn {

namespace {
// Where the serial programs of the system keep their UUCP lock files.
constexpr char kSystemLockDir[] = "/var/lock";
}  // namespace

// In a bulk wait the bytes are the transfer program's to read: nothing is
// taken in here.
int RealLine::ReadyReasons() {
  if (bulk_wait_ != BulkWait::kNone) return 0;
  return serial_.Ready() ? kWakeSerial : 0;
}

// A line that has hung up (the far side of a pseudo-terminal closed) is left
// out until the port is opened again: it would wake the poll forever.
int RealLine::PollDescriptor() {
  if (bulk_wait_ == BulkWait::kOutput) return serial_.Descriptor();
  if (bulk_wait_ != BulkWait::kNone) return LineDescriptor();
  return serial_.IsOpen() && serial_.Descriptor() != hung_up_serial_fd_ ? serial_.Descriptor() : -1;
}

short RealLine::PollEvents() {
  switch (bulk_wait_) {
    case BulkWait::kInputAndOutput: return POLLIN | POLLOUT;
    case BulkWait::kOutput: return POLLOUT;
    default: return POLLIN;
  }
}

int RealLine::Polled(short revents) {
  // A hang-up without room: the write gives up.
  if (bulk_wait_ == BulkWait::kOutput) return (revents & POLLOUT) != 0 ? kWakeWritable : kWakeSerial;
  if (bulk_wait_ != BulkWait::kNone) {
    int reasons = 0;
    // A hang-up, an error or a closed line shows as readable, so the read reports it.
    if (revents & (POLLIN | kPollHungUp)) reasons |= kWakeSerial;
    if (revents & POLLOUT) reasons |= kWakeWritable;
    return reasons;
  }
  if ((revents & kPollHungUp) == 0) return 0;
  // A line that has hung up with nothing left to read: its device is gone.
  if (serial_.Ready()) return 0;
  hung_up_serial_fd_ = serial_.Descriptor();
  serial_.MarkGone();
  return kWakeSerial;
}

int RealLine::SerialOpen(int port, int32_t baud) {
  if (port < 1) return ENODEV;
  hung_up_serial_fd_ = -1;
  holder_ = 0;
  holder_name_.clear();
  const std::string device = SerialDeviceFor(process_, port);
  const bool locked_before = lock_.Holds(device);
  switch (lock_.Acquire(device, LockDirectory())) {
    case PortLock::kLocked: break;
    case PortLock::kInUse:
      holder_ = lock_.Holder();
      holder_name_ = lock_.HolderName();
      return EBUSY;
    case PortLock::kNoLockDir:
      if (!said_no_lock_dir_) console_.Notice("cannot write a lock file in " + LockDirectory() + "; " + device +
                                              " is locked against other programs only while it is open");
      said_no_lock_dir_ = true;
      break;
  }
  const int err = serial_.Open(device, baud);
  // A device that cannot be opened is not kept locked.
  if (err != 0 && !locked_before) lock_.Release();
  return err;
}

void RealLine::SerialWrite(const std::string& bytes) {
  serial_.Write(bytes, clock_, [this](int64_t deadline_us) { return WaitForRoom(deadline_us); });
}

int RealLine::WaitForRoom(int64_t deadline_us) {
  bulk_wait_ = BulkWait::kOutput;
  const int reasons = clock_.WaitFor(deadline_us, kWakeWritable | kWakeSerial);
  bulk_wait_ = BulkWait::kNone;
  return reasons;
}

std::string RealLine::LockDirectory() {
  std::string dir;
  if (process_.GetEnv("VORN_LOCK_DIR", &dir) && !dir.empty()) return dir;
  return kSystemLockDir;
}

void RealLine::SerialClose() {
  hung_up_serial_fd_ = -1;
  ReleaseAdoptedLine();
  serial_.Close();
}

}  // namespace vorn
