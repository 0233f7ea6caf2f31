// Vorn Call from start to end on the simulated host: the real start-up, the
// schedule and the dial cycle, with our modem on the virtual phone line and
// a modem on the far side that answers, rings on, is busy or is not there.
#include "call/dialler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "call/vorncall.h"
#include "modem/modempeer.h"
#include "modem/scriptedcaller.h"
#include "platform/simhost.h"
#include "screen/screen.h"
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

constexpr char kOwnNumber[] = "5550199";
constexpr char kFarNumber[] = "5550100";
constexpr int64_t kMinute = Sec(60);
// One timer tick, in microseconds (1193182 / 65536 a second).
constexpr double kTickUs = 65536.0 * 1e6 / 1193182.0;

// A simulated host read for each status line the screen showed, in order:
// every wait shows the screen first, so no status that stood is missed. Only
// the status box in its own colours counts (not a window drawn over it).
class CallHost : public SimHost {
 public:
  using Shown = test::StatusShown;
  std::vector<Shown> Statuses() const { return test::StatusLinesShown(*this, StatusBoxIntact); }
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> out;
    for (const Shown& s : Statuses()) out.push_back(s.text);
    return out;
  }
  bool EverShowed(const std::string& text) const {
    for (const Shown& s : Statuses())
      if (s.text.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // The box in its own colours with its frame and labels, not a window or the
  // closing wipe drawn over it.
  static bool StatusBoxIntact(const ScreenPage& page) {
    return page.AttrAt(kStatusRow, kStatusCol) == MakeAttr(kBlack, kCyan) &&
           page.RowText(4, 7, 11) == "PORT:" && page.RowText(kStatusRow, 4, 4) == "\xBA" &&
           page.RowText(kStatusRow, 76, 76) == "\xBA";
  }
};

// Vorn Call in C:\BIN of a temporary tree, a send file, receive, protocol
// and log directories; our modem on 5550199, the far modem on 5550100, which
// answers on the second ring unless a test changes that. One scene per run.
class CallScene {
 public:
  CallScene() {
    run_.emplace();
    root_ = test::NewTempTree("dialler");
    EXPECT_FALSE(root_.empty());
    for (const char* dir : {"bin", "in", "log", "proto", "out"}) fs::create_directories(root_ + "/" + dir);
    std::ofstream(root_ + "/proto/HSLINK.EXE") << "stand-in";
    std::ofstream(root_ + "/out/A.TXT") << "hello";
    SetHost(&host);
    test::UseAsDriveC(host, root_);
    host.SetEnv("PATH", "");
    host.SetMemoryFileSystem(root_, false);
    host.SetExecutablePath(root_ + "/bin/vorncall");
    host.SetPeer(&peer);
    far.Send(0, "ATS0=2\r");
  }
  ~CallScene() {
    run_.reset();
    test::RemoveTree(root_);
  }

  // The configuration: the common lines, then extra.
  void Config(const std::string& extra) {
    std::ofstream(root_ + "/bin/VORNCALL.CFG")
        << "PORT 2\r\nBAUD  38400\r\nRECEIVEDIR C:\\IN\r\nPROTOCOLPATH C:\\PROTO\r\nLOG C:\\LOG\r\n"
           "SENDFILE C:\\OUT\\A.TXT\r\nNUMBER 555 0100\r\n"
        << extra;
  }
  // Runs the program to its end; its exit status.
  std::optional<int> Run() { return test::ExitStatusOf(VornCallMain); }

  std::vector<std::string> LogLines() const {
    std::ifstream in(root_ + "/log/Vorn.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> LogLinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // The log's lines from the first "Calling" line on, each time of day cut to "T".
  std::vector<std::string> CallLogUntimed() const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      if (out.empty() && line.rfind("Calling ", 0) != 0) continue;
      const size_t at = line.rfind(" at ");
      out.push_back(at != std::string::npos && line.size() == at + 12 ? line.substr(0, at) + " at T" : line);
    }
    return out;
  }
  // The times of the events that are exactly what.
  std::vector<int64_t> TimesOf(const std::string& what) const {
    std::vector<int64_t> out;
    for (const SimHost::Event& e : host.Events())
      if (e.what == what) out.push_back(e.at_us);
    return out;
  }
  // The events from the first that is exactly from on.
  std::vector<std::string> EventsFrom(const std::string& from) const {
    std::vector<std::string> out;
    for (const SimHost::Event& e : host.Events())
      if (!out.empty() || e.what == from) out.push_back(e.what);
    return out;
  }

  const std::string& Root() const { return root_; }

  CallHost host;
  PhoneLine line;
  VirtualModem& modem = line.AddModem(kOwnNumber);
  ModemPeer peer{modem};
  ScriptedCaller far{line, kFarNumber, kOwnNumber};

 private:
  std::string root_;
  std::optional<test::FreshRun> run_;
};

double Ticks(int64_t us) { return static_cast<double>(us) / kTickUs; }

const std::string kInitSent = "send AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\\r\\n";
const std::string kDialSent = "send ATDT5550100\\r\\n";
const std::string kHangUpSent = "send ATH0\\r\\n";
const std::string kCalling = "Calling 5550100 ...";
const std::string kWaiting = "Waiting to call...";

TEST(DiallerTexts, StatusTextsCarryTheirPadding) {
  EXPECT_EQ(CallingText("5551234"), "Calling 5551234 ..." + std::string(20, ' '));
  EXPECT_EQ(FailureText(1), "First failure - pausing for 2 minutes     ");
  EXPECT_EQ(FailureText(3), "Third failure - pausing for 2 minutes     ");
  EXPECT_EQ(FailureText(9), "Ninth failure - pausing for 2 minutes     ");
}

TEST(Dialler, NowCallsAtOnceConnectsRunsOneSessionAndEnds) {
  CallScene s;
  s.Config("SENDTIME now\r\nALARM Y\r\n");
  std::vector<std::string> run_args;
  int64_t run_at = -1;
  std::string log_for_child;
  s.host.SetEnv(kLogPathVariable, "/somewhere/else.log");  // inherited: not passed on
  s.host.SetRunner([&](const std::string&, const std::vector<std::string>& args) {
    run_args = args;
    run_at = s.host.NowMicros();
    TheProcesses().GetEnv(kLogPathVariable, &log_for_child);
    s.host.Spend(Sec(30));
    return RunResult{0, "", 0};
  });
  ASSERT_EQ(s.Run(), 0);

  // The log: the three lines of the call in order, between the opening and the closing.
  const std::vector<std::string> log = s.LogLines();
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "VornCall log opened at 10:00:00 on 12-23-2026");
  EXPECT_EQ(log[1], "Calling 5550100 at 10:00:00");
  EXPECT_EQ(log[2].substr(0, 19), "Connected at 10:00:");
  EXPECT_EQ(log[3], "Sending C:\\OUT\\A.TXT via HSLink");
  EXPECT_EQ(log[4].substr(0, 14), "Log closed at ");
  EXPECT_EQ(log[5], "");
  // The transfer program was told where the open log lies; once it is closed, nowhere.
  EXPECT_EQ(fs::path(log_for_child), fs::path(s.Root()) / "log" / "Vorn.log");
  std::string after;
  EXPECT_FALSE(TheProcesses().GetEnv(kLogPathVariable, &after)) << after;

  // NOW: no message, no wait and no flush before the dial command.
  EXPECT_FALSE(s.host.EverShowed(kWaiting));
  const std::vector<std::string> after_init = s.EventsFrom(kInitSent);
  const auto dial = std::find(after_init.begin(), after_init.end(), kDialSent);
  ASSERT_NE(dial, after_init.end());
  EXPECT_EQ(std::find(after_init.begin(), dial, "flush"), dial);

  // Only ATDT and, after the session, ATH0 go to the modem.
  EXPECT_EQ(s.host.EventsStartingWith("send "), (std::vector<std::string>{kInitSent, kDialSent, kHangUpSent}));
  ASSERT_GE(run_at, 0);
  ASSERT_FALSE(run_args.empty());
  EXPECT_EQ(run_args.back(), "C:\\OUT\\A.TXT");
  // The hang-up after the session: DTR low for a second, then up again with
  // ATH0; the end drops it again and holds it a second before the port closes.
  const std::vector<int64_t> dtr_down = s.TimesOf("dtr 0");
  ASSERT_EQ(dtr_down.size(), 2u);
  const int64_t hang_up = s.TimesOf(kHangUpSent)[0];
  EXPECT_GT(dtr_down[0], run_at);
  EXPECT_GE(hang_up - dtr_down[0], Sec(1));
  EXPECT_EQ(s.TimesOf("dtr 1").back(), hang_up);
  EXPECT_GE(s.TimesOf("close").back() - dtr_down[1], Sec(1));
  // The alarm: three sweeps of the modem start-up, then the one on connecting.
  EXPECT_EQ(s.host.Sweeps().size(), 4u);
  EXPECT_EQ(s.host.Sweeps().back(), std::make_pair(7500, 500));

  // The status line kept the "Calling" text through the session, then was
  // cleared; the end began 36 ticks later.
  ASSERT_GE(s.host.Statuses().size(), 2u);
  const CallHost::Shown cleared = s.host.Statuses().back();
  EXPECT_EQ(cleared.text, "");
  EXPECT_GE(cleared.at_us, run_at);
  std::string before_session;
  for (const CallHost::Shown& shown : s.host.Statuses())
    if (shown.at_us <= run_at) before_session = shown.text;
  EXPECT_EQ(before_session, kCalling);
  EXPECT_NEAR(Ticks(dtr_down[1] - cleared.at_us), 35.5, 0.5);
  EXPECT_FALSE(s.modem.Dtr());
}

TEST(Dialler, AFailedTransferIsLoggedAndTheRunEndsWithStatusOne) {
  CallScene s;
  s.Config("SENDTIME NOW\r\n");
  s.host.SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, 600000});
  // The transfer program gives up at once.
  s.host.SetRunner([](const std::string&, const std::vector<std::string>&) { return RunResult{0, "", 4}; });
  ASSERT_EQ(s.Run(), kExitFailure);

  const std::vector<std::string> log = s.LogLines();
  ASSERT_EQ(log.size(), 7u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[3], "Sending C:\\OUT\\A.TXT via HSLink");
  EXPECT_EQ(log[4], "Transfer failed with status 4 at " + log[2].substr(13));  // no time passed in it
  EXPECT_EQ(log[5].substr(0, 14), "Log closed at ");
  // Hung up all the same.
  EXPECT_EQ(s.TimesOf(kHangUpSent).size(), 1u);
  EXPECT_EQ(s.modem.CurrentMode(), VirtualModem::Mode::kCommand);
}

TEST(Dialler, AWildcardThatMatchesNothingIsSentAsItIsAndANameThatNamesNoFileStops) {
  struct Case {
    const char* sendfile;
    std::optional<int> status;
  };
  for (const Case& c : {Case{"C:\\OUTBOX\\*.*", 0}, Case{"C:\\OUTBOX\\*.ZIP", 0},
                        Case{"C:\\OUTBOX\\REPORT.ZIP", kExitFailure}}) {
    CallScene s;
    fs::create_directories(s.Root() + "/outbox");  // empty until files are dropped into it
    s.Config(std::string("SENDFILE ") + c.sendfile + "\r\nSENDTIME now\r\n");
    std::vector<std::string> run_args;
    s.host.SetRunner([&](const std::string&, const std::vector<std::string>& args) {
      run_args = args;
      return RunResult{0, "", 0};
    });
    EXPECT_EQ(s.Run(), c.status) << c.sendfile;
    if (c.status == 0) {
      ASSERT_FALSE(run_args.empty()) << c.sendfile;
      EXPECT_EQ(run_args.back(), c.sendfile);
    } else {
      EXPECT_TRUE(run_args.empty());
      EXPECT_EQ(s.LogLinesStartingWith("Stopped: Invalid file name in configuration file. " + std::string(c.sendfile)).size(), 1u)
          << ::testing::PrintToString(s.LogLines());
    }
  }
}

TEST(Dialler, StartTimeIsAWholeMinuteReachedByTheClock) {
  struct Case {
    LocalTime start;
    const char* send_time;
    const char* calling_at;  // the time of the "Calling" log line
  };
  const Case cases[] = {
      {{2026, 12, 23, 10, 0, 0, 0}, "10:02", "10:02:00"},
      {{2026, 12, 23, 9, 29, 50, 0}, "9:30", "09:30:00"},  // made 09:30
      {{2026, 12, 23, 21, 29, 0, 0}, "21:30", "21:30:00"},
      {{2026, 12, 23, 10, 30, 40, 0}, "10:30", "10:30:42"},  // within it: after the start-up and 27 ticks
      {{2026, 12, 23, 10, 0, 0, 0}, "09:59", "09:59:00"},    // gone today: tomorrow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send_time);
    CallScene s;
    s.host.SetStartTime(c.start);
    s.Config(std::string("SENDTIME ") + c.send_time + "\r\n");
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.LogLinesStartingWith("Calling "),
              std::vector<std::string>{std::string("Calling 5550100 at ") + c.calling_at});
    EXPECT_TRUE(s.host.EverShowed(kWaiting));
    // The 27 ticks (after the 9 of the modem start-up) and the flush came before the dial command.
    const std::vector<int64_t> flush = s.TimesOf("flush"), dial = s.TimesOf(kDialSent);
    ASSERT_FALSE(flush.empty());
    ASSERT_EQ(dial.size(), 1u);
    EXPECT_LE(flush[0], dial[0]);
    EXPECT_NEAR(Ticks(flush[0] - s.TimesOf(kInitSent)[0]), 36, 1.5);
  }
}

TEST(Dialler, ACallThatCanNeverBeMadeIsRefusedAtStartUp) {
  const std::string kBadTime = "SENDTIME must be NOW or a time of day from 00:00 to 23:59, as SENDTIME 21:30, not ";
  struct Case {
    const char* config;
    std::string refusal;  // the message said; empty: the call is made
  };
  const Case cases[] = {
      {"", kBadTime + "\"\" (Check VornCall.CFG) Aborting..."},  // no start time: waited for for ever
      {"SENDTIME 930\r\n", kBadTime + "\"E 930\" (Check VornCall.CFG) Aborting..."},
      {"SENDTIME 25:00\r\n", kBadTime + "\"25:00\" (Check VornCall.CFG) Aborting..."},
      {"SENDTIME 2:30am\r\n", kBadTime + "\":30AM\" (Check VornCall.CFG) Aborting..."},
      {"SENDTIME 12:60\r\n", kBadTime + "\"12:60\" (Check VornCall.CFG) Aborting..."},
      {"SENDTIME NOW\r\nNUMBER\r\n",
       "There is no number to call: give it with NUMBER in VornCall.CFG, or with /P on the command line. Aborting..."},
      {"SENDTIME 00:00\r\n", ""},
      {"SENDTIME 23:59\r\n", ""},
      {"SENDTIME 9:30\r\n", ""},
      {"SENDTIME E NOW\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    CallScene s;
    s.Config(c.config);
    s.host.AddKey(Sec(5), 'x');  // the key the window waits for
    s.host.SetTimeLimit(Sec(48 * 3600));
    const std::optional<int> status = s.Run();
    if (c.refusal.empty()) {
      EXPECT_EQ(s.TimesOf(kDialSent).size(), 1u);
      continue;
    }
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(s.host.EventsStartingWith("notice "), std::vector<std::string>{"notice " + c.refusal});
    EXPECT_TRUE(s.host.EventsStartingWith("send ").empty());  // before the modem
    const std::vector<std::string> stopped = s.LogLinesStartingWith("Stopped: ");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].substr(0, 20), ("Stopped: " + c.refusal).substr(0, 20));
  }
}

// The status texts from the first "Calling" on, the same text in a row shown once.
std::vector<std::string> StatusesFromFirstCall(const CallHost& host) {
  std::vector<std::string> all = host.StatusTexts();
  auto first = std::find(all.begin(), all.end(), kCalling);
  return std::vector<std::string>(first, all.end());
}

TEST(Dialler, BusyFailsAtOnceAndTheSecondAttemptFollowsThePause) {
  CallScene s;
  // A start time in the current minute: waited for only before the first attempt.
  s.Config("SENDTIME 10:00\r\n");
  // The far line is in use for the first half minute.
  s.far.Send(Sec(0.1), "ATH1\r");
  s.far.Send(Sec(30), "ATH0\r");
  ASSERT_EQ(s.Run(), 0);

  EXPECT_EQ(StatusesFromFirstCall(s.host),
            (std::vector<std::string>{kCalling, "First failure - pausing for 2 minutes", kCalling, ""}));
  EXPECT_EQ(s.host.EventsStartingWith("send "),
            (std::vector<std::string>{kInitSent, kDialSent, kHangUpSent, kDialSent, kHangUpSent}));
  const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
  ASSERT_EQ(dial.size(), 2u);
  EXPECT_LT(hang[0] - dial[0], Sec(1.5));  // BUSY comes a second after the dial command
  // 2160 ticks of pause and the schedule's 27 ticks and flush, but no start time.
  EXPECT_NEAR(Ticks(dial[1] - hang[0]), 2160 + 27, 1.5);
  // The log says how the first attempt ended, after its "Calling" line.
  EXPECT_EQ(s.CallLogUntimed(),
            (std::vector<std::string>{"Calling 5550100 at T", "Busy at T", "Calling 5550100 at T", "Connected at T",
                                      "Sending C:\\OUT\\A.TXT via HSLink", "Log closed at T", ""}));
}

// The pause is one wait to its end that wakes only for the clock's next
// change, once a second, though the modem's reply to the hang-up waits unread
// all the while; with a keyboard and without, from a fraction of a second.
TEST(Dialler, ThePauseWakesOnlyForTheClockOnceASecond) {
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "keyboard" : "headless");
    CallScene s;
    s.host.SetKeyboard(keyboard);
    s.host.SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, 370000});
    s.Config("SENDTIME NOW\r\n");
    s.far.Send(Sec(0.1), "ATH1\r");
    s.far.Send(Sec(30), "ATH0\r");
    ASSERT_EQ(s.Run(), 0);
    const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
    ASSERT_EQ(dial.size(), 2u);
    // The pause proper: from the end of the hang-up to the schedule's settling.
    const int64_t from = hang[0] + Sec(2), to = dial[1] - Sec(2);
    const auto wakes = std::count_if(s.host.Wakes().begin(), s.host.Wakes().end(),
                                     [&](int64_t at) { return at >= from && at < to; });
    const double seconds = static_cast<double>(to - from) / Sec(1);
    EXPECT_GT(seconds, 110);
    EXPECT_LE(wakes, seconds + 1);
    EXPECT_GE(wakes, seconds - 1);
  }
}

TEST(Dialler, AModemThatGoesAwayEndsTheRunInsteadOfCountingFailures) {
  CallScene s;
  s.Config("SENDTIME NOW\r\n");
  s.line.MarkBusy(kFarNumber);
  s.host.SetKeyboard(false);
  s.host.VanishAt(Sec(60));  // during the pause after the first failure
  ASSERT_EQ(s.Run(), kExitFailure);
  EXPECT_EQ(s.TimesOf(kDialSent).size(), 1u);
  EXPECT_EQ(s.LogLinesStartingWith("The modem on COM2 went away at ").size(), 1u);
  EXPECT_LT(s.TimesOf("dtr 0").back(), Sec(200));  // the next dial found it gone
}

TEST(Dialler, NoDialToneFailsAtOnce) {
  CallScene s;
  s.Config("SENDTIME NOW\r\n");
  s.line.MarkNoDialTone(kOwnNumber);
  s.host.AddKey(Sec(30), kKeyEscape);
  ASSERT_EQ(s.Run(), 0);
  const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
  ASSERT_EQ(dial.size(), 1u);
  ASSERT_EQ(hang.size(), 1u);
  EXPECT_LT(hang[0] - dial[0], Sec(1.5));
  EXPECT_NE(TheSessionState().modem.ResponseText.find("NO DIALTONE"), std::string::npos);
  EXPECT_EQ(StatusesFromFirstCall(s.host),
            (std::vector<std::string>{kCalling, "First failure - pausing for 2 minutes"}));
  EXPECT_EQ(s.CallLogUntimed(),
            (std::vector<std::string>{"Calling 5550100 at T", "No dial tone at T", "Log closed at T", ""}));
}

// A far modem that lets the line ring: each attempt ends by TIMEOUT.
struct Unanswered {
  CallScene s;
  std::vector<int64_t> no_carrier_at;  // when our modem reported NO CARRIER
  std::optional<int> status;
  Unanswered() {
    s.Config("SENDTIME NOW\r\n");
    s.far.Send(0, "ATS0=0\r");
    s.line.SetLogger([this](int64_t at, const std::string& number, const std::string& what) {
      if (number == kOwnNumber && what == "> NO CARRIER") no_carrier_at.push_back(at);
    });
    status = s.Run();
  }
};

TEST(Dialler, NoCarrierAfter55SecondsIsCollectedAndTheAttemptFailsAt60) {
  Unanswered u;
  const std::vector<int64_t> dial = u.s.TimesOf(kDialSent), hang = u.s.TimesOf(kHangUpSent);
  ASSERT_FALSE(dial.empty());
  ASSERT_FALSE(hang.empty());
  ASSERT_FALSE(u.no_carrier_at.empty());
  EXPECT_NEAR(static_cast<double>(u.no_carrier_at[0] - dial[0]), Sec(56), Sec(1));  // dialling, then S7=55
  // The wait began DELAY (9) ticks after the command and lasted more than 60 seconds.
  EXPECT_GT(hang[0] - dial[0], Sec(60) + static_cast<int64_t>(8 * kTickUs));
  EXPECT_LT(hang[0] - dial[0], Sec(60) + static_cast<int64_t>(10 * kTickUs));
}

TEST(Dialler, TheTenthFailureEndsTheRunAtOnceAfterAboutHalfAnHour) {
  Unanswered u;
  CallScene& s = u.s;
  ASSERT_EQ(u.status, kExitFailure);  // giving up is a failure
  const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
  ASSERT_EQ(dial.size(), 10u);
  ASSERT_EQ(hang.size(), 10u);
  // Each attempt's "Calling" line, then how it ended; after the tenth, the
  // giving up, which is also said on standard error.
  std::vector<std::string> log;
  for (int i = 0; i < 10; ++i) {
    log.push_back("Calling 5550100 at T");
    log.push_back("No connection at T");
  }
  for (const char* end : {"Gave up after 10 calls at T", "Log closed at T", ""}) log.push_back(end);
  EXPECT_EQ(s.CallLogUntimed(), log);
  const std::vector<std::string> gave_up = s.LogLinesStartingWith("Gave up after 10 calls at ");
  ASSERT_EQ(gave_up.size(), 1u);
  EXPECT_EQ(s.host.EventsStartingWith("notice "), std::vector<std::string>{"notice " + gave_up[0]});
  // Ten waits of 60 seconds and nine pauses of about two minutes.
  EXPECT_GT(hang[9] - dial[0], 27 * kMinute);
  EXPECT_LT(hang[9] - dial[0], 30 * kMinute);
  // First to ninth failure each shown once; after the tenth ATH0 the end comes at once.
  std::vector<std::string> expected;
  for (const char* word : {"First", "Second", "Third", "Fourth", "Fifth", "Sixth", "Seventh", "Eighth", "Ninth"}) {
    expected.push_back(kCalling);
    expected.push_back(std::string(word) + " failure - pausing for 2 minutes");
  }
  expected.push_back(kCalling);
  EXPECT_EQ(StatusesFromFirstCall(s.host), expected);
  EXPECT_EQ(s.TimesOf("dtr 0"), std::vector<int64_t>{hang[9]});
}

TEST(Dialler, EscapeOrASignalEndsEachOfTheThreeWaits) {
  struct Case {
    const char* wait;
    const char* send_time;
    bool far_busy;
    int64_t esc_at;
    std::vector<std::string> sent;
    std::vector<std::string> end;  // the events from ESC on
    int signal = 0;                // sent instead of ESC
  };
  const std::vector<std::string> kEnd = {"dtr 0", "close", "cursor on", "exit 0"};
  const Case cases[] = {
      // The schedule closes the port first.
      {"schedule", "11:00", false, Sec(30), {kInitSent}, {"close", "dtr 0", "close", "cursor on", "exit 0"}},
      // No hang-up command: dropping DTR hangs the modem up.
      {"connection", "NOW", false, Sec(20), {kInitSent, kDialSent}, kEnd},
      {"pause", "NOW", true, Sec(60), {kInitSent, kDialSent, kHangUpSent}, kEnd},
      // A terminating signal ends every wait in order too.
      {"signal in the schedule", "11:00", false, Sec(30), {kInitSent}, kEnd, SIGTERM},
      {"signal in the pause", "NOW", true, Sec(60), {kInitSent, kDialSent, kHangUpSent}, kEnd, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    CallScene s;
    s.Config(std::string("SENDTIME ") + c.send_time + "\r\n");
    s.far.Send(0, "ATS0=0\r");
    if (c.far_busy) s.line.MarkBusy(kFarNumber);
    if (c.signal != 0) s.host.AddSignal(c.esc_at, c.signal);
    else s.host.AddKey(c.esc_at, kKeyEscape);
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.host.EventsStartingWith("send "), c.sent);
    EXPECT_EQ(s.LogLinesStartingWith("Log closed at ").size(), 1u);
    EXPECT_EQ(s.EventsFrom(c.end[0]), c.end);
    // Noticed within a tick.
    const int64_t ended = s.TimesOf(c.end[0])[0];
    EXPECT_GE(ended, c.esc_at);
    EXPECT_LE(ended, c.esc_at + static_cast<int64_t>(kTickUs));
    EXPECT_FALSE(s.modem.Dtr());
  }
}

TEST(Dialler, NumberGivenWithPIsDialledLikeAConfiguredOne) {
  CallScene s;
  s.Config("SENDTIME 10:01\r\n");  // still waited for
  ScriptedCaller other(s.line, "5551234", kOwnNumber);
  other.Send(0, "ATS0=2\r");
  s.host.SetArguments({"/P", "555", "1234"});
  s.host.SnapshotAt(Sec(30));
  ASSERT_EQ(s.Run(), 0);
  EXPECT_EQ(s.host.EventsStartingWith("send ATDT"), std::vector<std::string>{"send ATDT5551234\\r\\n"});
  EXPECT_EQ(s.LogLinesStartingWith("Calling "), std::vector<std::string>{"Calling 5551234 at 10:01:00"});
  EXPECT_EQ(s.LogLinesStartingWith("Connected at ").size(), 1u);
  EXPECT_TRUE(s.host.EverShowed("Calling 5551234 ..."));
  ASSERT_EQ(s.host.Snapshots().size(), 1u);
  std::string number;
  for (int col = 57; col < 64; ++col) number += s.host.Snapshots()[0][((4 - 1) * kScreenCols + col - 1) * 2];
  EXPECT_EQ(number, "5551234");
}

// --- RINGONCE Y: each attempt lets the far end ring once, hangs up and calls back.

const std::string kLettingItRing = "Letting it ring once...";
const std::string kCallingBack = "Calling back in 15 seconds...";
const std::string kFirstFailure = "First failure - pausing for 2 minutes";
// Our modem without RINGING (X2 knows no busy tone, which these tests do not need).
const std::string kInitWithoutRinging = "INIT AT E1Q0V1X2L3M1&C1&D2 S7=55 S11=60 S0=0\r\n";

// Vorn Call with RINGONCE Y, started at a fraction of a second, and a far side
// that keeps the ring-back convention as Vorn Host does: a ring more than 8
// seconds after the first, within the minute, is answered after DELAY ticks;
// the rings of one call 6 seconds apart are not. The far rings are noted.
struct RingOnceScene {
  CallScene s;
  std::vector<int64_t> far_rings;
  int64_t first_ring = -1;
  explicit RingOnceScene(const std::string& extra, bool far_answers = true) {
    s.host.SetStartTime({2026, 12, 23, 10, 0, 0, 370000});
    s.Config("SENDTIME NOW\r\nRINGONCE Y\r\n" + extra);
    s.far.Send(0, "ATS0=0\r");
    s.line.SetLogger([this](int64_t at, const std::string& number, const std::string& what) {
      if (number == kFarNumber && what.rfind("ring ", 0) == 0) OnFarRing(at);
    });
    answers = far_answers;
  }
  void OnFarRing(int64_t at) {
    far_rings.push_back(at);
    if (first_ring < 0 || at - first_ring > Sec(60)) {
      first_ring = at;
      return;
    }
    if (answers && at - first_ring > Sec(8)) s.far.Send(at + static_cast<int64_t>(9 * kTickUs), "ATA\r");
  }
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& e : s.host.EventsStartingWith("send AT"))
      if (e.rfind("send AT ", 0) != 0) out.push_back(e);  // not INIT
    return out;
  }
  bool answers = true;
};

TEST(RingOnce, RingingEndsTheFirstCallAndTheCallBackIsAnswered) {
  RingOnceScene r("");
  ASSERT_EQ(r.s.Run(), 0);
  CallScene& s = r.s;
  EXPECT_EQ(StatusesFromFirstCall(s.host),
            (std::vector<std::string>{kCalling, kLettingItRing, kCallingBack, kCalling, ""}));
  EXPECT_EQ(r.Sent(), (std::vector<std::string>{kDialSent, kHangUpSent, kDialSent, kHangUpSent}));
  const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
  ASSERT_EQ(dial.size(), 2u);
  // Hung up as the RINGING of the first ring came in, a second after the dial command.
  EXPECT_NEAR(static_cast<double>(hang[0] - dial[0]), Sec(1), Sec(0.01));
  EXPECT_NEAR(static_cast<double>(dial[1] - hang[0]), Sec(15), Sec(0.01));
  // The far end rang once, then once more on the call back, and answered that.
  ASSERT_EQ(r.far_rings.size(), 2u);
  EXPECT_NEAR(static_cast<double>(r.far_rings[0] - dial[0]), Sec(1), Sec(0.01));
  EXPECT_GT(r.far_rings[1] - r.far_rings[0], Sec(8));
  EXPECT_LT(r.far_rings[1] - r.far_rings[0], Sec(60));
  EXPECT_GT(s.far.ConnectedAt(), dial[1]);
  const std::vector<std::string> log = s.LogLines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5),
            (std::vector<std::string>{"Calling 5550100 at 10:00:01", "Rang once at 10:00:02",
                                      "Calling 5550100 at 10:00:17", "Connected at 10:00:21"}));
}

TEST(RingOnce, WithoutRingingTheFirstCallEndsRingTimeAfterTheDialCommand) {
  const struct {
    const char* ring_time;
    double seconds;
  } cases[] = {{"", 5}, {"RINGTIME 3\r\n", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    RingOnceScene r(kInitWithoutRinging + c.ring_time);
    ASSERT_EQ(r.s.Run(), 0);
    CallScene& s = r.s;
    const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
    ASSERT_EQ(dial.size(), 2u);
    EXPECT_NEAR(static_cast<double>(hang[0] - dial[0]), Sec(c.seconds), Sec(0.01));
    EXPECT_EQ(TheSessionState().modem.ResponseText.find("RINGING"), std::string::npos);
    EXPECT_NEAR(static_cast<double>(dial[1] - hang[0]), Sec(15), Sec(0.01));
    // One ring in the first call, at a second; the call back answered.
    ASSERT_EQ(r.far_rings.size(), 2u);
    EXPECT_LT(r.far_rings[0], hang[0]);
    EXPECT_GT(r.far_rings[1], dial[1]);
    EXPECT_EQ(s.LogLinesStartingWith("Connected at ").size(), 1u);
    EXPECT_EQ(StatusesFromFirstCall(s.host),
              (std::vector<std::string>{kCalling, kLettingItRing, kCallingBack, kCalling, ""}));
  }
}

TEST(RingOnce, AFirstCallThatDoesNotRingFailsTheAttempt) {
  const struct {
    const char* what;
    std::function<void(CallScene&)> set_up;
    const char* number;
    const char* logged;  // how the attempt ended
  } cases[] = {
      {"busy", [](CallScene& s) { s.line.MarkBusy(kFarNumber); }, "555 0100", "Busy at T"},
      {"no dial tone", [](CallScene& s) { s.line.MarkNoDialTone(kOwnNumber); }, "555 0100", "No dial tone at T"},
      {"a dial command the modem refuses", [](CallScene&) {}, "555 0100x", "No connection at T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RingOnceScene r(std::string("NUMBER ") + c.number + "\r\n");
    c.set_up(r.s);
    r.s.host.AddKey(Sec(30), kKeyEscape);  // in the pause
    ASSERT_EQ(r.s.Run(), 0);
    CallScene& s = r.s;
    const std::vector<std::string> sent = r.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], kHangUpSent);
    const std::vector<int64_t> dial = s.TimesOf(sent[0]), hang = s.TimesOf(kHangUpSent);
    ASSERT_EQ(dial.size(), 1u);
    EXPECT_LT(hang[0] - dial[0], Sec(1.5));  // at once, not after TIMEOUT
    EXPECT_TRUE(r.far_rings.empty());
    EXPECT_TRUE(s.LogLinesStartingWith("Rang once at ").empty());
    const std::vector<std::string> log = s.CallLogUntimed();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], c.logged);
    EXPECT_FALSE(s.host.EverShowed(kCallingBack));
    EXPECT_EQ(s.host.Statuses().back().text, kFirstFailure);
  }
}

// A number on another machine that refuses our line's key before it rings there.
class Refuser : public Station {
 public:
  using Station::Station;

 protected:
  bool RelaysRings() const override { return true; }
  void RingStarts(int64_t now_us) override { Line().Refuse(*this, now_us); }
};

// A call refused (a virtual line with another secret) is refused at every
// attempt: the run ends at once with its line, not after ten attempts as
// calls nobody answers.
TEST(Dialler, ARefusedCallEndsTheRunAtOnceWithItsReason) {
  for (const char* extra : {"", "RINGONCE Y\r\n"}) {
    SCOPED_TRACE(extra);
    CallScene s;
    s.line.AddStation<Refuser>("5550111");
    s.Config(std::string("SENDTIME NOW\r\nNUMBER 5550111\r\n") + extra);
    ASSERT_EQ(s.Run(), kExitFailure);
    const std::vector<std::string> log = s.CallLogUntimed();
    ASSERT_GE(log.size(), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "Calling 5550111 at T");
    EXPECT_EQ(log[1], "Call refused by the other end (check the line's secret) at T");
    EXPECT_EQ(s.LogLinesStartingWith("Calling ").size(), 1u);
    EXPECT_EQ(s.host.EventsStartingWith("notice Call refused").size(), 1u);
    const std::vector<int64_t> dial = s.TimesOf("send ATDT5550111\\r\\n"), hang = s.TimesOf(kHangUpSent);
    ASSERT_EQ(dial.size(), 1u);
    ASSERT_EQ(hang.size(), 1u);
    EXPECT_LT(hang[0] - dial[0], Sec(1.5));
  }
}

TEST(RingOnce, AFarEndThatAnswersTheFirstCallAtOnceIsAConnection) {
  RingOnceScene r(kInitWithoutRinging);
  r.s.far.Send(0, "ATS0=1\r");  // answers at its first ring, before the five seconds are up
  ASSERT_EQ(r.s.Run(), 0);
  EXPECT_EQ(r.Sent(), (std::vector<std::string>{kDialSent, kHangUpSent}));  // the hang-up after the session
  EXPECT_EQ(r.s.LogLinesStartingWith("Connected at ").size(), 1u);
  EXPECT_TRUE(r.s.LogLinesStartingWith("Rang once at ").empty());
}

TEST(RingOnce, ACallBackNeverAnsweredFailsTheAttemptAndThePauseFollows) {
  RingOnceScene r("TIMEOUT 20\r\n", /*far_answers=*/false);
  r.s.host.AddKey(Sec(165), kKeyEscape);  // in the second attempt's call back wait
  ASSERT_EQ(r.s.Run(), 0);
  CallScene& s = r.s;
  EXPECT_EQ(r.Sent(), (std::vector<std::string>{kDialSent, kHangUpSent, kDialSent, kHangUpSent, kDialSent,
                                                kHangUpSent}));
  const std::vector<int64_t> dial = s.TimesOf(kDialSent), hang = s.TimesOf(kHangUpSent);
  ASSERT_EQ(dial.size(), 3u);
  // The call back rang until TIMEOUT (after DELAY ticks), then the pause and the next ring-once call.
  EXPECT_NEAR(static_cast<double>(hang[1] - dial[1]), Sec(20) + 9 * kTickUs, kTickUs);
  EXPECT_NEAR(Ticks(dial[2] - hang[1]), 2160 + 27, 1.5);
  EXPECT_NEAR(static_cast<double>(hang[2] - dial[2]), Sec(1), Sec(0.01));
  EXPECT_EQ(StatusesFromFirstCall(s.host),
            (std::vector<std::string>{kCalling, kLettingItRing, kCallingBack, kCalling, kFirstFailure, kCalling,
                                      kLettingItRing, kCallingBack}));
  EXPECT_EQ(s.LogLinesStartingWith("Rang once at ").size(), 2u);
  EXPECT_EQ(s.LogLinesStartingWith("Calling ").size(), 3u);
  EXPECT_EQ(s.LogLinesStartingWith("No connection at ").size(), 1u);  // the call back
  EXPECT_TRUE(s.LogLinesStartingWith("Connected at ").empty());
}

TEST(RingOnce, EscapeOrASignalEndsEachOfTheNewWaits) {
  const struct {
    const char* wait;
    const char* extra;
    int64_t at;
    int signal;  // sent instead of ESC
    size_t sent;  // commands after INIT before the end
  } cases[] = {
      {"the first call's ring", kInitWithoutRinging.c_str(), Sec(2), 0, 1},
      {"the call back wait", "", Sec(8), 0, 2},
      {"a signal in the call back wait", "", Sec(8), SIGTERM, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    RingOnceScene r(c.extra);
    r.s.host.AddKey(Sec(1.2), 'x');  // other keys are dropped
    if (c.signal != 0) r.s.host.AddSignal(c.at, c.signal);
    else r.s.host.AddKey(c.at, kKeyEscape);
    ASSERT_EQ(r.s.Run(), 0);
    CallScene& s = r.s;
    EXPECT_EQ(r.Sent().size(), c.sent);
    EXPECT_EQ(s.EventsFrom("dtr 0"), (std::vector<std::string>{"dtr 0", "close", "cursor on", "exit 0"}));
    const int64_t ended = s.TimesOf("dtr 0")[0];
    EXPECT_GE(ended, c.at);
    EXPECT_LE(ended, c.at + static_cast<int64_t>(kTickUs));
    EXPECT_EQ(s.LogLinesStartingWith("Log closed at ").size(), 1u);
  }
}

}  // namespace
}  // namespace vorn
