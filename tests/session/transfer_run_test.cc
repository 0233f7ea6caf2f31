// The transfer session on the real host: a shell-script stand-in for the
// transfer program records its arguments, its working directory and what it
// reads on the inherited port, and answers on it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ptypair.h"
#include "platform/realhost.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "session/statusscreen.h"
#include "session/transfer.h"
#include "testing/programstate.h"
#include "util/dos.h"
#include "util/timing.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) { return test::FileContents(path); }

// Gives each test a temporary tree, a pseudo-terminal in the place of COM8 and a started RealHost.
// A test picks the protocol directory through LineSettings, then opens the port and builds the
// list and the command, in that order, before it runs the session.
class TransferRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::NewTempTree("run");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ + "/COMM");
    fs::create_directories(dir_ + "/IN");
    fs::create_directories(dir_ + "/EMPTY");
    // Records what it was given, reads five bytes from the line and answers.
    const std::string script = "#!/bin/sh\n"
                               "d='" + dir_ + "'\n"
                               "pwd > \"$d/cwd\"\n"
                               ": > \"$d/args\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
                               "printf '%s' \"$VORN_COMFD\" > \"$d/fd\"\n"
                               "timeout 5 head -c 5 <&\"$VORN_COMFD\" > \"$d/port\"\n"
                               "printf 'FROM-CHILD' >&\"$VORN_COMFD\"\n"
                               "stty 1200 crtscts <&\"$VORN_COMFD\"\n";  // and leaves the line changed
    // The stream is a temporary and closes at the end of this statement. The script must be
    // complete and no longer open for writing when it is started, or Linux refuses to execute it.
    std::ofstream(dir_ + "/COMM/HSLINK.EXE") << script;
    ::chmod((dir_ + "/COMM/HSLINK.EXE").c_str(), 0755);

    ASSERT_TRUE(line_.ok());
    // A terminal in its default mode would echo input and hold back HELLO, which has no newline.
    line_.MakeSlaveRaw();
    ::setenv("VORN_COM8", line_.SlaveName().c_str(), 1);
    ::setenv("VORN_DISPLAY", "none", 1);
    host_.Start();
    SetHost(&host_);
    run_.emplace();
    SetCurrentProgram(Program::kHost);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, which would end run_ after host_. The explicit reset
    // ends it while the host is still running.
    run_.reset();
    host_.Stop();
    ::unsetenv("VORN_COM8");
    ::unsetenv("VORN_DISPLAY");
    test::RemoveTree(dir_);
  }
  // The line on COM8 at baud, the transfer program looked for in the
  // protocol directory dir_/protocol, received files in dir_/IN.
  Settings& LineSettings(int32_t baud, const std::string& protocol) {
    Settings& s = test::RunSettings();
    s.port = 8;
    s.baud = baud;
    s.buffer = 2048;
    s.protocol_dir = Dos(dir_ + "/" + protocol) + "\\";
    s.receive_dir = Dos(dir_ + "/IN") + "\\";
    return s;
  }
  std::string Dos(const std::string& host_path) {
    std::string dos;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_EQ(HostToDosName(host_path, &dos), kDosOk);
    return dos;
  }

  std::string dir_;
  std::optional<test::FreshRun> run_;
  test::PtyPair line_;
  char name_[9] = "vornhost";
  // Declared before host_, since members are initialised in this order and the host's constructor
  // is handed this array. It ends in a null pointer like the argv of main.
  char* argv_[2] = {name_, nullptr};
  RealHost host_{1, argv_};
};

TEST_F(TransferRunTest, SpecificationsReachTheProgramAsPlainTextAndItGetsTheLine) {
  Settings& s = LineSettings(2400, "COMM");
  // A shell reading any of these words would create a file. ${IFS} takes the place of a blank,
  // because the command is split at blanks and a real one would break the specification into two
  // arguments.
  s.send_spec[0] = "A;touch${IFS}" + dir_ + "/pwned1;B";
  s.send_spec[1] = "$(touch${IFS}" + dir_ + "/pwned2)";
  s.send_spec[2] = "`touch${IFS}" + dir_ + "/pwned3`";
  OpenModemPort();
  BuildSendList();
  BuildTransferCommand();

  std::thread far_side([&] {
    // The session flushes the port around its announcement, so bytes typed too early would be
    // lost. The delay lets the script start first, and its read waits up to 5 seconds. A thread is
    // needed because RunTransferSession returns after the script has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line_.Type("HELLO");
  });
  RunTransferSession();
  far_side.join();

  EXPECT_EQ(Contents(dir_ + "/args"), "-@\n-P8\n-U" + Dos(dir_ + "/IN") + "\n-S2048\n-W0\n" + s.send_spec[0] + "\n" +
                                          s.send_spec[1] + "\n" + s.send_spec[2] + "\n");
  for (const char* name : {"/pwned1", "/pwned2", "/pwned3"}) EXPECT_FALSE(fs::exists(dir_ + name)) << name;
  EXPECT_EQ(Contents(dir_ + "/cwd"), fs::current_path().string() + "\n");  // started where the program runs
  EXPECT_FALSE(Contents(dir_ + "/fd").empty());
  EXPECT_EQ(Contents(dir_ + "/port"), "HELLO");
  // The announcement before, the program's own bytes, the hang-up after.
  EXPECT_EQ(line_.TakeOutput(), "Sending " + TheSessionState().transfer.FileList + " via HSLink\r\nFROM-CHILDATH0\r\n");
  // The line settings the program had are back.
  struct termios after {};
  // Both ends of the check look at one terminal, so the test's own descriptor shows what the
  // session put back: 2400 baud without CRTSCTS, after the script had set 1200 with it.
  ASSERT_EQ(::tcgetattr(line_.slave(), &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B2400));
  EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
}

TEST_F(TransferRunTest, AProgramThatCannotBeStartedLeavesItsReasonInTheLog) {
  Settings& s = LineSettings(38400, "EMPTY");
  s.log_on = true;
  s.log_file = Dos(dir_) + "\\Vorn.log";
  SetCurrentProgram(Program::kCall);
  OpenLog();
  OpenModemPort();
  BuildSendList();
  BuildTransferCommand();
  RunTransferSession();
  const std::string log = Contents(dir_ + "/Vorn.log");
  // No specification is set, so the file list is empty and two blanks stand before "via".
  // Searching for both lines as one string also checks that nothing comes between them.
  EXPECT_NE(log.find("Sending  via HSLink\r\nTransfer program failed to start: " + s.protocol_dir +
                     "HSLINK.EXE: No such file or directory\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(line_.TakeOutput(), "ATH0\r\n");
}

TEST_F(TransferRunTest, AProgramEndedByASignalFailsWithTheShellsStatus) {
  fs::create_directories(dir_ + "/KILLED");
  std::ofstream(dir_ + "/KILLED/HSLINK.EXE") << "#!/bin/sh\nkill -9 $$\n";
  ::chmod((dir_ + "/KILLED/HSLINK.EXE").c_str(), 0755);
  LineSettings(38400, "KILLED");
  OpenModemPort();
  BuildSendList();
  BuildTransferCommand();
  // The script kills itself with signal 9, which gives 137.
  EXPECT_EQ(RunTransferSession(), 128 + 9);
}

// The password reaches the transfer program on an inherited pipe alone: not
// in its command line, its environment or the log. The refusal's status 3
// leaves no line of the program's own (the transfer program wrote its own).
TEST_F(TransferRunTest, ThePasswordGoesOnAPipeAndNowhereElse) {
  constexpr char kPassword[] = "Zx8-secret-Q4";
  fs::create_directories(dir_ + "/PASS");
  const std::string script = "#!/bin/sh\n"
                             "d='" + dir_ + "'\n"
                             ": > \"$d/args\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
                             "env > \"$d/env\"\n"
                             // The shell reads single-digit descriptors only: through /proc, any.
                             "[ -z \"$VORN_PASSFD\" ] || cat \"/proc/self/fd/$VORN_PASSFD\" > \"$d/password\"\n"
                             "exit 3\n";
  std::ofstream(dir_ + "/PASS/HSLINK.EXE") << script;
  ::chmod((dir_ + "/PASS/HSLINK.EXE").c_str(), 0755);
  for (Program program : {Program::kHost, Program::kCall}) {
    SetCurrentProgram(program);
    Settings& s = LineSettings(38400, "PASS");
    s.password = kPassword;
    s.log_on = true;
    s.log_file = Dos(dir_) + "\\Vorn.log";
    OpenLog();
    OpenModemPort();
    BuildSendList();
    BuildTransferCommand();
    EXPECT_EQ(RunTransferSession(), kTransferRefused);
    CloseLog();
    EXPECT_EQ(Contents(dir_ + "/password"), kPassword);
    const std::string args = Contents(dir_ + "/args"), env = Contents(dir_ + "/env"), log = Contents(dir_ + "/Vorn.log");
    EXPECT_EQ(args.find(kPassword), std::string::npos) << args;
    EXPECT_EQ(env.find(kPassword), std::string::npos);
    EXPECT_NE(env.find("VORN_PASSFD="), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("Transfer failed"), std::string::npos) << log;
    // The answering side proves the password only once the caller has.
    EXPECT_EQ(args.find("--answering") != std::string::npos, program == Program::kHost) << args;
    fs::remove(dir_ + "/password");
  }
  // Without a password no pipe is handed over.
  LineSettings(38400, "PASS").password.clear();
  BuildTransferCommand();
  RunTransferSession();
  EXPECT_EQ(Contents(dir_ + "/env").find("VORN_PASSFD"), std::string::npos);
  EXPECT_EQ(Contents(dir_ + "/args").find("--answering"), std::string::npos);
}

}  // namespace
}  // namespace vorn
