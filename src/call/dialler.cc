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
#include "util/timing.h"
#include "util/weekday1.h"
#include "util/keys.h"

namespace vorn {

int FailureCount = 0;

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

// ESC in the wait ends the program without a hang-up command: the end drops
// DTR, and the modem hangs up on that.
Outcome AwaitConnection() {
  // The words in the order they are tested: a reply that somehow holds two
  // counts as the first.
  static const std::vector<std::string> kWords = {kReplyConnect, kReplyNoDialtone, kReplyBusy};
  const std::string found = WaitForModemReply(TheSettings().timeout, kWords, true);
  if (found == kReplyConnect) return Outcome::kConnected;
  WriteLogLine(FailureLogHead(found) + TimeText());
  return Outcome::kFailed;
}

[[noreturn]] void Connected() {
  const Settings& s = TheSettings();
  if (s.alarm) SpeakerSweep(kConnectSweepFromHz, kConnectSweepToHz);
  WriteLogLine(kConnectedLog + TimeText());
  RunTransferSession();
  ShowStatus(kClearStatus);
  WaitTicks(kAfterSessionTicks);
  EndProgram();
}

// Returns when the cycle goes on with the pause.
void Failed() {
  HangUp();
  ++FailureCount;
  // The next attempt follows the pause at once, whatever the start time.
  TheSettings().send_time = kCallNow;
  if (FailureCount >= kMaxFailures) {
    const std::string gave_up = "Gave up after " + std::to_string(kMaxFailures) + " calls at " + TimeText();
    WriteLogLine(gave_up);
    TheHost().Notice(gave_up);
    SetExitStatus(kExitFailure);
    EndProgram();
  }
  ShowStatus(FailureText(FailureCount));
}

void EndOnEscape() {
  if (ReadOneKey() == kKeyEscape) EndProgram();
}

void Pause() {
  for (int i = 0; i < kPauseTicks; ++i) {
    EndOnEscape();
    WaitTicks(1);
  }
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
    Dial();
    if (AwaitConnection() == Outcome::kConnected) Connected();
    Failed();
    Pause();
  }
}

void ResetDialler() { FailureCount = 0; }

}  // namespace vorn
