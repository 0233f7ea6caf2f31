// Running the transfer program: no shell, the terminal handed over and taken
// back, the serial port inherited with its descriptor in VORN_COMFD.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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
}  // namespace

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
  // The child tells us through this pipe why exec failed; it closes on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.start_error = errno;
    result.reason = strerror(errno);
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
    ::execv(exe.c_str(), argv.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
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
