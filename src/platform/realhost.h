// The real host: the terminal, the system clock, real files, serial devices,
// child processes and the speaker.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/posixfiles.h"
#include "platform/processes.h"
#include "platform/realclock.h"
#include "platform/realconsole.h"
#include "platform/realline.h"
#include "platform/serialport.h"
#include "platform/speaker.h"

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
  void SetChildSecret(const std::string& text) override;
  int ReadInherited(int fd, std::string* text) override;
  [[noreturn]] void Exit(int status) override;
  ~RealProcesses() override;

 private:
  // The pipe that hands the secret to the child; -1 when there is none.
  int OpenSecretPipe(int* err);
  std::vector<std::string> args_;
  std::string child_secret_;
  Terminal& terminal_;
  SerialPort& serial_;
  std::function<void()> give_back_;
};

// The real parts put together. Start takes over the terminal and Stop gives
// it back; the destructor and an exit also let the port go.
class RealHost : public Host {
 public:
  // argv as main received it.
  RealHost(int argc, char** argv);
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  // Takes over the terminal (unless headless) and installs the signal handlers.
  void Start();
  // Only the signal handlers, the terminal left as it is (the transfer program's plain lines).
  void StartWithoutScreen();
  // Gives the terminal back; also done by the destructor.
  void Stop();

 private:
  // Gives the terminal back and releases the port's lock.
  void GiveBack();
  // Declared in the order they are made; a part keeps references to those it
  // uses (the line to the process and the console, the process to the
  // terminal and the port, the speaker to the process).
  RealClock clock_;
  RealConsole console_;
  RealLine line_;
  PosixFiles files_;
  RealProcesses processes_;
  PcSpeaker speaker_;
  bool started_ = false;
};

}  // namespace vorn
