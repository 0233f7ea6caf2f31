// The dial cycle of Vorn Call: wait for the start time, dial, wait for the
// modems to connect, then either run the one transfer session of the run or
// count a failure, hang up, pause about two minutes and dial again. The tenth
// failure ends the program; so does ESC in any of the three waits.
//
// Each attempt is one call that rings until the far side answers: there is no
// ring-back of our own, telling data calls from voice calls is the answering
// side's affair.
#pragma once

#include <string>

namespace vorn {

// A SENDTIME holding this anywhere calls at once; the first failure sets it.
constexpr char kCallNow[] = "NOW";

// Vorn Call's own part of a run.
struct CallState {
  // Failed dial attempts in this run; only grows. The schedule reads it.
  int FailureCount = 0;
  // The send time the schedule goes by: SENDTIME as the start-up completed
  // it, kCallNow from the first failure on.
  std::string send_time;
};
// The current run's part; there must be one.
CallState& TheCallState();
// Makes state the current run's part (nullptr: none).
void UseCallState(CallState* state);
// The failures after which the program gives up.
constexpr int kMaxFailures = 10;
// The pause after a failure, in ticks (about 118.7 seconds, shown to the
// user as "2 minutes"); one wait that ESC ends at once.
constexpr int kPauseTicks = 2160;
// The wait after the session before the program ends.
constexpr int kAfterSessionTicks = 36;

// The status line while a number is dialled: "Calling " + number + the tail.
std::string CallingText(const std::string& number);
// The status line after a failure ("First failure - pausing for 2 minutes     ").
std::string FailureText(int failure);

// Runs the cycle on TheSettings() from the first schedule on; every path ends
// in EndProgram.
[[noreturn]] void RunDialCycle();

}  // namespace vorn
