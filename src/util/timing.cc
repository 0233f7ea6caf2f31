#include "util/timing.h"

#include <algorithm>

#include "platform/host.h"
#include "util/runpart.h"

namespace vorn {

namespace {

// The PC timer: 1193182 Hz divided by 65536.
constexpr int64_t kTimerHz = 1193182;
constexpr int64_t kTimerDivisor = 65536;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
// One RetraceDelay round: 25 display scan lines of about 64 microseconds.
constexpr int64_t kRetraceRoundMicros = 25 * 64;

// The clock's arithmetic works in half-ticks.
constexpr uint32_t kHalfTicksPerHour = 32771;
constexpr uint32_t kHalfTicksPerMinute = 546;
constexpr uint32_t kHalfTicksPerSecond = 9;
constexpr uint32_t kTickMask = 0xFFFFFF;

constexpr int kClockFullLength = 10;  // hh:mm:ss and am/pm
constexpr int kSecondsLength = 3;     // ":ss"
constexpr int kSuffixLength = 2;      // "am"
constexpr int kSuffixAfterSeconds = 8;
constexpr int kSuffixAfterMinutes = 5;
constexpr int kLongestInterval = 255;

struct ClockFormat {
  int length;
  int suffix_pos;  // 0: none
  bool show_seconds;
};

ClockFormat FormatFor(int h24, int seconds) {
  ClockFormat f{kClockFullLength, kSuffixAfterSeconds, seconds != 0};
  if (seconds == 0) f.length -= kSecondsLength;
  if (h24 != 0) {
    f.suffix_pos = 0;
    f.length -= kSuffixLength;
  } else if (seconds == 0) {
    f.suffix_pos = kSuffixAfterMinutes;
  }
  return f;
}

TimingState& Timing() { return CurrentPart<TimingState>::Get(); }
ClockState& ScreenClock() { return Timing().clock; }

int64_t MicrosToTicks(int64_t us) {
  return static_cast<int64_t>(static_cast<__int128>(us) * kTimerHz /
                              (kTimerDivisor * kMicrosPerSecond));
}

// The first microsecond at which the count reaches ticks.
int64_t TicksToMicros(int64_t ticks) {
  const __int128 scaled = static_cast<__int128>(ticks) * kTimerDivisor * kMicrosPerSecond;
  return static_cast<int64_t>((scaled + kTimerHz - 1) / kTimerHz);
}

int64_t MicrosSinceMidnight() {
  LocalTime t = TheClock().Now();
  return ((t.hour * 60 + t.minute) * 60 + t.second) * kMicrosPerSecond + t.micros;
}

// Monotonic microseconds at which TickCount() has changed n (> 0) times. The
// count holds its last value of the day until midnight, which is one change
// (to 0); the ticks after it count from midnight.
int64_t TicksAhead(int64_t n) {
  const int64_t now = MicrosSinceMidnight();
  const int64_t tick = std::min<int64_t>(MicrosToTicks(now), kTicksPerDay - 1);
  const int64_t before_midnight = kTicksPerDay - 1 - tick;
  const int64_t boundary = n <= before_midnight ? TicksToMicros(tick + n)
                                                : kMicrosPerDay + TicksToMicros(n - before_midnight - 1);
  return TheClock().MonotonicMicros() + std::max<int64_t>(boundary - now, 1);
}
int64_t NextTickDeadline() { return TicksAhead(1); }

int64_t MonotonicTicks() { return MicrosToTicks(TheClock().MonotonicMicros()); }

// The first monotonic tick that begins at or after the moment us.
int64_t FirstTickFrom(int64_t us) {
  const int64_t tick = MicrosToTicks(us);
  return TicksToMicros(tick) >= us ? tick : tick + 1;
}

// The clock field's text at the tick count reached after n changes from now.
std::string ClockTextAfter(uint32_t now_ticks, int64_t n) {
  const ClockState& clock = ScreenClock();
  const int64_t before_midnight = kTicksPerDay - 1 - now_ticks;
  const int64_t ticks = n <= before_midnight ? now_ticks + n : n - before_midnight - 1;
  return ClockText(static_cast<uint32_t>(ticks), clock.h24, clock.seconds);
}

// When the field's text next differs from what it shows, on the monotonic
// clock: now when it already does (a new format), else the tick at which
// the time shown moves on (once a second, or a minute without seconds).
int64_t NextChangeMicros() {
  const ClockState& clock = ScreenClock();
  const uint32_t now_ticks = TickCount();
  if (ClockTextAfter(now_ticks, 0) != clock.shown) return TheClock().MonotonicMicros();
  int64_t n = 1;
  // The text changes within a minute and a bit, so this ends long before a day.
  while (n < kTicksPerDay && ClockTextAfter(now_ticks, n) == clock.shown) ++n;
  return TicksAhead(n);
}

// The clock is due at the first of its updates (every interval ticks from
// the last) at which the text has changed: updates that would write what the
// field already shows are passed over, so a wait wakes for the clock once a
// second, not every few ticks.
void ScheduleClock() {
  ClockState& clock = ScreenClock();
  const int64_t first = clock.last_tick + clock.countdown;
  int64_t update = first;
  if (!clock.shown.empty()) {
    const int64_t changed = FirstTickFrom(NextChangeMicros());
    if (changed > first) update = first + (changed - first + clock.interval - 1) / clock.interval * clock.interval;
  }
  clock.due_us = TicksToMicros(update);
}

// When the running clock next writes, on the monotonic clock.
int64_t ClockDue() { return ScreenClock().due_us; }

// A deadline brought forward to the clock's next write while it runs.
int64_t WithClock(int64_t deadline) {
  return ScreenClock().installed ? std::min(deadline, ClockDue()) : deadline;
}

void WriteClockField(const std::string& text) {
  const TimingState& timing = Timing();
  if (timing.clock_writer == nullptr) return;
  const ClockState& clock = timing.clock;
  timing.clock_writer(text, clock.field_row, clock.field_col, clock.attr);
}

// What the timer-tick hook did on the PC: counts the ticks gone by and
// rewrites the field when its interval is up. True when it wrote.
bool ServiceClock() {
  ClockState& clock = ScreenClock();
  if (!clock.installed || TheClock().MonotonicMicros() < clock.due_us) return false;
  const int64_t now = MonotonicTicks();
  clock.countdown -= now - clock.last_tick;
  clock.last_tick = now;
  if (clock.countdown > 0) {
    ScheduleClock();
    return false;
  }
  const std::string text = ClockText(TickCount(), clock.h24, clock.seconds);
  const bool changed = text != clock.shown;
  if (changed) WriteClockField(text);
  clock.shown = text;
  clock.countdown = clock.interval;
  ScheduleClock();
  return changed;
}

void CheckStop() {
  StopHandler& stop_handler = Timing().stop_handler;
  if (stop_handler == nullptr || TheClock().PendingSignal() == 0) return;
  const StopHandler handler = stop_handler;
  stop_handler = nullptr;
  handler();
}

// Sleeps until the monotonic deadline, keeping the clock current on the way.
// A signal ends each piece of the sleep at once for the stop handler; once
// it has been called (or when there is none), the sleep runs its length.
void SleepKeepingClock(int64_t deadline) {
  while (TheClock().MonotonicMicros() < deadline) {
    if (TheClock().PendingSignal() == 0) TheClock().PauseUntil(WithClock(deadline));
    else TheClock().SleepUntil(WithClock(deadline));
    if (ServiceClock()) TheConsole().Present();
    CheckStop();
  }
}

std::string TwoDigits(int value, char lead) {
  return std::string(1, value < 10 ? lead : static_cast<char>('0' + value / 10)) +
         static_cast<char>('0' + value % 10);
}

}  // namespace

uint32_t TickCount() {
  // The true rate makes a day a little more than the BIOS count of 1800B0h;
  // the count stays at its last value until midnight instead of wrapping early.
  return static_cast<uint32_t>(
      std::min<int64_t>(MicrosToTicks(MicrosSinceMidnight()), kTicksPerDay - 1));
}

void WaitTicks(int n) {
  TheConsole().Present();
  for (int i = 0; i < n; ++i) {
    const uint32_t start = TickCount();
    while (TickCount() == start) SleepKeepingClock(NextTickDeadline());
  }
}

int64_t TicksDeadline(int n) { return n <= 0 ? TheClock().MonotonicMicros() : TicksAhead(n); }

void RetraceDelay(int n) {
  if (n <= 0) return;
  TheConsole().Present();
  SleepKeepingClock(TheClock().MonotonicMicros() + (n + 1) * kRetraceRoundMicros);
}

std::string ClockText(uint32_t ticks, int h24, int seconds) {
  const ClockFormat f = FormatFor(h24, seconds);
  const uint32_t half = (ticks & kTickMask) / 2;
  int hours = static_cast<int>(half / kHalfTicksPerHour);
  const uint32_t r = half % kHalfTicksPerHour;
  int minutes = static_cast<int>(r / kHalfTicksPerMinute);
  int secs = 0;
  if (f.show_seconds) {
    secs = static_cast<int>(r % kHalfTicksPerMinute / kHalfTicksPerSecond);
    for (; secs >= 60; secs -= 60) ++minutes;
  }
  for (; minutes >= 60; minutes -= 60) ++hours;
  if (hours >= 24) hours = 0;

  std::string suffix;
  if (h24 == 0) {
    suffix = hours < 12 ? "am" : "pm";
    if (hours == 0) hours = 12;
    else if (hours > 12) hours -= 12;
  }
  std::string text = TwoDigits(hours, ' ') + ":" + TwoDigits(minutes, '0');
  if (f.show_seconds) text += ":" + TwoDigits(secs, '0');
  if (f.suffix_pos != 0) text.replace(f.suffix_pos, suffix.size(), suffix);
  return text.substr(0, f.length);
}

void SetClockWriter(ClockWriter writer) { Timing().clock_writer = writer; }

void ClockSetup(int h24, int seconds, int interval, int row, int col, int attr) {
  ClockState& clock = ScreenClock();
  clock.h24 = h24;
  clock.seconds = seconds;
  if (interval > kLongestInterval || interval < 0) interval = kLongestInterval;
  if (interval == 0) interval = kClockDefaultInterval;
  clock.interval = interval;
  clock.attr = attr & 0xFF;
  clock.row = row & 0xFF;
  clock.col = col & 0xFF;
  if (clock.row == 0 && clock.col == 0) clock.row = 1;
  // The next update writes in the new look, even the same time.
  if (!clock.installed) return;
  clock.shown.clear();
  ScheduleClock();
}

void ClockEnable(int on) {
  ClockState& clock = ScreenClock();
  if (on != 0) {
    if (clock.installed) return;
    const int length = FormatFor(clock.h24, clock.seconds).length;
    if (clock.col == 0) clock.col = kScreenCols - length;
    clock.field_row = clock.row;
    clock.field_col = clock.col;
    clock.countdown = 1;
    clock.last_tick = MonotonicTicks();
    clock.shown.clear();
    clock.installed = true;
    ScheduleClock();
    return;
  }
  if (!clock.installed) return;
  clock.installed = false;
  WriteClockField(std::string(FormatFor(clock.h24, clock.seconds).length, ' '));
}

int IdleWaitFor(int64_t deadline, int wanted) {
  ServiceClock();
  TheConsole().Present();
  CheckStop();
  const int woke = TheClock().WaitFor(WithClock(deadline), wanted);
  if (ServiceClock()) TheConsole().Present();
  CheckStop();
  return woke;
}

int IdleWait(int64_t deadline) { return IdleWaitFor(deadline, kWatchAll); }

void SetStopHandler(StopHandler handler) { Timing().stop_handler = handler; }


}  // namespace vorn
