#include "session/log.h"

#include <cstdlib>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/config.h"
#include "session/modem.h"
#include "session/program.h"
#include "util/runpart.h"
#include "util/dos.h"
#include "util/timing.h"
#include "util/weekday1.h"

namespace vorn {

namespace {

constexpr char kHostThanks[] = "Thanks for using Vorn Host!";
constexpr char kCallThanks[] = "Thanks for using Vorn Call!";
constexpr WindowRect kClosingWindow{10, 20, 14, 60};
constexpr int kClosingAnimation = 15;
constexpr int kThanksRow = 12;
constexpr int kThanksCol = 27;
// About two seconds for the closing window to be read.
constexpr int kClosingTicks = 36;
constexpr char kHostOpened[] = "VornHost log opened at ";
constexpr char kCallOpened[] = "VornCall log opened at ";
constexpr char kClosedAt[] = "Log closed at ";
constexpr char kStoppedHead[] = "Stopped: ";
constexpr char kLineEnd[] = "\r\n";

LogState& Log() { return CurrentPart<LogState>::Get(); }

void ShowClosingWindow() {
  const WindowRect& r = kClosingWindow;
  WINDMAN(r.top, r.left, r.bottom, r.right, kFrameDoubleSides, kWhite, kBlue, kClosingAnimation,
          kShadowRight, kWhite, "");
  PrintAt(CurrentProgram() == Program::kCall ? kCallThanks : kHostThanks, kThanksRow, kThanksCol,
          MakeAttr(kYellow, kBlue));
}

}  // namespace

void CloseLog() {
  int& log = Log().handle;
  if (log == kNoLog) return;
  TheFiles().Close(log);
  log = kNoLog;
  TheProcesses().SetChildEnv(kLogPathVariable, "");
}

void OpenLog() {
  const std::string& name = TheSettings().log_file;
  std::string path;
  int handle = kNoLog;
  if (ResolveDosName(name, &path) != kDosOk || TheFiles().OpenWrite(path, true, &handle) != 0)
    FatalMessage({{8, "Can't open log file"}, {9, name}, {11, kAborting}});
  Log().handle = handle;
  TheProcesses().SetChildEnv(kLogPathVariable, path);
  WriteLogLine((CurrentProgram() == Program::kCall ? kCallOpened : kHostOpened) + TimeText() + " on " + DateText());
}

void WriteLogLine(const std::string& text) {
  const int log = Log().handle;
  if (log == kNoLog) return;
  const std::string line = text + kLineEnd;
  Files& files = TheFiles();
  for (size_t done = 0; done < line.size();) {
    int64_t wrote = files.Write(log, line.data() + done, static_cast<int64_t>(line.size() - done));
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

bool LogIsOpen() { return Log().handle != kNoLog; }

void KeepOutsideLogFromChildren() { TheProcesses().SetChildEnv(kLogPathVariable, ""); }

void NoteStopReason(const std::string& message) { Log().stop_reason = message; }

void NotePortOpened() { Log().port_opened = true; }

void SetExitStatus(int status) { Log().exit_status = status; }
int ExitStatus() { return Log().exit_status; }

void EndProgram() {
  // A signal during the closing steps must not start them over.
  SetStopHandler(nullptr);

  const int64_t dtr_dropped = TheClock().MonotonicMicros();
  if (Log().port_opened) TheLine().SerialSetDTR(false);
  if (LogIsOpen()) {
    if (!Log().stop_reason.empty()) WriteLogLine(kStoppedHead + Log().stop_reason + " at " + TimeText());
    WriteLogLine(kClosedAt + TimeText());
    WriteLogLine("");
  }
  CloseLog();
  ClockEnable(0);
  if (Log().port_opened) {
    // Closing may raise DTR again (a pseudo-terminal's speed is put back):
    // the modem gets its second of DTR low first.
    TheClock().SleepUntil(dtr_dropped + kDtrDropMicros);
    TheLine().SerialClose();
  }

  ShowClosingWindow();
  WaitTicks(kClosingTicks);
  WipeAndExit();
}

void WipeAndExit() {
  WipeScreen();
  TheConsole().SetCursorPosition(1, 1);
  TheConsole().SetCursorVisible(true);
  TheConsole().Present();
  TheProcesses().Exit(Log().exit_status);
  std::abort();  // Exit does not come back; the compiler cannot see that through the host
}

}  // namespace vorn
