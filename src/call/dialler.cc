#include "call/dialler.h"

#include <vector>

#include "call/vorncall.h"
#include "platform/host.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/statusscreen.h"
#include "session/transfer.h"
#include "util/dos.h"
#include "util/runpart.h"
#include "util/timing.h"
#include "util/weekday1.h"
#include "util/keys.h"

namespace vorn {

namespace {

// The status texts; their trailing blanks cover the longer text before them.
constexpr char kCallingTail[] = " ...                    ";  // " ..." and 20 blanks
constexpr char kFailureTail[] = " failure - pausing for 2 minutes     ";
const std::string kClearStatus(39, ' ');
// The ordinal words of the failure message; the tenth failure shows none.
constexpr const char* kOrdinals[kMaxFailures - 1] = {"First", "Second", "Third",   "Fourth", "Fifth",
                                                     "Sixth", "Seventh", "Eighth", "Ninth"};

// The status line and the log line of a dial attempt begin so.
constexpr char kCalling[] = "Calling ";
constexpr char kConnectedLog[] = "Connected at ";

// The connect sweep, when ALARM is on.
constexpr int kConnectSweepFromHz = 7500;
constexpr int kConnectSweepToHz = 500;

enum class Outcome { kConnected, kFailed };

// How a failed attempt ended, for the log: the modem's word, or none in time.
std::string FailureLogHead(const std::string& found) {
  if (found == kReplyBusy) return "Busy at ";
  if (found == kReplyNoDialtone) return "No dial tone at ";
  return "No connection at ";
}

void Dial() {
  const Settings& s = TheSettings();
  WriteLogLine(kCalling + s.number + " at " + TimeText());
  ShowStatus(CallingText(s.number));
  SendModemCommand(kDialCommand + s.number);
  WaitTicks(s.delay);
}

// A call the far end refused (a virtual line whose secret is not ours) is
// refused again at every attempt: the run ends at once, and says so.
[[noreturn]] void Refused() {
  HangUp();
  const std::string refused = "Call refused by the other end (check the line's secret) at " + TimeText();
  WriteLogLine(refused);
  TheConsole().Notice(refused);
  SetExitStatus(kExitFailure);
  EndProgram();
}

// ESC in the wait ends the program without a hang-up command: the end drops
// DTR, and the modem hangs up on that.
Outcome AwaitConnection() {
  // The words in the order they are tested: a reply that somehow holds two
  // counts as the first.
  static const std::vector<std::string> kWords = {kReplyConnect, kReplyNoDialtone, kReplyBusy, kReplyRefused};
  const std::string found = WaitForModemReply(TheSettings().timeout, kWords, true);
  if (found == kReplyConnect) return Outcome::kConnected;
  if (found == kReplyRefused) Refused();
  WriteLogLine(FailureLogHead(found) + TimeText());
  return Outcome::kFailed;
}

[[noreturn]] void Connected() {
  const Settings& s = TheSettings();
  if (s.alarm) SpeakerSweep(kConnectSweepFromHz, kConnectSweepToHz);
  WriteLogLine(kConnectedLog + TimeText());
  // A failed transfer is a failed run, for whoever looks at it the next morning.
  if (RunTransferSession() != 0) SetExitStatus(kExitFailure);
  ShowStatus(kClearStatus);
  WaitTicks(kAfterSessionTicks);
  EndProgram();
}

// Returns when the cycle goes on with the pause.
void Failed() {
  HangUp();
  CallState& call = TheCallState();
  ++call.FailureCount;
  // The next attempt follows the pause at once, whatever the start time.
  call.send_time = kCallNow;
  if (call.FailureCount >= kMaxFailures) {
    const std::string gave_up = "Gave up after " + std::to_string(kMaxFailures) + " calls at " + TimeText();
    WriteLogLine(gave_up);
    TheConsole().Notice(gave_up);
    SetExitStatus(kExitFailure);
    EndProgram();
  }
  ShowStatus(FailureText(call.FailureCount));
}

// --- The ring-once call (RINGONCE Y): let the far end ring once, hang up and
// call back, as a Vorn Host with ring-back expects of a data caller on a
// shared line.

// Padded to cover the widest status before them.
constexpr char kLettingItRing[] = "Letting it ring once...                            ";
constexpr char kCallingBack[] = "Calling back in 15 seconds...                      ";
constexpr char kRangOnceLog[] = "Rang once at ";
// Past the answering side's voice window after the first ring, well inside
// its minute of waiting for the call back.
constexpr int kCallBackSeconds = 15;

// Until the monotonic clock reaches end_us; ESC ends the program, other keys
// are dropped.
void WaitUntilOrEscape(int64_t end_us) {
  for (;;) {
    const int key = ReadOneKey();
    if (key == kKeyEscape) EndProgram();
    if (TheClock().MonotonicMicros() >= end_us) return;
    if (key < 0) IdleWaitFor(end_us, kWakeKey);
  }
}

// The pause after a failed attempt: one wait to its end, ESC ends the program.
void Pause() { WaitUntilOrEscape(TicksDeadline(kPauseTicks)); }

enum class FirstCall { kRang, kAnswered, kFailed };

// Dials and waits until the far end has rung once: the modem's RINGING, or,
// from a modem that reports none, RINGTIME seconds after the dial command.
// A busy line, no dial tone or a call that ends before it rings fail the
// attempt; an answer at once is a connection all the same.
FirstCall LetItRingOnce() {
  const int64_t dialled_us = TheClock().MonotonicMicros();
  Dial();
  ShowStatus(kLettingItRing);
  static const std::vector<std::string> kWords = {kReplyRinging,   kReplyConnect,  kReplyNoDialtone, kReplyBusy,
                                                  kReplyNoCarrier, kReplyNoAnswer, kReplyError,      kReplyRefused};
  const int64_t ring_end_us = dialled_us + TheSettings().ring_time * kMicrosPerSecond;
  const std::string found = WaitForModemReplyUntil(ring_end_us, kWords, true);
  if (found.empty() || found == kReplyRinging) return FirstCall::kRang;
  if (found == kReplyConnect) return FirstCall::kAnswered;
  if (found == kReplyRefused) Refused();
  WriteLogLine(FailureLogHead(found) + TimeText());
  return FirstCall::kFailed;
}

// Hangs up after the ring and waits before the call back.
void HangUpAndWaitToCallBack() {
  HangUp();
  WriteLogLine(kRangOnceLog + TimeText());
  ShowStatus(kCallingBack);
  WaitUntilOrEscape(TheClock().MonotonicMicros() + kCallBackSeconds * kMicrosPerSecond);
  // The modem's reply to the hang-up.
  ComFlushInput();
}

// The first call of a ring-once attempt: true when the call back may follow.
bool RangOnce() {
  const FirstCall first = LetItRingOnce();
  if (first == FirstCall::kAnswered) Connected();
  if (first == FirstCall::kFailed) return false;
  HangUpAndWaitToCallBack();
  return true;
}

}  // namespace

std::string CallingText(const std::string& number) { return kCalling + number + kCallingTail; }

std::string FailureText(int failure) {
  const bool named = failure >= 1 && failure < kMaxFailures;
  return std::string(named ? kOrdinals[failure - 1] : "") + kFailureTail;
}

void RunDialCycle() {
  for (;;) {
    WaitForStartTime();
    if (!TheSettings().ring_once || RangOnce()) {
      Dial();
      if (AwaitConnection() == Outcome::kConnected) Connected();
    }
    Failed();
    Pause();
  }
}

CallState& TheCallState() { return CurrentPart<CallState>::Get(); }
void UseCallState(CallState* state) { CurrentPart<CallState>::Use(state); }

}  // namespace vorn
