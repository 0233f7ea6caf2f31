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

const char kCallUsage[] =
    "Usage: vorncall [/S FILE ...] [/P NUMBER]\n"
    "Vorn Call, the calling program: waits for SENDTIME (or calls at once with\n"
    "SENDTIME NOW), dials NUMBER with the modem that VORNCALL.CFG (beside this program)\n"
    "names, runs one transfer session (HSLINK.EXE) and ends. A busy line, no dial tone\n"
    "or no connection is tried again about two minutes later, ten calls in all.\n"
    "\n"
    "  /S FILE ...   send these, at most three names or wildcards, in place of SENDFILE\n"
    "  /P NUMBER     call this number in place of NUMBER\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "The settings: vorn.cfg(5). Without a terminal it runs headless. Exit status 0\n"
    "after a good session, ESC or a signal; 1 after a message that stopped it, after\n"
    "ten failed calls, or when the transfer program of its session failed.\n";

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

bool CallNow() { return TheCallState().send_time.find(kCallNow) != std::string::npos; }

bool StartMinuteReached() {
  return STRIP2(TheCallState().send_time.substr(0, kMinuteChars)) == STRIP2(TimeText().substr(0, kMinuteChars));
}

// When the time of day next turns to a new minute, on the monotonic clock.
int64_t NextMinuteDeadline() {
  const LocalTime t = TheClock().Now();
  const int64_t left = (kSecondsPerMinute - t.second) * kMicrosPerSecond - t.micros;
  return TheClock().MonotonicMicros() + std::max<int64_t>(left, 1);
}

bool IsTimeOfDay(const std::string& text) {
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != kMinuteChars || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  return std::stoi(text.substr(0, 2)) <= 23 && std::stoi(text.substr(3, 2)) <= 59;
}

}  // namespace

void RefuseImpossibleCall() {
  const Settings& s = TheSettings();
  if (s.number.empty())
    FatalMessage({{8, "There is no number to call: give it"},
                  {9, "with NUMBER in VornCall.CFG, or with"},
                  {10, "/P on the command line."},
                  {12, kAborting}});
  if (!CallNow() && !IsTimeOfDay(s.send_time))
    FatalMessage({{8, "SENDTIME must be NOW or a time of day"},
                  {9, "from 00:00 to 23:59, as SENDTIME 21:30,"},
                  {10, "not \"" + s.send_time + "\""},
                  {11, "(Check VornCall.CFG)"},
                  {13, kAborting}});
}

void DrawCallScreen() { DrawScreenFrame(kLabels, DividerLine(std::string(kDividerLineLength, '\xC4'))); }

void WaitForStartTime() {
  const bool first = TheCallState().FailureCount == 0;
  if (CallNow() && first) return;
  if (first) ShowStatus(kWaitingToCall);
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
  TheCallState().send_time = TheSettings().send_time;
  RefuseImpossibleCall();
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
