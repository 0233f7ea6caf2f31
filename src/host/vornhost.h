// Vorn Host, the answering program: start-up, status screen and the run.
#pragma once

#include "session/statusscreen.h"

namespace vorn {

// The call counters of the status screen; they live as long as the program.
extern float VoiceCalls;
extern float DataCalls;
extern float AbortedCalls;
// The rows their values stand on, at column 72.
constexpr int kVoiceCallsRow = 20;
constexpr int kDataCallsRow = 21;
constexpr int kAbortedCallsRow = 22;

// Everything of the status screen that does not depend on the configuration.
void DrawStatusScreen();
// Raises counter by one and shows it at (row, 72).
void CountCall(float* counter, int row);

// Counters back to 0. For tests.
void ResetHostState();

// What vornhost --help prints.
extern const char kHostUsage[];

// Runs the program on the installed host; returns the process exit status.
int VornHostMain();

}  // namespace vorn
