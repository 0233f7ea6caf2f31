#include "session/log.h"

#include <cstdlib>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/config.h"
#include "session/modem.h"
#include "session/program.h"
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
constexpr int kNoLog = -1;

int g_log = kNoLog;  // the open log's handle
bool g_port_opened = false;
std::string g_stop_reason;  // the fatal message, when one stops the program
int g_exit_status = kExitSuccess;

void CloseLog() {
  if (g_log == kNoLog) return;
  TheHost().Close(g_log);
  g_log = kNoLog;
  TheHost().SetChildEnv(kLogPathVariable, "");
}

void ShowClosingWindow() {
  const WindowRect& r = kClosingWindow;
  WINDMAN(r.top, r.left, r.bottom, r.right, kFrameDoubleSides, kWhite, kBlue, kClosingAnimation,
          kShadowRight, kWhite, "", 0, 1);
  PrintAt(CurrentProgram() == Program::kCall ? kCallThanks : kHostThanks, kThanksRow, kThanksCol,
          MakeAttr(kYellow, kBlue));
}

}  // namespace

void OpenLog() {
  const std::string& name = TheSettings().log_file;
  std::string path;
  int handle = kNoLog;
  if (ResolveDosName(name, &path) != kDosOk || TheHost().OpenWrite(path, true, &handle) != 0)
    FatalMessage({{8, "Can't open log file"}, {9, name}, {11, kAborting}});
  g_log = handle;
  TheHost().SetChildEnv(kLogPathVariable, path);
  WriteLogLine((CurrentProgram() == Program::kCall ? kCallOpened : kHostOpened) + TimeText() + " on " + DateText());
}

void WriteLogLine(const std::string& text) {
  if (g_log == kNoLog) return;
  const std::string line = text + kLineEnd;
  Host& host = TheHost();
  for (size_t done = 0; done < line.size();) {
    int64_t wrote = host.Write(g_log, line.data() + done, static_cast<int64_t>(line.size() - done));
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

bool LogIsOpen() { return g_log != kNoLog; }

void KeepOutsideLogFromChildren() { TheHost().SetChildEnv(kLogPathVariable, ""); }

void NoteStopReason(const std::string& message) { g_stop_reason = message; }

void NotePortOpened() { g_port_opened = true; }

void SetExitStatus(int status) { g_exit_status = status; }
int ExitStatus() { return g_exit_status; }

void ResetLog() {
  CloseLog();
  g_port_opened = false;
  g_stop_reason.clear();
  g_exit_status = kExitSuccess;
}

void EndProgram() {
  // A signal during the closing steps must not start them over.
  SetStopHandler(nullptr);

  Host& host = TheHost();
  const int64_t dtr_dropped = host.MonotonicMicros();
  if (g_port_opened) host.SerialSetDTR(false);
  if (LogIsOpen()) {
    if (!g_stop_reason.empty()) WriteLogLine(kStoppedHead + g_stop_reason + " at " + TimeText());
    WriteLogLine(kClosedAt + TimeText());
    WriteLogLine("");
  }
  CloseLog();
  ClockEnable(0);
  if (g_port_opened) {
    // Closing may raise DTR again (a pseudo-terminal's speed is put back):
    // the modem gets its second of DTR low first.
    host.SleepUntil(dtr_dropped + kDtrDropMicros);
    host.SerialClose();
  }

  ShowClosingWindow();
  WaitTicks(kClosingTicks);
  WipeAndExit();
}

void WipeAndExit() {
  WipeScreen();
  Host& host = TheHost();
  host.SetCursorPosition(1, 1);
  host.SetCursorVisible(true);
  host.Present();
  host.Exit(g_exit_status);
  std::abort();  // Exit does not come back; the compiler cannot see that through the host
}

}  // namespace vorn
