// The lock of the serial port on the real host: a UUCP lock file in the
// directory VORN_LOCK_DIR names, beside TIOCEXCL on an open serial device
// (not on a pseudo-terminal, where it would outlive a killed program).
#include "platform/portlock.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ptypair.h"
#include "platform/realhost.h"
#include "testing/asauser.h"
#include "testing/programstate.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) { return test::FileContents(path); }

// The lock file's text for a PID: ten characters, right-aligned, and a line feed.
std::string LockText(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

// A PID that no process has any more.
int DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(PortLockName, IsTheDevicesNameUnderDevWithItsSlashesMadeUnderscores) {
  EXPECT_EQ(PortLock::LockName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(PortLock::LockName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(PortLock::LockName("/nowhere/modem"), "LCK..modem");
}

// COM 8 is a pseudo-terminal, reached through a link as vornmodem makes them.
class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::NewTempTree("lock");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(line_.ok());
    line_.MakeSlaveRaw();
    fs::create_symlink(line_.SlaveName(), dir_ + "/modem");
    ::setenv("VORN_DISPLAY", "none", 1);
    ::setenv("VORN_COM8", (dir_ + "/modem").c_str(), 1);
    ::setenv("VORN_LOCK_DIR", dir_.c_str(), 1);
    lock_file_ = dir_ + "/" + PortLock::LockName(line_.SlaveName());
    host_ = std::make_unique<RealHost>(1, argv_);
    host_->StartWithoutScreen();
  }
  void TearDown() override {
    host_.reset();
    for (const char* name : {"VORN_DISPLAY", "VORN_COM8", "VORN_LOCK_DIR"}) ::unsetenv(name);
    test::RemoveTree(dir_);
  }

  std::string dir_, lock_file_;
  test::PtyPair line_;
  char name_[9] = "vornhost";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<RealHost> host_;
};

TEST_F(PortLockTest, TheOpenPortIsLockedUntilTheProgramEndsThroughItsReopenings) {
  ASSERT_EQ(host_->line->SerialOpen(8, 38400), 0);
  EXPECT_EQ(Contents(lock_file_), LockText(::getpid()));
  host_->line->SerialClose();
  EXPECT_TRUE(fs::exists(lock_file_));  // Vorn Host closes and reopens while it tells calls apart
  ASSERT_EQ(host_->line->SerialOpen(8, 38400), 0);
  host_.reset();
  EXPECT_FALSE(fs::exists(lock_file_));
}

TEST_F(PortLockTest, ALockOfALiveProcessRefusesTheOpenAndNamesItAStaleOneIsTakenOver) {
  const int other = static_cast<int>(::getppid());
  std::ofstream(lock_file_) << LockText(other);
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), EBUSY);
  EXPECT_EQ(host_->line->SerialHolder(), other);
  EXPECT_EQ(Contents(lock_file_), LockText(other));

  std::ofstream(lock_file_) << LockText(DeadPid());
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), 0);
  EXPECT_EQ(Contents(lock_file_), LockText(::getpid()));
}

// Another program on the port, as a child process: it opens COM 8 with its
// own host, says so on a pipe, and waits to be killed.
class OtherProgram {
 public:
  OtherProgram(int argc, char** argv) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      RealHost host(argc, argv);
      host.StartWithoutScreen();
      const char opened = host.line->SerialOpen(8, 38400) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &opened, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    opened_ = pid_ > 0 && ::read(ready[0], &opened, 1) == 1 && opened == 'y';
    ::close(ready[0]);
  }
  ~OtherProgram() { Kill(); }
  bool Opened() const { return opened_; }
  int Pid() const { return pid_; }
  // kill -9: nothing of the program's own end runs.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  bool opened_ = false;
};

// The pseudo-terminal's other end stays open (as vornmodem holds it) while
// the program on the port is killed: the next one opens the port, as a user
// (root would open it whatever marks it).
TEST_F(PortLockTest, APortWhoseProgramWasKilledOpensForTheNext) {
  AsAUser user;
  ASSERT_TRUE(user.SeesExclusiveOpens());
  {
    OtherProgram other(1, argv_);
    ASSERT_TRUE(other.Opened());
    // While it lives, the lock file keeps the port its own, and names it.
    EXPECT_EQ(host_->line->SerialOpen(8, 38400), EBUSY);
    EXPECT_EQ(host_->line->SerialHolder(), other.Pid());
    EXPECT_EQ(host_->line->SerialHolderName(), "platform_tests");
    other.Kill();
  }
  EXPECT_EQ(Contents(lock_file_).size(), 11u);  // its lock is left behind
  ASSERT_EQ(host_->line->SerialOpen(8, 38400), 0);
  EXPECT_EQ(Contents(lock_file_), LockText(::getpid()));
  host_->line->SerialWrite("AT\r");
  EXPECT_NE(line_.TakeOutput().find("AT\r"), std::string::npos);
}

// A program that keeps no lock file holds the line open exclusively: the
// open fails with EBUSY and no process is named; no lock is left.
TEST_F(PortLockTest, AnExclusiveOpenWithoutALockFileRefusesTheOpenNamingNoProcess) {
  AsAUser user;
  ASSERT_TRUE(user.SeesExclusiveOpens());
  const int other = ::open(line_.SlaveName().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), EBUSY);
  EXPECT_EQ(host_->line->SerialHolder(), 0);
  EXPECT_EQ(host_->line->SerialHolderName(), "");
  EXPECT_FALSE(fs::exists(lock_file_));
  ::ioctl(other, TIOCNXCL);
  ::close(other);
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), 0);
}

TEST_F(PortLockTest, WithoutAWritableLockDirectoryThePortStillOpens) {
  ::setenv("VORN_LOCK_DIR", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), 0);
  EXPECT_FALSE(fs::exists(lock_file_));
}

TEST_F(PortLockTest, ADeviceThatCannotBeOpenedLeavesNoLock) {
  ::setenv("VORN_COM8", (dir_ + "/ttyUSB7").c_str(), 1);
  EXPECT_EQ(host_->line->SerialOpen(8, 38400), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ + "/LCK..ttyUSB7"));
}

}  // namespace
}  // namespace vorn
