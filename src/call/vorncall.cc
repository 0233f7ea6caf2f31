#include "call/vorncall.h"

#include <algorithm>
#include <string>

#include "call/dialler.h"
#include "platform/host.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "session/startup.h"
#include "session/transfer.h"
#include "util/dos.h"
#include "util/strip2.h"
#include "util/timing.h"
#include "util/weekday1.h"
#include "util/keys.h"

namespace vorn {

namespace {

constexpr char kLabels[] = "PORT:        BAUD:           IRQ:       CALLING:";
// No counter box here: the divider runs straight across.
constexpr int kDividerLineLength = 58;

// Padded to cover the RAM-disk and modem texts before it.
constexpr char kWaitingToCall[] = "Waiting to call...                            ";
// Lets the modem's reply to a hang-up come in before the flush throws it away.
constexpr int kSettleTicks = 27;
// The start time is a whole minute: its hh:mm against the clock's.
constexpr size_t kMinuteChars = 5;
constexpr int kSecondsPerMinute = 60;

bool CallNow() { return TheSettings().send_time.find(kCallNow) != std::string::npos; }

bool StartMinuteReached() {
  return STRIP2(TheSettings().send_time.substr(0, kMinuteChars)) == STRIP2(TimeText().substr(0, kMinuteChars));
}

// When the time of day next turns to a new minute, on the monotonic clock.
int64_t NextMinuteDeadline() {
  Host& host = TheHost();
  const LocalTime t = host.Now();
  const int64_t left = (kSecondsPerMinute - t.second) * kMicrosPerSecond - t.micros;
  return host.MonotonicMicros() + std::max<int64_t>(left, 1);
}

}  // namespace

void DrawCallScreen() { DrawScreenFrame(kLabels, DividerLine(std::string(kDividerLineLength, '\xC4'))); }

void WaitForStartTime() {
  if (CallNow() && FailureCount == 0) return;
  if (FailureCount == 0) ShowStatus(kWaitingToCall);
  WaitTicks(kSettleTicks);
  ComFlushInput();
  for (;;) {
    const int key = ReadOneKey();
    if (key == kKeyEscape) {
      ComClose();
      EndProgram();
    }
    if (CallNow() || StartMinuteReached()) return;
    // Nothing can change before a key or the next minute; bytes from the modem
    // wait for the flush of the next attempt and must not wake this loop.
    if (key < 0) IdleWaitFor(NextMinuteDeadline(), kWakeKey);
  }
}

int VornCallMain() {
  SetCurrentProgram(Program::kCall);
  SetStopHandler(EndProgram);
  // 1. The CR LF of the modem commands and the command tail.
  const std::string tail = CommandTail();
  // 2.
  HideCursor();
  // 3.
  DrawCallScreen();
  // 4-13. The configuration, the command line, the settings, the directories
  // and the log, the RAM disk.
  RunStartupChecks(tail);
  // 14. The modem.
  InitModem();
  // 15. The date line and the clock.
  ShowDateAndClock(kCallClockCol);
  // 16. The send list and the receiving area.
  BuildSendList();
  // 17.
  BuildTransferCommand();
  // 18.
  RunDialCycle();
}

}  // namespace vorn
