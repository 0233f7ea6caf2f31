// The real host's signals. SIGTERM, SIGINT and SIGHUP only note themselves
// and wake the wait through a pipe; the program ends in order from where it
// looks (EndProgram). SIGWINCH notes a new terminal size the same way.
#pragma once

namespace vorn {

// Installed before curses starts, so curses keeps its hands off these signals.
void InstallSignalHandlers();
// The terminating signal that has arrived, or 0.
int CaughtSignal();
// The read end of the pipe a signal writes to, so one poll covers it; -1 when none.
int SignalPipe();
// Empties the pipe after a poll.
void DrainSignalPipe();
// True once after the terminal's size changed.
bool TakeWindowChange();

}  // namespace vorn
