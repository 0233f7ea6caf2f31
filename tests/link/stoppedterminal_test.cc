// The real program on a terminal that takes nothing (output stopped, as by
// Ctrl-S) and a line on which no far side answers: SIGTERM ends it within a
// second, the closing lines or not.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "linkpair.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

TEST(VornLinkOnAStoppedTerminal, SigtermEndsItWithinASecond) {
  linktest::TempDir dir;
  dir.Sub("IN");
  int term_master = -1, term_slave = -1, line_master = -1, line_slave = -1;
  ASSERT_EQ(::openpty(&term_master, &term_slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::openpty(&line_master, &line_slave, nullptr, nullptr, nullptr), 0);
  struct termios raw {};
  ::tcgetattr(line_slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(line_slave, TCSANOW, &raw);
  // The terminal's output is stopped: every write to it waits, and the
  // greetings written to the line are never read either.
  ASSERT_EQ(::tcflow(term_slave, TCOOFF), 0);
  const std::string program = std::string(VORN_BIN_DIR) + "/vornlink";
  const std::string drive = "VORN_DRIVE_C=" + dir.path();
  const std::string comfd = "VORN_COMFD=" + std::to_string(line_slave);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::ioctl(term_slave, TIOCSCTTY, 0);
    ::dup2(term_slave, STDIN_FILENO);
    ::dup2(term_slave, STDOUT_FILENO);
    ::dup2(term_slave, STDERR_FILENO);
    std::vector<char*> env = {const_cast<char*>(drive.c_str()), const_cast<char*>(comfd.c_str()), nullptr};
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-P2"),
                               const_cast<char*>("-UC:\\IN"), const_cast<char*>("-S2048"), nullptr};
    ::execve(program.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  // Long enough for a few progress updates to find the terminal full.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "it ended before the signal";
  const auto sent = Clock::now();
  ::kill(pid, SIGTERM);
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - sent < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double took = std::chrono::duration<double>(Clock::now() - sent).count();
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::tcflow(term_slave, TCOON);
  for (int fd : {term_master, term_slave, line_master, line_slave}) ::close(fd);
  ASSERT_EQ(ended, pid) << "still running 10 s after SIGTERM";
  EXPECT_LT(took, 1.0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace vorn
