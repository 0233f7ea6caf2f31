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

// The longest single poll; the loop simply polls again.
constexpr int64_t kLongestPollMs = 3600 * 1000;

// Milliseconds until the deadline, rounded up so the wait does not end early
// and spin through the last fraction of a millisecond.
int PollTimeoutMs(int64_t now_us, int64_t deadline_us) {
  int64_t wait_us = std::min<int64_t>(deadline_us - now_us, kLongestPollMs * 1000);
  return static_cast<int>((wait_us + 999) / 1000);
}

constexpr short kHungUp = POLLHUP | POLLERR | POLLNVAL;

// Where the serial programs of the system keep their UUCP lock files.
constexpr char kSystemLockDir[] = "/var/lock";
// Long enough to read a line or two.
constexpr int64_t kNoticeReadingUs = 2000000;

}  // namespace

RealHost::RealHost(int argc, char** argv)
    : processes_(argc, argv, terminal_, serial_, [this] { GiveBack(); }), speaker_(processes_) {
  files = &files_;
  processes = &processes_;
  speaker = &speaker_;
  if (argc > 0 && argv[0] != nullptr) {
    program_name_ = argv[0];
    size_t slash = program_name_.rfind('/');
    if (slash != std::string::npos) program_name_.erase(0, slash + 1);
  }
  for (int i = 0; i < kScreenBytes; i += 2) {
    screen_[i] = ' ';
    screen_[i + 1] = kPlainAttr;
  }
}

RealHost::~RealHost() { GiveBack(); }

void RealHost::GiveBack() {
  Stop();
  lock_.Release();
}

void RealHost::Start() {
  if (started_) return;
  started_ = true;
  InstallSignalHandlers();
  if (!terminal_.Start() && !terminal_.Problem().empty())
    Say(terminal_.Problem() + "; running without a screen");
  if (terminal_.Active() && terminal_.Clipped()) SayTerminalTooSmall();
}

// Said before anything is drawn, and left a moment to be read.
void RealHost::SayTerminalTooSmall() {
  terminal_.Suspend();
  Say("the terminal is " + std::to_string(terminal_.Cols()) + " x " + std::to_string(terminal_.Rows()) +
      "; the screen needs " + std::to_string(kScreenCols) + " x " + std::to_string(kScreenRows) +
      " and is clipped to fit");
  SleepUntil(MonotonicMicros() + kNoticeReadingUs);
  terminal_.Resume();
}

// One line of our own on standard error, under the program's name.
void RealHost::Say(const std::string& text) {
  std::string line = program_name_ + ": " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void RealHost::Notice(const std::string& text) {
  if (!terminal_.Active()) Say(text);
  notices_.push_back(text);
}

void RealHost::ShowNoticesNow() {
  if (!terminal_.Active() || notices_shown_ == notices_.size()) return;
  terminal_.Suspend();
  for (; notices_shown_ < notices_.size(); ++notices_shown_) Say(notices_[notices_shown_]);
  SleepUntil(MonotonicMicros() + kNoticeReadingUs);
  terminal_.Resume();
}

void RealHost::StartWithoutScreen() { InstallSignalHandlers(); }

void RealHost::Stop() {
  if (!started_) return;
  started_ = false;
  const bool had_screen = terminal_.Active();
  terminal_.Stop();
  // Said once, on the restored terminal, where it stays readable.
  if (terminal_.WasClipped())
    Say("the terminal was smaller than " + std::to_string(kScreenCols) + " x " +
        std::to_string(kScreenRows) + "; the screen was clipped");
  if (had_screen)
    for (const std::string& text : notices_) Say(text);
  notices_.clear();
}

int64_t RealHost::MonotonicMicros() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

LocalTime RealHost::Now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.micros = static_cast<int>(ts.tv_nsec / 1000);
  return t;
}

// What already holds: a signal, a serial byte, a key (also one curses has
// read ahead), the deadline.
int RealHost::ReadyReasons(int64_t deadline_us) {
  if (TakeWindowChange()) terminal_.Resized();
  int reasons = 0;
  if (CaughtSignal() != 0) reasons |= kWakeSignal;
  if (serial_.Ready()) reasons |= kWakeSerial;
  if (terminal_.KeyWaiting()) reasons |= kWakeKey;
  if (MonotonicMicros() >= deadline_us) reasons |= kWakeDeadline;
  return reasons;
}

int RealHost::WaitUntil(int64_t deadline_us) {
  for (;;) {
    int reasons = ReadyReasons(deadline_us);
    if (reasons != 0) return reasons;

    struct pollfd fds[3];
    int n = 0;
    int key_slot = -1, serial_slot = -1;
    if (terminal_.InputDescriptor() >= 0) {
      key_slot = n;
      fds[n++] = {terminal_.InputDescriptor(), POLLIN, 0};
    }
    // A line that has hung up (the far side of a pseudo-terminal closed) is
    // left out until the port is opened again: it would wake the poll forever.
    if (serial_.IsOpen() && serial_.Descriptor() != hung_up_serial_fd_) {
      serial_slot = n;
      fds[n++] = {serial_.Descriptor(), POLLIN, 0};
    }
    if (SignalPipe() >= 0) fds[n++] = {SignalPipe(), POLLIN, 0};
    int r = ::poll(fds, static_cast<nfds_t>(n), PollTimeoutMs(MonotonicMicros(), deadline_us));
    DrainSignalPipe();
    if (r <= 0) continue;
    // A terminal that has hung up: the keys it still had are taken, then it
    // is no longer looked at (the hang-up signal ends the program).
    if (key_slot >= 0 && (fds[key_slot].revents & kHungUp) != 0) {
      terminal_.KeyWaiting();
      terminal_.InputGone();
    }
    // A line that has hung up with nothing left to read: its device is gone.
    if (serial_slot >= 0 && (fds[serial_slot].revents & kHungUp) != 0 && !serial_.Ready()) {
      hung_up_serial_fd_ = serial_.Descriptor();
      serial_.MarkGone();
      return kWakeSerial;
    }
  }
}

int RealHost::PendingSignal() { return CaughtSignal(); }

void RealHost::Present() { terminal_.Present(screen_); }
void RealHost::SetCursorVisible(bool visible) { terminal_.SetCursorVisible(visible); }
void RealHost::SetCursorPosition(int row, int col) { terminal_.SetCursorPosition(row, col); }
int RealHost::ReadKey() { return terminal_.ReadKey(); }

int RealHost::SerialOpen(int port, int32_t baud) {
  if (port < 1) return ENODEV;
  hung_up_serial_fd_ = -1;
  holder_ = 0;
  const std::string device = SerialDevice(port);
  const bool locked_before = lock_.Holds(device);
  switch (lock_.Acquire(device, LockDirectory())) {
    case PortLock::kLocked: break;
    case PortLock::kInUse:
      holder_ = lock_.Holder();
      return EBUSY;
    case PortLock::kNoLockDir:
      if (!said_no_lock_dir_) Notice("cannot write a lock file in " + LockDirectory() + "; " + device +
                                     " is locked against other programs only while it is open");
      said_no_lock_dir_ = true;
      break;
  }
  const int err = serial_.Open(device, baud);
  // A device that cannot be opened is not kept locked.
  if (err != 0 && !locked_before) lock_.Release();
  return err;
}

int RealHost::SerialHolder() { return holder_; }
bool RealHost::SerialGone() { return serial_.Gone(); }

std::string RealHost::LockDirectory() {
  std::string dir;
  if (processes_.GetEnv("VORN_LOCK_DIR", &dir) && !dir.empty()) return dir;
  return kSystemLockDir;
}
void RealHost::SerialClose() {
  hung_up_serial_fd_ = -1;
  ReleaseAdoptedLine();
  serial_.Close();
}
void RealHost::SerialWrite(const std::string& bytes) { serial_.Write(bytes); }
int RealHost::SerialRead() { return serial_.Read(); }
void RealHost::SerialFlushInput() { serial_.FlushInput(); }
void RealHost::SerialSetDTR(bool up) { serial_.SetDTR(up); }

RealProcesses::RealProcesses(int argc, char** argv, Terminal& terminal, SerialPort& serial,
                             std::function<void()> give_back)
    : terminal_(terminal), serial_(serial), give_back_(std::move(give_back)) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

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
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

void RealProcesses::Exit(int status) {
  give_back_();
  std::exit(status);
}

}  // namespace vorn
