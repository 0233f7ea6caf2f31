// Vorn Host, the answering program: start-up, status screen and the run.
#pragma once

#include "session/statusscreen.h"

namespace vorn {

// Vorn Host's own part of a run: the call counters of the status screen,
// which only grow.
struct HostState {
  int VoiceCalls = 0;
  int DataCalls = 0;
  int AbortedCalls = 0;
};
// The current run's part; there must be one.
HostState& TheHostState();
// Makes state the current run's part (nullptr: none).
void UseHostState(HostState* state);

// The rows their values stand on, at column 72.
constexpr int kVoiceCallsRow = 20;
constexpr int kDataCallsRow = 21;
constexpr int kAbortedCallsRow = 22;

// Everything of the status screen that does not depend on the configuration.
void DrawStatusScreen();
// Raises counter by one and shows it at (row, 72).
void CountCall(int* counter, int row);

// What vornhost --help prints.
extern const char kHostUsage[];

// Runs the program on the installed host; returns the process exit status.
int VornHostMain();

}  // namespace vorn
