// The activity log and the orderly end, through the programs' start-up.
#include "session/log.h"

#include "link/filelog.h"
#include "session/session_fixture.h"

namespace vorn {
namespace {

using namespace testing_session;

// A line with nothing on it.
class SilentPeer : public SerialPeer {
 public:
  void Receive(const std::string&, int64_t) override {}
  std::string Transmit(int64_t) override { return ""; }
  int64_t NextEventMicros(int64_t) override { return kNever; }
};

// Builds on the start-up fixture: each scene has directories for the log and for received files,
// plus a protocol program, so a test's own configuration decides how far start-up gets.
class LogTest : public StartupTest {
 protected:
  void Fresh() override {
    StartupTest::Fresh();
    Dir("LOGS");
    Dir("IN");
    // The file is empty, which is enough for the start-up checks in these tests to pass.
    File("PROT/HSLINK.EXE");
  }
  // One run of the start-up, started at the given time of day, and its end 5 s later.
  void RunAndEnd(Program program, int hour, int minute) {
    // Replaces the host and the program state but keeps the tree, so a second call finds the log
    // the first one left. It has to come before Config, because NewHost selects Program::kHost
    // again.
    NewHost();
    Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n", program);
    LocalTime start;
    start.year = 2026, start.month = 12, start.day = 23, start.hour = hour, start.minute = minute;
    // Must be set before Run, since the opening line takes its time and date from the host's
    // clock.
    host_->SetStartTime(start);
    EXPECT_FALSE(Run().has_value());
    host_->Spend(5 * kSecond);
    try {
      // EndProgram leaves by throwing SimHost::Exited, which is caught here so that the caller can
      // go on to read the log.
      EndProgram();
    } catch (const SimHost::Exited& e) {
      EXPECT_EQ(e.status, 0);
    }
  }
  // Reads the file straight from the temporary tree, so it also works while the program still has
  // the log open.
  std::string Log() const { return Contents("LOGS/Vorn.log"); }
};

TEST_F(LogTest, TwoRunsAppendToOneFile) {
  for (Program program : {Program::kHost, Program::kCall}) {
    Fresh();
    const std::string name = program == Program::kHost ? "VornHost" : "VornCall";
    RunAndEnd(program, 10, 0);
    const std::string first = name + " log opened at 10:00:00 on 12-23-2026\r\nLog closed at 10:00:05\r\n\r\n";
    EXPECT_EQ(Log(), first);
    // No Fresh in between, so the file must still begin with the first run's text. The 5 s from
    // 23:59:00 stay within the day, so no new date line is due.
    RunAndEnd(program, 23, 59);
    EXPECT_EQ(Log(), first + name + " log opened at 23:59:00 on 12-23-2026\r\nLog closed at 23:59:05\r\n\r\n");
  }
}

TEST_F(LogTest, SecondRunAppendsToWhatTheFileHolds) {
  // Here LOG ends in a backslash, unlike in the other tests, and must lead to the same file.
  Config("LOG C:\\LOGS\\\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  File("LOGS/Vorn.log", "earlier\r\n");
  EXPECT_FALSE(Run().has_value());
  EXPECT_TRUE(LogIsOpen());
  WriteLogLine("Data call answered at 10:00:00");
  // The log has not been closed yet, so this also shows that a line is in the file as soon as
  // WriteLogLine returns.
  EXPECT_EQ(Log(), "earlier\r\nVornHost log opened at 10:00:00 on 12-23-2026\r\nData call answered at 10:00:00\r\n");
}

// A log open past midnight: the first line of each new day has the date
// before it, once, whether this program writes it or the transfer program,
// which appends to the same log in a session that runs past midnight.
TEST_F(LogTest, EachNewDayIsDatedOnceBeforeItsFirstLine) {
  for (bool session_past_midnight : {false, true}) {
    SCOPED_TRACE(session_past_midnight);
    Fresh();
    NewHost();
    Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
    // The last field is microseconds: 23:59:58.37 plus 2 s gives 00:00:00.37 on the 24th.
    host_->SetStartTime({2026, 12, 23, 23, 59, 58, 370000});
    EXPECT_FALSE(Run().has_value());
    WriteLogLine("Data call answered at 23:59:59");
    host_->Spend(2 * kSecond);  // 00:00:00.37 and later
    if (session_past_midnight) {
      FileReport sent;
      sent.outgoing = true, sent.name = "A.TXT", sent.size = 5, sent.outcome = Outcome::kDone;
      LogFileEnd(sent);  // as the transfer program, under the environment handed to it
    }
    WriteLogLine("Voice call at 00:00:01");
    // Exactly one day on, at 00:00:00.37 on the 25th. The times inside the WriteLogLine texts are
    // plain text; the date lines follow the host's clock.
    host_->Spend(24LL * 3600 * kSecond);
    WriteLogLine("Voice call at 00:00:03");
    WriteLogLine("Voice call at 00:00:04");
    const std::string file_line = session_past_midnight ? "Sent A.TXT 5 bytes at 00:00:00\r\n" : "";
    EXPECT_EQ(Log(), "VornHost log opened at 23:59:58 on 12-23-2026\r\nData call answered at 23:59:59\r\n"
                     "Log continues on 12-24-2026\r\n" + file_line + "Voice call at 00:00:01\r\n"
                     "Log continues on 12-25-2026\r\nVoice call at 00:00:03\r\nVoice call at 00:00:04\r\n");
  }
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
  // Searches the whole tree, because without a LOG line there is no one directory in which a stray
  // log would be expected.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().filename(), "Vorn.log") << entry.path();
}

TEST_F(LogTest, ChecksAfterTheLogLeaveTheReasonAndTheClosingLine) {
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\NOPROT\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  // The fatal message waits for the key that the fixture sends at 10 s, hence 10:00:10 on both
  // last lines after a start at 10:00:00.
  EXPECT_EQ(Log(),
            "VornHost log opened at 10:00:00 on 12-23-2026\r\n"
            "Stopped: Can't find Protocol Directory C:\\NOPROT\\ (Check VornHost.CFG) at 10:00:10\r\n"
            "Log closed at 10:00:10\r\n\r\n");
}

TEST_F(LogTest, LogThatCannotBeOpened) {
  Dir("LOGS/Vorn.log");  // the directory passes its check, the file cannot be opened
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  // ExpectFatal also requires the unlisted rows from 8 to 16 to be blank, here row 10 among them.
  ExpectFatal({{8, "Can't open log file"}, {9, "C:\\LOGS\\Vorn.log"}, {11, "Aborting..."}});
  EXPECT_FALSE(LogIsOpen());
}

TEST_F(LogTest, FailedWriteLosesThatLineOnly) {
  Config("LOG C:\\LOGS\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\nUSERAMDRIVE N\r\n");
  EXPECT_FALSE(Run().has_value());
  // The counter holds the index of the next write, so adding 1 picks the one after it. If start-up
  // made n writes, "Voice call" is write n and "False alarm" is write n + 1, which fails. This
  // relies on each log line being a single write.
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
  SilentPeer line;
  host_->SetPeer(&line);
  ASSERT_EQ(host_->line->SerialOpen(2, 2400), 0);
  // The port was opened directly on the host's line, so the program state has to be told
  // separately before EndProgram runs.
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
  // The closing line has the time at which EndProgram was called, not that after the roughly two
  // seconds its closing window stands.
  EXPECT_EQ(Log(), "VornHost log opened at 10:00:00 on 12-23-2026\r\nLog closed at 10:00:00\r\n\r\n");
}

TEST_F(LogTest, EndBeforeThePortWasOpenedLeavesItAlone) {
  Config("PROTOCOLPATH C:\\NOPROT\r\n");
  // The failed protocol check ends the program inside Run, so no separate EndProgram call is
  // needed.
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_TRUE(host_->EventsStartingWith("dtr").empty());
  EXPECT_TRUE(host_->EventsStartingWith("close").empty());
  EXPECT_TRUE(host_->EventsStartingWith("open").empty());
  // Looks at the screen snapshot taken at 11 s, one second after the key that closes the fatal
  // message.
  EXPECT_TRUE(ClosingWindowShown());
}

}  // namespace
}  // namespace vorn
