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

#include "platform/realhost.h"
#include "platform/signals.h"

namespace vorn {

namespace {
// A program ended by a signal reports 128 + its number, as a shell does.
constexpr int kSignalStatusBase = 128;
constexpr size_t kReadChunk = 4096;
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
  RunResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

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
    if (passfd < 0) {
      result.start_error = err;
      result.reason = std::string("cannot hand over the password: ") + strerror(err);
      return result;
    }
  }
  const std::string passfd_text = std::to_string(passfd);
  // The child tells us through this pipe why exec failed; it closes on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.start_error = errno;
    result.reason = strerror(errno);
    if (passfd >= 0) ::close(passfd);
    return result;
  }
  terminal_.Suspend();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    if (comfd >= 0) {
      int flags = ::fcntl(comfd, F_GETFD);
      ::fcntl(comfd, F_SETFD, flags & ~FD_CLOEXEC);
      int fl = ::fcntl(comfd, F_GETFL);
      ::fcntl(comfd, F_SETFL, fl & ~O_NONBLOCK);
      ::setenv("VORN_COMFD", comfd_text.c_str(), 1);
    }
    if (passfd >= 0) {
      ::fcntl(passfd, F_SETFD, ::fcntl(passfd, F_GETFD) & ~FD_CLOEXEC);
      ::setenv(kPasswordFdVariable, passfd_text.c_str(), 1);
    } else {
      ::unsetenv(kPasswordFdVariable);
    }
    ::execv(exe.c_str(), argv.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  if (passfd >= 0) ::close(passfd);
  if (pid < 0) {
    result.start_error = errno;
    result.reason = strerror(errno);
    ::close(report[0]);
    terminal_.Resume();
    return result;
  }
  int err = 0;
  ssize_t n;
  do n = ::read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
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
  if (comfd >= 0) {
    int fl = ::fcntl(comfd, F_GETFL);
    ::fcntl(comfd, F_SETFL, fl | O_NONBLOCK);
  }
  if (line_saved) {
    while (::tcsetattr(comfd, TCSANOW, &line_before) != 0 && errno == EINTR) {
    }
  }
  terminal_.Resume();
  if (n == static_cast<ssize_t>(sizeof err)) {
    result.start_error = err;
    result.reason = strerror(err);
    return result;
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_status = kSignalStatusBase + WTERMSIG(status);
  return result;
}

}  // namespace vorn
