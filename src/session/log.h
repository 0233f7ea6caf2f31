// The activity log and the orderly end of the program.
//
// The log "Vorn.log" lies in the directory the LOG key names; without that key
// nothing is logged. It is opened for appending at its step of the start-up
// and kept open until the end. Each line is written whole, with CR LF, in one
// write that reaches the file at once, so nothing written is lost when the
// program is killed; nothing is ever rewritten.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Opens TheSettings().log_file for appending (created when missing) and writes
// the opening line. A log that cannot be opened ends the program with its message.
// While it is open the transfer program finds its path in VORN_LOG.
void OpenLog();
// A VORN_LOG this program inherited is not passed on: the transfer program
// writes only into the log of this run.
void KeepOutsideLogFromChildren();
// Appends text and CR LF when the log is open; does nothing otherwise. A write
// that fails (a full disk) loses that line only. The first line on a later
// day than the log was last dated at has the new date's line before it
// ("Log continues on mm-dd-yyyy"), unless the transfer program wrote that
// line already in a session that ran past midnight.
void WriteLogLine(const std::string& text);
bool LogIsOpen();

// The message that stops the program; the end writes it into an open log,
// "Stopped: " + message + " at " + time, just before the closing line, so the
// reason stands beside the night's calls.
void NoteStopReason(const std::string& message);

// The modem control tells the end of the program that the port was opened in
// this run, so that DTR is dropped and the port closed there.
void NotePortOpened();

// Ends the program in order, from any point of the run: DTR dropped and the
// port closed when the port was opened in this run, the closing line and an
// empty line in the log when it is open, the log closed, the clock stopped,
// the closing window ("Thanks for using Vorn Host!" or "... Vorn Call!") for
// about two seconds, the screen wiped, the cursor shown again at row 1,
// column 1, then the process ends. Does not return.
[[noreturn]] void EndProgram();

// The last steps of every end: the screen wiped, the cursor shown at row 1,
// column 1, the process ended with the exit status. Vorn Call's
// missing-configuration message ends with these alone.
[[noreturn]] void WipeAndExit();

// The exit status EndProgram ends with: 0, or kExitFailure once the program
// has met a fatal condition or given up, so that a script or a service
// manager sees the failure.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
void SetExitStatus(int status);
int ExitStatus();

// Closes the log when it is open; the end of the program does it.
void CloseLog();

// What the log and the end keep in a run; as a program starts: no log, no
// port opened, no stop reason, success.
constexpr int kNoLog = -1;
struct LogState {
  int handle = kNoLog;  // the open log's
  std::string path;     // its host path
  std::string dated;    // the date it was last dated at (mm-dd-yyyy)
  int64_t written_to = 0;  // its size after this program's last line
  bool port_opened = false;
  std::string stop_reason;  // the fatal message, when one stops the program
  int exit_status = kExitSuccess;
};

}  // namespace vorn
