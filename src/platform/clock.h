// Time and waiting.
//
// Limits in seconds run on a clock that never jumps; the time of day shown
// and logged is local time. Every wait of the programs comes here: it blocks
// until one of the things it watches (keys, serial bytes, a signal) holds or
// its deadline passes, so an idle program uses no CPU.
#pragma once

#include <cstdint>
#include <ctime>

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
  kWakeWritable = 16,  // the line takes more bytes (SerialWaitLine, a stalled SerialWrite)
};
// What a wait may watch besides its deadline and the signals, which it always
// watches: the keys, the serial line's bytes and its room for output.
constexpr int kWatchAll = kWakeKey | kWakeSerial | kWakeWritable;

class HostClock {
 public:
  virtual ~HostClock() = default;

  // Microseconds on a clock that never jumps (for limits in seconds).
  virtual int64_t MonotonicMicros() = 0;
  // Local time of day and date.
  virtual LocalTime Now() = 0;

  // Blocks until one of the watched things (WakeReason bits: keys, serial
  // bytes, room on the line) holds, a signal has arrived, or the monotonic
  // deadline has passed; returns at once if one of them already holds. What
  // is not watched (a byte left waiting by a loop that reads only keys) does
  // not end the wait. Returns a set of WakeReason bits. On the simulated host
  // time jumps to the next event.
  virtual int WaitFor(int64_t monotonic_deadline_us, int watched) = 0;
  // The wait for anything: keys and serial bytes.
  int WaitUntil(int64_t monotonic_deadline_us) { return WaitFor(monotonic_deadline_us, kWatchAll); }
  // A pause that a terminating signal cuts short: keys and serial bytes stay
  // pending. Returns kWakeSignal when a signal ended it, else kWakeDeadline.
  int PauseUntil(int64_t monotonic_deadline_us) {
    return (WaitFor(monotonic_deadline_us, 0) & kWakeSignal) != 0 ? kWakeSignal : kWakeDeadline;
  }
  // The terminating signal that has arrived (SIGTERM, SIGINT, SIGHUP), or 0.
  virtual int PendingSignal() = 0;
  // Blocks until the monotonic deadline has passed, whatever arrives meanwhile:
  // keys, serial bytes and signals stay pending for the next look. For the
  // delays that must run their length even for a program that is ending (the
  // second of DTR low that hangs the modem up).
  virtual void SleepUntil(int64_t monotonic_deadline_us) = 0;
};

// The clock of this program run.
HostClock& TheClock();

// The system's monotonic clock, in microseconds.
int64_t SystemMonotonicMicros();
// Sleeps on the system's monotonic clock until the deadline, through signals.
void SleepOnSystemClock(int64_t monotonic_deadline_us);
// A monotonic moment as the system's clock calls take it.
struct timespec MonotonicTimespec(int64_t monotonic_us);

}  // namespace vorn
