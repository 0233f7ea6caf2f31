// The line monitor of Vorn Host: watches a line that people also use for
// voice calls and answers only the callers that keep the ring-back
// convention (ring once, hang up, call again within a minute).
//
// Any byte the modem sends while the line is watched counts as a ring; the
// text of the ring report is never read. Ringing that goes on past the first
// ring is a voice call and is left alone for as long as it rings on; a call
// within a minute of a call that rang more than once is the same person
// again, never a data call. F1 has the next ring answered at once; RINGBACK
// N answers every first ring. A call that reaches "CONNECT" becomes one
// transfer session, and the monitor starts again.
//
// Each state is one procedure that runs to its end and names the next. The
// keyboard is read only while monitoring, while a voice call rings on past
// its pause and while waiting for the ring to answer: a key pressed in the
// ring-back windows, the voice pause, the answer wait or the session waits
// until one of those reads it. Polling passes that
// find nothing block in the host's wait until a key, a byte or the pass's own
// deadline comes.
#pragma once

#include <string>

namespace vorn {

// The status texts, padded with the blanks that cover the longer text
// shown before them.
extern const std::string kStatusMonitoringPlain;    // "Monitoring line (ESC - quit)", RINGBACK off
extern const std::string kStatusMonitoringRingBack;  // "... F1 - Answer next ring)"
extern const std::string kStatusAnswerNextRing;
extern const std::string kStatusFirstRing;
extern const std::string kStatusVoiceCall;
extern const std::string kStatusWaitDataCall;
extern const std::string kStatusFalseAlarm;
extern const std::string kStatusAnswering;
extern const std::string kStatusNoResponse;
// "Connected at " + the configured speed in NumText form + 10 blanks.
std::string ConnectedStatus();

// Runs until ESC (or a terminating signal) ends the program through
// EndProgram. The port is open and the clock on when it starts.
[[noreturn]] void MonitorLine();

}  // namespace vorn
