#include "platform/realconsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/clock.h"
#include "platform/signals.h"

namespace vorn {

namespace {
// Long enough to read a line or two.
constexpr int64_t kNoticeReadingUs = 2000000;
}  // namespace

RealConsole::RealConsole(std::string program_name, HostClock& clock)
    : program_name_(std::move(program_name)), clock_(clock) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    screen_[i] = ' ';
    screen_[i + 1] = kPlainAttr;
  }
}

void RealConsole::Start() {
  if (!terminal_.Start() && !terminal_.Problem().empty())
    Say(terminal_.Problem() + "; running without a screen");
  if (terminal_.Active() && terminal_.Clipped()) SayTerminalTooSmall();
}

// Said before anything is drawn, and left a moment to be read.
void RealConsole::SayTerminalTooSmall() {
  terminal_.Suspend();
  Say("the terminal is " + std::to_string(terminal_.Cols()) + " x " + std::to_string(terminal_.Rows()) +
      "; the screen needs " + std::to_string(kScreenCols) + " x " + std::to_string(kScreenRows) +
      " and is clipped to fit");
  PauseForReading();
  terminal_.Resume();
}

void RealConsole::PauseForReading() { clock_.PauseUntil(clock_.MonotonicMicros() + kNoticeReadingUs); }

// One line of our own on standard error, under the program's name.
void RealConsole::Say(const std::string& text) {
  std::string line = program_name_ + ": " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void RealConsole::Notice(const std::string& text) {
  if (!terminal_.Active()) Say(text);
  notices_.push_back(text);
}

void RealConsole::ShowNoticesNow() {
  if (!terminal_.Active() || notices_shown_ == notices_.size()) return;
  terminal_.Suspend();
  for (; notices_shown_ < notices_.size(); ++notices_shown_) Say(notices_[notices_shown_]);
  PauseForReading();
  terminal_.Resume();
}

void RealConsole::Stop() {
  const bool had_screen = terminal_.Active();
  terminal_.Stop();
  // Said once, on the restored terminal, where it stays readable.
  if (terminal_.WasClipped())
    Say("the terminal was smaller than " + std::to_string(kScreenCols) + " x " +
        std::to_string(kScreenRows) + "; the screen was clipped");
  // What the screen stepped aside for was said already and stands on the
  // terminal (or in the file standard error goes to): only the rest now.
  if (had_screen)
    for (size_t i = notices_shown_; i < notices_.size(); ++i) Say(notices_[i]);
  notices_.clear();
  notices_shown_ = 0;
}

void RealConsole::Present() { terminal_.Present(screen_); }
void RealConsole::SetCursorVisible(bool visible) { terminal_.SetCursorVisible(visible); }
void RealConsole::SetCursorPosition(int row, int col) { terminal_.SetCursorPosition(row, col); }
int RealConsole::ReadKey() { return terminal_.ReadKey(); }

// A key waiting, also one curses has read ahead; a new size is taken first.
int RealConsole::ReadyReasons() {
  if (TakeWindowChange()) terminal_.Resized();
  return terminal_.KeyWaiting() ? kWakeKey : 0;
}

// A terminal that has hung up: the keys it still had are taken, then it is
// no longer looked at (the hang-up signal ends the program).
int RealConsole::Polled(short revents) {
  if ((revents & kPollHungUp) == 0) return 0;
  terminal_.KeyWaiting();
  terminal_.InputGone();
  return 0;
}

bool RealConsole::ConsoleIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void RealConsole::ConsoleWrite(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    // A stopped terminal must not hold a program that was told to end.
    if (n < 0 && errno == EINTR && CaughtSignal() == 0) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int RealConsole::ConsoleColumns() {
  struct winsize ws {};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

int64_t RealConsole::ConsoleWriteSome(const std::string& text) {
  if (console_fd_ == -2) {
    // A descriptor of our own for the terminal, so that not waiting on it
    // changes nothing for the shell that shares standard output.
    const char* name = ::isatty(STDOUT_FILENO) == 1 ? ::ttyname(STDOUT_FILENO) : nullptr;
    console_fd_ = name != nullptr ? ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  }
  const int fd = console_fd_ >= 0 ? console_fd_ : STDOUT_FILENO;
  if (console_fd_ < 0) {
    struct pollfd p {fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return 0;
  }
  for (;;) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) return n;
    if (errno == EINTR && CaughtSignal() == 0) continue;
    return 0;
  }
}

}  // namespace vorn
