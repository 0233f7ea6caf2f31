// The real console: screen memory mirrored on the terminal by curses, keys
// from it, plain lines on standard output, notices on standard error.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/pollsource.h"
#include "platform/terminal.h"

namespace vorn {

class RealConsole : public Console, public PollSource {
 public:
  // program_name: how our lines on standard error begin; the pauses for
  // reading notices are the clock's (a signal cuts them short).
  RealConsole(std::string program_name, HostClock& clock);

  // Takes over the terminal unless headless; says what kept it from doing so.
  void Start();
  // Gives the terminal back and says again the notices it covered.
  void Stop();
  // The presenter itself, for handing the terminal to an outside program.
  Terminal& Presenter() { return terminal_; }
  // One line of our own on standard error, under the program's name.
  void Say(const std::string& text);

  uint8_t* Screen() override { return screen_; }
  void Present() override;
  void SetCursorVisible(bool visible) override;
  void SetCursorPosition(int row, int col) override;
  bool ScreenClipped() override { return terminal_.Clipped(); }
  bool ShowsUpTo(int bottom, int right) override {
    return !terminal_.Active() || (terminal_.Rows() >= bottom && terminal_.Cols() >= right);
  }
  bool HasKeyboard() override { return terminal_.Active(); }
  int ReadKey() override;
  bool ConsoleIsTerminal() override;
  void ConsoleWrite(const std::string& text) override;
  int64_t ConsoleWriteSome(const std::string& text) override;
  int ConsoleColumns() override;
  void Notice(const std::string& text) override;
  void ShowNoticesNow() override;

  // The keys, for the wait.
  int Gives() const override { return kWakeKey; }
  int ReadyReasons() override;
  int PollDescriptor() override { return terminal_.InputDescriptor(); }
  int Polled(short revents) override;

 private:
  void SayTerminalTooSmall();
  // The screen steps aside for about two seconds, or until a signal comes.
  void PauseForReading();
  std::string program_name_;
  HostClock& clock_;
  uint8_t screen_[kScreenBytes];
  Terminal terminal_;
  std::vector<std::string> notices_;  // said again once the terminal is back
  size_t notices_shown_ = 0;          // of those, already shown while the screen stepped aside
  int console_fd_ = -2;  // standard output opened again without waiting; -2 not yet tried
};

}  // namespace vorn
