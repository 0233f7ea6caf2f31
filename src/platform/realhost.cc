/*
 * Builds the host from its parts and ties their lifetimes to the terminal and the port lock. The
 * clock is given the console and the line to watch, so one wait covers keys and serial bytes. The
 * destructor and Exit both go through GiveBack, which the started_ flag lets run again without
 * stopping the console twice.
 */
#include "platform/realhost.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/signals.h"

namespace vorn {

namespace {

// The program's name as our lines on standard error begin with it.
std::string ProgramName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "vorn";
  std::string name = argv[0];
  size_t slash = name.rfind('/');
  // "/usr/bin/call" has its last slash at 8, so 9 characters go and "call" stays.
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace

// Members are made in the header's order, so line_ is bound to processes_ before that exists; its
// constructor may only keep the reference.
RealHost::RealHost(int argc, char** argv)
    : Host{&clock_, &console_, &line_, &files_, &processes_, &speaker_},
      console_(ProgramName(argc, argv), clock_),
      line_(clock_, processes_, console_),
      processes_(argc, argv, console_.Presenter(), line_.Port(), [this] { GiveBack(); }),
      speaker_(processes_, clock_) {
  clock_.Watch(&console_);
  clock_.Watch(&line_);
}

void RealHost::Start() {
  if (started_) return;
  started_ = true;
  InstallSignalHandlers();
  console_.Start();
}

void RealHost::Stop() {
  if (!started_) return;
  started_ = false;
  console_.Stop();
}

RealHost::~RealHost() { GiveBack(); }

void RealHost::GiveBack() {
  Stop();
  line_.ReleaseLock();
}

// started_ stays false, so a later Stop does not touch the console.
void RealHost::StartWithoutScreen() { InstallSignalHandlers(); }

RealProcesses::RealProcesses(int argc, char** argv, Terminal& terminal, SerialPort& serial,
                             std::function<void()> give_back)
    : terminal_(terminal), serial_(serial), give_back_(std::move(give_back)) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

RealProcesses::~RealProcesses() { SetChildSecret(""); }

void RealProcesses::SetChildSecret(const std::string& text) {
  // The copy goes as the text is replaced, not left in freed memory.
  std::fill(child_secret_.begin(), child_secret_.end(), '\0');
  child_secret_ = text;
}

// An empty value removes the variable; the change is to our own environment, so GetEnv sees it
// too.
void RealProcesses::SetChildEnv(const std::string& name, const std::string& value) {
  if (value.empty()) ::unsetenv(name.c_str());
  else ::setenv(name.c_str(), value.c_str(), 1);
}

bool RealProcesses::GetEnv(const std::string& name, std::string* value) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return false;
  *value = v;
  return true;
}

std::string RealProcesses::WorkingDirectory() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

std::string RealProcesses::ExecutablePath() {
  char buf[4096];
  // readlink adds no terminating zero, so the count gives the length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

void RealProcesses::Exit(int status) {
  // std::exit does not unwind the stack, so a RealHost living there would never be destroyed.
  give_back_();
  std::exit(status);
}

}  // namespace vorn
