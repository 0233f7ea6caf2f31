// The activity log and the orderly end, through the programs' start-up.
#include "session/log.h"
#include "session/session_fixture.h"

namespace vorn {
namespace {

using namespace testing_session;

// A line with nothing on it.
class SilentPeer : public SerialPeer {
 public:
  // Bytes sent are dropped, Transmit has nothing to give and the next event is put at kNever, so
  // whatever a test sees on the port comes from the program's side.
  void Receive(const std::string&, int64_t) override {}
  std::string Transmit(int64_t) override { return ""; }
  int64_t NextEventMicros(int64_t) override { return kNever; }
};

class LogTest : public StartupTest {
 protected:
  // Adds what the LOG, RECEIVEDIR and PROTOCOLPATH lines of the configs below point to, so a check
  // fails just where a test names another path, as C:\NOPROT does.
  void Fresh() override {
    StartupTest::Fresh();
    Dir("LOGS");
    Dir("IN");
    File("PROT/HSLINK.EXE");
  }
  // One run of the start-up, started at the given time of day, and its end 5 s later.
  void RunAndEnd(Program program, int hour, int minute) {
    // Each run gets a new host with its own clock, while the files stay, which is what lets the
    // second run append.
    NewHost();
    Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n", program);
    LocalTime start;
    start.year = 2026, start.month = 12, start.day = 23, start.hour = hour, start.minute = minute;
    host_->SetStartTime(start);
    EXPECT_FALSE(Run().has_value());
    // These 5 s are the whole gap between the two log lines: opened at 10:00:00, closed at
    // 10:00:05. The closing line is thus stamped before the closing window takes its time.
    host_->Spend(5 * kSecond);
    try {
      // EndProgram does not return; on the simulated host it leaves by throwing Exited, which must
      // be caught for the test to go on.
      EndProgram();
    } catch (const SimHost::Exited& e) {
      EXPECT_EQ(e.status, 0);
    }
  }
  std::string Log() const { return Contents("LOGS/Vorn.log"); }
};

TEST_F(LogTest, TwoRunsAppendToOneFile) {
  for (Program program : {Program::kHost, Program::kCall}) {
    Fresh();
    const std::string name = program == Program::kHost ? "VornHost" : "VornCall";
    RunAndEnd(program, 10, 0);
    const std::string first = name + " log opened at 10:00:00 on 12-23-2026\r\nLog closed at 10:00:05\r\n\r\n";
    EXPECT_EQ(Log(), first);
    RunAndEnd(program, 23, 59);
    EXPECT_EQ(Log(), first + name + " log opened at 23:59:00 on 12-23-2026\r\nLog closed at 23:59:05\r\n\r\n");
  }
}

TEST_F(LogTest, SecondRunAppendsToWhatTheFileHolds) {
  // LOG ends in a backslash here and has none in the other tests; both forms must lead to
  // LOGS/Vorn.log.
  Config("LOG C:\\LOGS\\\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  File("LOGS/Vorn.log", "earlier\r\n");
  EXPECT_FALSE(Run().has_value());
  EXPECT_TRUE(LogIsOpen());
  WriteLogLine("Data call answered at 10:00:00");
  EXPECT_EQ(Log(), "earlier\r\nVornHost log opened at 10:00:00 on 12-23-2026\r\nData call answered at 10:00:00\r\n");
}

TEST_F(LogTest, NothingIsWrittenWithoutAnOpenLog) {
  Config("PROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  EXPECT_FALSE(Run().has_value());
  EXPECT_FALSE(LogIsOpen());
  WriteLogLine("Voice call at 10:00:00");
  try {
    EndProgram();
  } catch (const SimHost::Exited&) {
  }
  // The whole tree is searched, so a log started in some other directory would be found as well.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().filename(), "Vorn.log") << entry.path();
}

TEST_F(LogTest, ChecksAfterTheLogLeaveTheReasonAndTheClosingLine) {
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\NOPROT\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  // Start-up gives up ten seconds after the log was opened, and the reason and the closing line
  // both carry that later time.
  EXPECT_EQ(Log(),
            "VornHost log opened at 10:00:00 on 12-23-2026\r\n"
            "Stopped: Can't find Protocol Directory C:\\NOPROT\\ (Check VornHost.CFG) at 10:00:10\r\n"
            "Log closed at 10:00:10\r\n\r\n");
}

TEST_F(LogTest, LogThatCannotBeOpened) {
  Dir("LOGS/Vorn.log");  // the directory passes its check, the file cannot be opened
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  ExpectFatal({{8, "Can't open log file"}, {9, "C:\\LOGS\\Vorn.log"}, {11, "Aborting..."}});
  EXPECT_FALSE(LogIsOpen());
}

TEST_F(LogTest, FailedWriteLosesThatLineOnly) {
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  EXPECT_FALSE(Run().has_value());
  // The write to fail is counted from zero: with 3 writes done, the voice call is write 3 and goes
  // through, and the false alarm is write 4 and is lost.
  host_->files.fail_write = host_->files.writes + 1;
  WriteLogLine("Voice call at 10:00:00");
  WriteLogLine("False alarm at 10:00:01");  // the disk was full for this one
  WriteLogLine("Data call answered at 10:00:02");
  EXPECT_EQ(Log(),
            "VornHost log opened at 10:00:00 on 12-23-2026\r\nVoice call at 10:00:00\r\n"
            "Data call answered at 10:00:02\r\n");
}

// --- EndProgram from any point of the run

TEST_F(LogTest, EndWithThePortOpenedDropsDtrThenClosesIt) {
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  EXPECT_FALSE(Run().has_value());
  // The host keeps using this peer until the port is closed, so it has to outlive EndProgram.
  SilentPeer line;
  host_->SetPeer(&line);
  ASSERT_EQ(host_->line->SerialOpen(2, 2400), 0);
  // The port was opened straight on the host, so the session has to be told of it before the end
  // can close it.
  NotePortOpened();
  try {
    EndProgram();
  } catch (const SimHost::Exited&) {
  }
  std::vector<std::string> events;
  for (const SimHost::Event& e : host_->Events())
    if (e.what == "dtr 0" || e.what == "close" || e.what.rfind("exit", 0) == 0 || e.what == "cursor on")
      events.push_back(e.what);
  EXPECT_EQ(events, (std::vector<std::string>{"dtr 0", "close", "cursor on", "exit 0"}));
  EXPECT_FALSE(host_->SerialIsOpen());
  EXPECT_EQ(host_->CursorRow(), 1);
  EXPECT_EQ(host_->CursorCol(), 1);
  EXPECT_EQ(Log(), "VornHost log opened at 10:00:00 on 12-23-2026\r\nLog closed at 10:00:00\r\n\r\n");
}

TEST_F(LogTest, EndBeforeThePortWasOpenedLeavesItAlone) {
  // The missing protocol directory stops start-up before the modem steps, so no port event may
  // appear, yet the closing window is still shown.
  Config("PROTOCOLPATH C:\\NOPROT\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_TRUE(host_->EventsStartingWith("dtr").empty());
  EXPECT_TRUE(host_->EventsStartingWith("close").empty());
  EXPECT_TRUE(host_->EventsStartingWith("open").empty());
  EXPECT_TRUE(ClosingWindowShown());
}

}  // namespace
}  // namespace vorn
