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
// Both texts have 27 characters and fill columns 27 to 53, which leaves seven columns of the
// window free on either side.
constexpr int kThanksCol = 27;
// About two seconds for the closing window to be read.
constexpr int kClosingTicks = 36;
constexpr char kHostOpened[] = "VornHost log opened at ";
constexpr char kCallOpened[] = "VornCall log opened at ";
constexpr char kClosedAt[] = "Log closed at ";
constexpr char kStoppedHead[] = "Stopped: ";
constexpr char kLineEnd[] = "\r\n";

LogState& Log() { return CurrentPart<LogState>::Get(); }

// The date was handed down to the transfer program with the log's path; one
// that ran past midnight dates the log itself.
void SetLogDate(const std::string& date) {
  Log().dated = date;
  TheProcesses().SetChildEnv(kLogDateVariable, date);
}

// What others (the transfer program) appended since this program's last line.
std::string AppendedByOthers() {
  FileInfo info;
  Files& files = TheFiles();
  if (files.HandleStat(Log().handle, &info) != 0 || info.size <= Log().written_to) return "";
  int handle = -1;
  if (files.OpenRead(Log().path, &handle) != 0) return "";
  std::string text;
  char buffer[8192];
  for (int64_t n; (n = files.Read(handle, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  files.Close(handle);
  return text.size() > static_cast<size_t>(Log().written_to) ? text.substr(static_cast<size_t>(Log().written_to)) : "";
}

// The day's date line, when the day changed since the log was last dated and
// nobody has written it yet; "" otherwise.
std::string NewDayLine() {
  const std::string today = DateText();
  if (today == Log().dated) return "";
  const std::string line = NewDayLogLine(today) + kLineEnd;
  const std::string others = kLineEnd + AppendedByOthers();
  SetLogDate(today);
  return others.find(kLineEnd + line) != std::string::npos ? "" : line;
}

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
  TheProcesses().SetChildEnv(kLogDateVariable, "");
}

void OpenLog() {
  const std::string& name = TheSettings().log_file;
  std::string path;
  int handle = kNoLog;
  if (ResolveDosName(name, &path) != kDosOk || TheFiles().OpenWrite(path, true, &handle) != 0)
    FatalMessage({{8, "Can't open log file"}, {9, name}, {11, kAborting}});
  Log().handle = handle;
  Log().path = path;
  FileInfo info;
  Log().written_to = TheFiles().HandleStat(handle, &info) == 0 ? info.size : 0;
  TheProcesses().SetChildEnv(kLogPathVariable, path);
  SetLogDate(DateText());
  WriteLogLine((CurrentProgram() == Program::kCall ? kCallOpened : kHostOpened) + TimeText() + " on " + DateText());
}

void WriteLogLine(const std::string& text) {
  const int log = Log().handle;
  if (log == kNoLog) return;
  const std::string line = NewDayLine() + text + kLineEnd;
  Files& files = TheFiles();
  for (size_t done = 0; done < line.size();) {
    int64_t wrote = files.Write(log, line.data() + done, static_cast<int64_t>(line.size() - done));
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  FileInfo info;
  if (files.HandleStat(log, &info) == 0) Log().written_to = info.size;
}

bool LogIsOpen() { return Log().handle != kNoLog; }

void KeepOutsideLogFromChildren() {
  TheProcesses().SetChildEnv(kLogPathVariable, "");
  TheProcesses().SetChildEnv(kLogDateVariable, "");
}

void NoteStopReason(const std::string& message) { Log().stop_reason = message; }

// On a first opening, OpenModemPort gets here only once ComOpen has returned, so a port held by
// another program keeps its DTR untouched.
void NotePortOpened() { Log().port_opened = true; }

void SetExitStatus(int status) { Log().exit_status = status; }
int ExitStatus() { return Log().exit_status; }

void EndProgram() {
  // A signal during the closing steps must not start them over.
  SetStopHandler(nullptr);

  // Taken before the log steps so that they count towards the time DTR stays low: if they use 300
  // ms of the second, only 700 are slept.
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
