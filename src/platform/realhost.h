// The real host: the terminal, the system clock, real files, serial devices,
// child processes and the speaker.
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/portlock.h"
#include "platform/posixfiles.h"
#include "platform/processes.h"
#include "platform/serialport.h"
#include "platform/speaker.h"
#include "platform/terminal.h"

namespace vorn {

// The process as main received it; running a child hands it the terminal and
// the open port.
class RealProcesses : public Processes {
 public:
  // give_back releases the terminal and the port before the program exits.
  RealProcesses(int argc, char** argv, Terminal& terminal, SerialPort& serial, std::function<void()> give_back);
  bool GetEnv(const std::string& name, std::string* value) override;
  std::string WorkingDirectory() override;
  std::string ExecutablePath() override;
  std::vector<std::string> Arguments() override { return args_; }
  RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args) override;
  void SetChildEnv(const std::string& name, const std::string& value) override;
  [[noreturn]] void Exit(int status) override;

 private:
  std::vector<std::string> args_;
  Terminal& terminal_;
  SerialPort& serial_;
  std::function<void()> give_back_;
};

class RealHost : public Host {
 public:
  // argv as main received it.
  RealHost(int argc, char** argv);
  ~RealHost() override;

  // Takes over the terminal (unless headless) and installs the signal handlers.
  void Start();
  // Only the signal handlers, the terminal left as it is (the transfer program's plain lines).
  void StartWithoutScreen();
  // Gives the terminal back; also done by the destructor.
  void Stop();

  int64_t MonotonicMicros() override;
  LocalTime Now() override;
  int WaitUntil(int64_t monotonic_deadline_us) override;
  int PendingSignal() override;
  uint8_t* Screen() override { return screen_; }
  void Present() override;
  void SetCursorVisible(bool visible) override;
  void SetCursorPosition(int row, int col) override;
  bool ScreenClipped() override { return terminal_.Clipped(); }
  bool ShowsUpTo(int bottom, int right) override {
    return !terminal_.Active() || (terminal_.Rows() >= bottom && terminal_.Cols() >= right);
  }
  int ReadKey() override;
  bool HasKeyboard() override { return terminal_.Active(); }
  int SerialOpen(int port, int32_t baud) override;
  int SerialHolder() override;
  bool SerialGone() override;
  void SerialClose() override;
  void SerialWrite(const std::string& bytes) override;
  int SerialRead() override;
  void SerialFlushInput() override;
  void SerialSetDTR(bool up) override;
  int SerialAdopt(int fd) override;
  int SerialSetHardwareFlow(bool on) override;
  int64_t SerialReadSome(void* buffer, int64_t size) override;
  int64_t SerialWriteSome(const void* data, int64_t size) override;
  int SerialWaitLine(int64_t monotonic_deadline_us, bool want_write) override;
  bool ConsoleIsTerminal() override;
  void ConsoleWrite(const std::string& text) override;
  int64_t ConsoleWriteSome(const std::string& text) override;
  int SerialCarrier() override;
  void Notice(const std::string& text) override;
  void ShowNoticesNow() override;


 private:
  void SayTerminalTooSmall();
  // Gives the terminal back and releases the port's lock.
  void GiveBack();
  uint8_t screen_[kScreenBytes];
  Terminal terminal_;
  SerialPort serial_;
  PosixFiles files_;
  RealProcesses processes_;
  PcSpeaker speaker_;
  PortLock lock_;
  int holder_ = 0;  // who holds the port after an open that found it in use
  bool said_no_lock_dir_ = false;
  // VORN_LOCK_DIR, else the system's lock directory.
  std::string LockDirectory();
  // The transfer program's inherited line (linkline.cc), -1 when none.
  int LineDescriptor() const;
  int ReadyReasons(int64_t monotonic_deadline_us);
  void Say(const std::string& text);
  std::string program_name_ = "vorn";
  std::vector<std::string> notices_;  // said again once the terminal is back
  size_t notices_shown_ = 0;          // of those, already shown while the screen stepped aside
  int hung_up_serial_fd_ = -1;  // the port's descriptor once its line hung up
  void ReleaseAdoptedLine();
  int link_fd_ = -1;
  int console_fd_ = -2;  // standard output opened again without waiting; -2 not yet tried
  int link_fd_flags_ = 0;
  bool link_termios_saved_ = false;
  struct termios link_termios_ {};  // the line's settings as it was adopted
  bool started_ = false;
};

}  // namespace vorn
