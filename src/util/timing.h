// Ticks, waiting and the on-screen clock.
//
// The programs count every pause in BIOS timer ticks, 1193182 / 65536 (about
// 18.2) a second, counted from local midnight. Every wait of the programs goes
// through this module and so through the host's wait: nothing sleeps or spins
// on its own. The clock, which on the PC rewrote its field from the timer
// interrupt, is kept current from these waits instead: each wait runs it at
// its interval of ticks, and every wait shows the screen (TheConsole().Present())
// before it blocks, so what was drawn is on the terminal during the pause.
//
// A terminating signal (SIGTERM, SIGINT, SIGHUP) is noticed in these waits:
// the stop handler, when one is set, is called then.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace vorn {

// Ticks in a day: the count goes back to 0 at local midnight.
constexpr uint32_t kTicksPerDay = 0x1800B0;
// A deadline that never comes, for waits bounded only by a key or a byte.
constexpr int64_t kNoDeadline = INT64_MAX;

// Ticks since local midnight, from TheClock().Now().
uint32_t TickCount();
// Waits for n changes of TickCount() (so between n - 1 and n ticks); n <= 0
// returns at once. Keys and serial bytes that arrive stay waiting.
void WaitTicks(int n);
// The monotonic moment at which WaitTicks(n) would end if begun now, for one
// wait to it in place of n waits of a tick.
int64_t TicksDeadline(int n);
// About (n + 1) x 25 display scan lines of 64 microseconds (1.6 ms a round);
// n <= 0 returns at once. Paces the window animation.
void RetraceDelay(int n);

// How the clock writes its field, in PrintAt's form. The screen sits above
// these waits, so whoever shows the clock gives its writer here; without one
// the clock keeps time and writes nothing.
using ClockWriter = void (*)(const std::string& text, int row, int col, int attr);
void SetClockWriter(ClockWriter writer);

// The clock's format, pace, position and colour; shows nothing. h24 nonzero
// gives a 24-hour clock; seconds 0 leaves them out; interval is in ticks (0
// means 9, below 0 or above 255 means 255); row and col 0 put the field at the
// right end of row 1, col 0 alone right-aligns it on its row. While the clock
// runs, format, pace and colour change from its next update on, the position
// only at its next start.
void ClockSetup(int h24, int seconds, int interval, int row, int col, int attr);
// Nonzero starts the clock (its first update comes at the next tick); 0 stops
// it and blanks its field in the clock attribute. Either does nothing when the
// clock already is so.
void ClockEnable(int on);
// The clock field's text for a tick count since midnight, in the given format:
// "hh:mm:ss" then "am"/"pm" (10 characters), "hh:mmam" (7), "hh:mm:ss" (8) or
// "hh:mm" (5); a leading zero of the hour shows as a blank. The time comes
// from half-ticks (32771 an hour, 546 a minute, 9 a second), as on the PC.
std::string ClockText(uint32_t ticks, int h24, int seconds);

// A polling pass found nothing to do: blocks until a key or a serial byte is
// waiting, a signal arrives, the monotonic deadline passes or the clock's next
// next change is due; keeps the clock current and the screen shown. Returns the
// host's wake bits (kWakeDeadline also when only the clock's moment came), so
// callers check their own deadline against TheClock().MonotonicMicros().
int IdleWait(int64_t monotonic_deadline_us);

// IdleWait for a loop that takes only some of what can wake a wait (wanted,
// WakeReason bits): a key or a serial byte the loop leaves waiting does not
// end the wait, which sleeps on to the earliest of the deadline, the clock's
// next change and what is wanted.
int IdleWaitFor(int64_t monotonic_deadline_us, int wanted);

// The orderly end the waits call (once: it is cleared before the call) when a
// terminating signal is pending; nullptr for none.
using StopHandler = void (*)();
void SetStopHandler(StopHandler handler);

// The clock's interval when ClockSetup is given 0.
constexpr int kClockDefaultInterval = 9;

// The clock as ClockSetup left it and, while it runs, its field and countdown.
struct ClockState {
  int h24 = 0;
  int seconds = 1;
  int interval = kClockDefaultInterval;
  int attr = kPlainAttr;
  int row = 1, col = 0;
  bool installed = false;
  int field_row = 0, field_col = 0;  // where the running clock writes
  int64_t countdown = 0;
  int64_t last_tick = 0;  // monotonic ticks when the countdown was last counted
  std::string shown;      // the text in the field; empty before the first write
  int64_t due_us = 0;     // the monotonic moment of the next write
};

// What the waits keep from one call to the next in a run; as a program starts:
// the clock off with its default settings, no writer, no stop handler.
struct TimingState {
  ClockState clock;
  ClockWriter clock_writer = nullptr;
  StopHandler stop_handler = nullptr;
};

}  // namespace vorn
