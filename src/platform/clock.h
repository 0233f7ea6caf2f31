// Time and waiting.
//
// Limits in seconds run on a clock that never jumps; the time of day shown
// and logged is local time. Every wait of the programs comes here: it blocks
// until one of the things it watches (keys, serial bytes, a signal) holds or
// its deadline passes, so an idle program uses no CPU.
#pragma once

#include <cstdint>

namespace vorn {

// The host's clocks and deadlines count microseconds.
constexpr int64_t kMicrosPerSecond = 1000000;

// Local wall-clock time, as the programs show and log it.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int micros = 0;  // within the second
};

// Why a wait returned; a bit set.
enum WakeReason : int {
  kWakeDeadline = 1,
  kWakeKey = 2,
  kWakeSerial = 4,
  kWakeSignal = 8,
  kWakeWritable = 16,  // SerialWaitLine only: the line takes more bytes
};

class HostClock {
 public:
  virtual ~HostClock() = default;

  // Microseconds on a clock that never jumps (for limits in seconds).
  virtual int64_t MonotonicMicros() = 0;
  // Local time of day and date.
  virtual LocalTime Now() = 0;

  // Blocks until a key or a serial byte is waiting, a signal has arrived, or
  // the monotonic deadline has passed; returns at once if one of them already
  // holds. Returns a set of WakeReason bits. On the simulated host time jumps
  // to the next event.
  virtual int WaitUntil(int64_t monotonic_deadline_us) = 0;
  // The terminating signal that has arrived (SIGTERM, SIGINT, SIGHUP), or 0.
  virtual int PendingSignal() = 0;
  // Blocks until the monotonic deadline has passed, whatever arrives meanwhile:
  // keys, serial bytes and signals stay pending for the next look. A tick
  // delay is this, since a key typed during a pause must not cut it short.
  virtual void SleepUntil(int64_t monotonic_deadline_us) = 0;
};

// The clock of this program run.
HostClock& TheClock();

// The system's monotonic clock, in microseconds.
int64_t SystemMonotonicMicros();
// Sleeps on the system's monotonic clock until the deadline, through signals.
void SleepOnSystemClock(int64_t monotonic_deadline_us);

}  // namespace vorn
