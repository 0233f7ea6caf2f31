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

#include "platform/posixfiles.h"

extern char** environ;

namespace vorn {

namespace {

// Signals only set a flag and wake the wait through a pipe.
volatile sig_atomic_t g_signal = 0;
int g_wake_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  if (g_signal == 0) g_signal = sig;
  if (g_wake_pipe[1] >= 0) {
    int saved = errno;
    (void)!::write(g_wake_pipe[1], "s", 1);
    errno = saved;
  }
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void InstallSignalHandlers() {
  if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void DrainWakePipe() {
  char buf[64];
  while (g_wake_pipe[0] >= 0 && ::read(g_wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

RealHost::RealHost(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  for (int i = 0; i < kScreenBytes; i += 2) {
    screen_[i] = ' ';
    screen_[i + 1] = 7;
  }
}

RealHost::~RealHost() { Stop(); }

void RealHost::Start() {
  if (started_) return;
  started_ = true;
  InstallSignalHandlers();
  terminal_.Start();
}

void RealHost::StartWithoutScreen() { InstallSignalHandlers(); }

void RealHost::Stop() {
  if (!started_) return;
  started_ = false;
  terminal_.Stop();
}

int64_t RealHost::MonotonicMicros() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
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

int RealHost::WaitUntil(int64_t deadline_us) {
  for (;;) {
    int reasons = 0;
    if (g_signal != 0) reasons |= kWakeSignal;
    if (serial_.Ready()) reasons |= kWakeSerial;
    int64_t now = MonotonicMicros();
    if (now >= deadline_us) reasons |= kWakeDeadline;
    if (reasons != 0) return reasons;

    struct pollfd fds[3];
    int n = 0;
    int key_fd = terminal_.InputDescriptor();
    int key_slot = -1;
    if (key_fd >= 0) {
      key_slot = n;
      fds[n++] = {key_fd, POLLIN, 0};
    }
    if (serial_.IsOpen()) fds[n++] = {serial_.Descriptor(), POLLIN, 0};
    if (g_wake_pipe[0] >= 0) fds[n++] = {g_wake_pipe[0], POLLIN, 0};
    int64_t wait_us = deadline_us - now;
    int timeout_ms = static_cast<int>(std::min<int64_t>((wait_us + 999) / 1000, 1000 * 3600));
    int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    DrainWakePipe();
    if (r > 0 && key_slot >= 0 && (fds[key_slot].revents & (POLLIN | POLLHUP | POLLERR)))
      return kWakeKey;
  }
}

int RealHost::PendingSignal() { return g_signal; }

void RealHost::Present() { terminal_.Present(screen_); }
void RealHost::SetCursorVisible(bool visible) { terminal_.SetCursorVisible(visible); }
void RealHost::SetCursorPosition(int row, int col) { terminal_.SetCursorPosition(row, col); }
int RealHost::ReadKey() { return terminal_.ReadKey(); }

std::string RealHost::SerialDevice(int port) {
  std::string device;
  if (GetEnv("VORN_COM" + std::to_string(port), &device) && !device.empty()) return device;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int RealHost::SerialOpen(int port, int32_t baud) {
  if (port < 1) return ENODEV;
  return serial_.Open(SerialDevice(port), baud);
}
void RealHost::SerialClose() {
  ReleaseAdoptedLine();
  serial_.Close();
}
void RealHost::SerialWrite(const std::string& bytes) { serial_.Write(bytes); }
int RealHost::SerialRead() { return serial_.Read(); }
void RealHost::SerialFlushInput() { serial_.FlushInput(); }
void RealHost::SerialSetDTR(bool up) { serial_.SetDTR(up); }

bool RealHost::GetEnv(const std::string& name, std::string* value) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return false;
  *value = v;
  return true;
}

std::string RealHost::WorkingDirectory() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

std::string RealHost::ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

int RealHost::Stat(const std::string& path, FileInfo* info) { return posix::Stat(path, info); }
int RealHost::ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  return posix::ListDirectory(path, entries);
}
int RealHost::OpenRead(const std::string& path, int* handle) { return posix::OpenRead(path, handle); }
int RealHost::OpenWrite(const std::string& path, bool append, int* handle) {
  return posix::OpenWrite(path, append, handle);
}
int64_t RealHost::Read(int handle, void* buffer, int64_t size) {
  return posix::Read(handle, buffer, size);
}
int64_t RealHost::Write(int handle, const void* data, int64_t size) {
  return posix::Write(handle, data, size);
}
int RealHost::Close(int handle) { return posix::Close(handle); }
int RealHost::SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec) {
  return posix::SetModifiedTime(path, sec, nsec);
}
int RealHost::SetPermissions(const std::string& path, uint32_t mode) {
  return posix::SetPermissions(path, mode);
}
int RealHost::Remove(const std::string& path) { return posix::Remove(path); }
int RealHost::Rename(const std::string& from, const std::string& to) {
  return posix::Rename(from, to);
}
int RealHost::MakeDirectory(const std::string& path) { return posix::MakeDirectory(path); }
bool RealHost::Accessible(const std::string& path, int access_mode) {
  return posix::Accessible(path, access_mode);
}
int64_t RealHost::FreeBytes(const std::string& path) { return posix::FreeBytes(path); }
bool RealHost::OnMemoryFileSystem(const std::string& path) {
  return posix::OnMemoryFileSystem(path);
}
bool RealHost::AllowsExecution(const std::string& path) { return posix::AllowsExecution(path); }

void RealHost::Exit(int status) {
  Stop();
  std::exit(status);
}

// SpeakerSweep is in speaker.cc.

}  // namespace vorn
