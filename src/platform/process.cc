// Running the transfer program: no shell, the terminal handed over and taken
// back, the serial port inherited with its descriptor in VORN_COMFD, the
// password (when there is one) on a pipe named by VORN_PASSFD.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/realhost.h"
#include "platform/signals.h"

namespace vorn {

namespace {
// A program ended by a signal reports 128 + its number, as a shell does.
constexpr int kSignalStatusBase = 128;
constexpr size_t kReadChunk = 4096;

std::vector<char*> ArgvOf(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

RunResult NotStarted(int err, const std::string& reason) {
  RunResult result;
  result.start_error = err;
  result.reason = reason;
  return result;
}

// In the child: the serial port stays open across exec, blocking, and its
// descriptor is named in VORN_COMFD.
void InheritPort(int comfd, const char* comfd_text) {
  if (comfd < 0) return;
  int flags = ::fcntl(comfd, F_GETFD);
  ::fcntl(comfd, F_SETFD, flags & ~FD_CLOEXEC);
  int fl = ::fcntl(comfd, F_GETFL);
  ::fcntl(comfd, F_SETFL, fl & ~O_NONBLOCK);
  ::setenv("VORN_COMFD", comfd_text, 1);
}

// In the child: the password's pipe stays open across exec and is named;
// without one, no inherited name points at a descriptor of ours.
void InheritPasswordPipe(int passfd, const char* passfd_text) {
  if (passfd < 0) {
    ::unsetenv(kPasswordFdVariable);
    return;
  }
  ::fcntl(passfd, F_SETFD, ::fcntl(passfd, F_GETFD) & ~FD_CLOEXEC);
  ::setenv(kPasswordFdVariable, passfd_text, 1);
}

// In the child, after exec failed: why, to the parent.
[[noreturn]] void ReportExecFailure(int report_fd) {
  int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// What exec failed with, read from the report pipe (closed here); false
// when it closed empty, the program running.
bool ExecFailed(int report_fd, int* err) {
  ssize_t n;
  do n = ::read(report_fd, err, sizeof *err);
  while (n < 0 && errno == EINTR);
  ::close(report_fd);
  return n == static_cast<ssize_t>(sizeof *err);
}

// The child's wait status once it has ended.
int WaitForChild(pid_t pid) {
  int status = 0;
  bool asked_to_stop = false;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    // A signal for us asks the transfer program to stop first.
    if (CaughtSignal() != 0 && !asked_to_stop) {
      ::kill(pid, SIGTERM);
      asked_to_stop = true;
    }
  }
  return status;
}

// The port as it was before the child: non-blocking again, and with the
// line settings saved (none: nothing was saved).
void TakeBackPort(int comfd, const struct termios* line_before) {
  if (comfd >= 0) {
    int fl = ::fcntl(comfd, F_GETFL);
    ::fcntl(comfd, F_SETFL, fl | O_NONBLOCK);
  }
  if (line_before != nullptr) {
    while (::tcsetattr(comfd, TCSANOW, line_before) != 0 && errno == EINTR) {
    }
  }
}
}  // namespace

int RealProcesses::OpenSecretPipe(int* err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *err = errno;
    return -1;
  }
  // A pipe holds at least PIPE_BUF bytes: the whole text goes before the child starts.
  const bool fits = child_secret_.size() <= PIPE_BUF;
  ssize_t n;
  do n = fits ? ::write(fds[1], child_secret_.data(), child_secret_.size()) : -1;
  while (n < 0 && errno == EINTR);
  *err = n == static_cast<ssize_t>(child_secret_.size()) ? 0 : (fits ? errno : E2BIG);
  ::close(fds[1]);
  if (*err == 0) return fds[0];
  ::close(fds[0]);
  return -1;
}

int RealProcesses::ReadInherited(int fd, std::string* text) {
  text->clear();
  char buf[kReadChunk];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  return err;
}

RunResult RealProcesses::RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgvOf(exe, args);
  int comfd = serial_.Descriptor();
  std::string comfd_text = std::to_string(comfd);
  // Whatever the child does to the line settings (speed, flow control) is
  // undone after it, also when it ends without putting them back itself.
  struct termios line_before {};
  const bool line_saved = comfd >= 0 && ::tcgetattr(comfd, &line_before) == 0;
  int passfd = -1;
  if (!child_secret_.empty()) {
    int err = 0;
    passfd = OpenSecretPipe(&err);
    if (passfd < 0) return NotStarted(err, std::string("cannot hand over the password: ") + strerror(err));
  }
  const std::string passfd_text = std::to_string(passfd);
  // The child tells us through this pipe why exec failed; it closes on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (passfd >= 0) ::close(passfd);
    return NotStarted(err, strerror(err));
  }
  terminal_.Suspend();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    InheritPort(comfd, comfd_text.c_str());
    InheritPasswordPipe(passfd, passfd_text.c_str());
    ::execv(exe.c_str(), argv.data());
    ReportExecFailure(report[1]);
  }
  ::close(report[1]);
  if (passfd >= 0) ::close(passfd);
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    terminal_.Resume();
    return NotStarted(err, strerror(err));
  }
  int exec_error = 0;
  const bool exec_failed = ExecFailed(report[0], &exec_error);
  const int status = WaitForChild(pid);
  TakeBackPort(comfd, line_saved ? &line_before : nullptr);
  terminal_.Resume();
  if (exec_failed) return NotStarted(exec_error, strerror(exec_error));
  RunResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_status = kSignalStatusBase + WTERMSIG(status);
  return result;
}

}  // namespace vorn
