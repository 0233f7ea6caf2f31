// The line monitor on the simulated host, through the real MonitorLine, with
// the virtual modem on a virtual phone line and scripted parties calling it.
// Each story checks the status line as it changed, the counters on screen,
// what went to the modem and the log.
#include "host/monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/vornhost.h"
#include "modem/modempeer.h"
#include "modem/scriptedcaller.h"
#include "platform/simhost.h"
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

constexpr char kHostNumber[] = "5550100";
constexpr char kCallerNumber[] = "5550199";
constexpr char kVoiceNumber[] = "5550123";
// Callers start here, when the start-up is long over.
constexpr int64_t kCallAt = Sec(10);
// The timer tick, for pauses counted in ticks.
constexpr double kTickSeconds = 65536.0 / 1193182.0;

// A line that rings every 5 seconds (1 s on, 4 s off), so a voice call's
// second ring comes well inside the 4-second voice test.
LineConfig FiveSecondCadence() {
  LineConfig config;
  config.ring_on_us = Sec(1);
  config.ring_off_us = Sec(4);
  return config;
}

// The simulated host, read for the status line as the world saw it: at every
// wait and at every call to the modem, the speaker or the transfer program.
class MonitorHost : public SimHost {
 public:
  using Status = test::StatusShown;
  // Each status line that stood while the status screen did, in order.
  std::vector<Status> Statuses() const {
    bool ending = false;
    return test::StatusLinesShown(*this, [&](const ScreenPage& page) { return StatusScreen(page, &ending); }, true);
  }
  // The status screen as it was last seen whole (the end wipes it).
  std::string LastRowText(int row, int from_col, int to_col) const {
    std::string text;
    ForEachStatusScreen([&](int64_t, const ScreenPage& page) { text = page.RowText(row, from_col, to_col); });
    return text;
  }

 private:
  // Only the status screen as the program drew it counts: not the windows of
  // the after-session redraw, nor the closing window and the wipe.
  static bool StatusBoxShown(const ScreenPage& page) {
    return page.RowText(3, 4, 4) == "\xD6" && page.RowText(3, 76, 76) == "\xB7" &&
           page.RowText(7, 4, 4) == "\xD3" && page.RowText(7, 76, 76) == "\xBD" &&
           page.RowText(4, 7, 11) == "PORT:" &&
           page.RowText(kVoiceCallsRow, 52, 70) == "\xBA  Voice Calls    -" &&
           page.RowText(kAbortedCallsRow, 52, 70) == "\xBA  Aborted Calls  -" &&
           page.AttrAt(kStatusRow, kStatusCol) == kBlackOnCyan;
  }
  // A screen shown with the status box on it, before the closing window
  // (white on blue, it opens from its middle: what follows is the end).
  static bool StatusScreen(const ScreenPage& page, bool* ending) {
    if (page.AttrAt(kClosingMiddleRow, kClosingMiddleCol) == kWhiteOnBlue) *ending = true;
    return !*ending && StatusBoxShown(page);
  }
  // The screens shown with the status box on them, until the closing window.
  void ForEachStatusScreen(const std::function<void(int64_t, const ScreenPage&)>& shown) const {
    bool ending = false;
    ForEachScreenShown([&](int64_t at_us, const ScreenPage& page) {
      if (StatusScreen(page, &ending)) shown(at_us, page);
    });
  }
  static constexpr int kBlackOnCyan = 0x30;
  static constexpr int kWhiteOnBlue = 0x1F;
  static constexpr int kClosingMiddleRow = 12, kClosingMiddleCol = 40;
};

// Vorn Host after its start-up, watching a line with the virtual modem on
// it: port 2, 2400 bits per second, DELAY 9, TIMEOUT 60, the log in C:\LOG,
// the transfer program in C:\BIN.
class MonitorTest : public ::testing::Test {
 protected:
  explicit MonitorTest(const LineConfig& line = FiveSecondCadence()) : line_(line) {}
  void SetUp() override {
    run_.emplace();
    root_ = test::NewTempTree("monitor");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/LOG");
    fs::create_directories(root_ + "/IN");
    fs::create_directories(root_ + "/BIN");
    std::ofstream(root_ + "/BIN/HSLINK.EXE") << "stand-in";
    test::UseAsDriveC(host_, root_);
    host_.SetPeer(&peer_);
    host_.SetTimeLimit(Sec(3600));
    host_.SetRunner([this](const std::string& exe, const std::vector<std::string>& args) {
      return Session(exe, args);
    });
    SetHost(&host_);
    SetCurrentProgram(Program::kHost);

    Settings& s = test::RunSettings();
    s.port = 2;
    s.irq = 3;
    s.baud = 2400;
    s.buffer = 2048;
    s.delay = 9;
    s.timeout = 60;
    s.init = kDefaultInit;
    s.receive_dir = "C:\\IN\\";
    s.protocol_dir = "C:\\BIN\\";
    s.log_on = true;
    s.log_dir = "C:\\LOG\\";
    s.log_file = s.log_dir + "Vorn.log";
  }
  void TearDown() override {
    run_.reset();
    test::RemoveTree(root_);
  }

  // --- The story's parties
  // A person with a modem, or at a telephone, who calls the host.
  ScriptedCaller& Caller() {
    if (!caller_) caller_ = std::make_unique<ScriptedCaller>(line_, kCallerNumber, kHostNumber);
    return *caller_;
  }
  ScriptedCaller& Telephone() {
    if (!phone_)
      phone_ = std::make_unique<ScriptedCaller>(line_, kVoiceNumber, kHostNumber,
                                                ScriptedCaller::Kind::kTelephone);
    return *phone_;
  }
  // A caller that rings once and hangs up.
  void RingOnce(int64_t at_us) {
    Caller().Dial(at_us);
    Caller().HangUp(at_us + Sec(3));
  }
  // A person at a telephone, answered at the first ring (RINGBACK N): no
  // carrier ever comes. The program runs until ESC at 120 s.
  void RunUnansweredCall() {
    test::RunSettings().ringback_off = true;
    Telephone().Dial(kCallAt);
    Telephone().HangUp(Sec(90));
    PressEscape(Sec(120));
    Run();
  }
  // The clock starts fraction of a second past 10:00:00, as real rings do not
  // come on whole seconds.
  void StartAtFraction(double fraction) {
    host_.SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, static_cast<int>(fraction * 1e6)});
  }
  // ESC on the keyboard at at_us.
  void PressEscape(int64_t at_us) { host_.AddKey(at_us, kKeyEscape); }
  void PressF1(int64_t at_us) { host_.AddKeys(at_us, {kKeyExtended, kScanF1}); }

  // --- Running the program
  // The end of the start-up (the screen, the log, the modem, the clock, the
  // transfer command), then the monitor until the program ends.
  void Run() {
    try {
      DrawStatusScreen();
      OpenLog();
      InitModem();
      ShowDateAndClock(kHostClockCol);
      BuildTransferCommand();
      SetStopHandler(EndProgram);
      MonitorLine();
    } catch (const SimHost::Exited& e) {
      exit_status_ = e.status;
      // The end drops DTR first; a session's hang-up drops it before.
      for (const SimHost::Event& e : host_.Events())
        if (e.what == "dtr 0") ended_at_ = e.at_us;
    }
  }
  // The transfer program: noted, and it takes session_length_ of time; the
  // caller hangs up before it ends, as its own side does after a session.
  RunResult Session(const std::string& exe, const std::vector<std::string>& args) {
    std::string line = exe;
    for (const std::string& a : args) line += " " + a;
    sessions_.push_back(line);
    session_at_.push_back(host_.NowMicros());
    replies_.push_back(TheSessionState().modem.ResponseText);
    if (caller_)
      caller_->HangUp(host_.NowMicros() + (hang_up_after_session_ < 0 ? session_length_ / 2
                                                                       : session_length_ + hang_up_after_session_));
    host_.Spend(session_length_);
    RunResult done;
    done.exit_status = session_status_;
    return done;
  }

  // The whole program from its configuration file on (the program beside it
  // in C:\BIN), with a call answered by F1; ESC at 100 s.
  void RunWholeProgram(const std::string& config) {
    std::ofstream(root_ + "/BIN/VORNHOST.CFG") << config;
    host_.SetExecutablePath(root_ + "/BIN/vornhost");
    PressF1(Sec(5));
    Caller().Dial(kCallAt);
    PressEscape(Sec(100));
    exit_status_ = test::ExitStatusOf(VornHostMain);
  }

  // --- What the story left
  // The status texts in the order they were shown (from the first "Monitoring").
  std::vector<std::string> Statuses() const {
    std::vector<std::string> texts;
    for (const MonitorHost::Status& s : host_.Statuses())
      if ((!texts.empty() || s.text.rfind("Monitoring", 0) == 0) && (texts.empty() || texts.back() != s.text))
        texts.push_back(s.text);
    return texts;
  }
  // When text was first shown on the status line after from_us; -1 for never.
  int64_t Shown(const std::string& text, int64_t from_us = 0) const {
    for (const MonitorHost::Status& s : host_.Statuses())
      if (s.text == text && s.at_us >= from_us) return s.at_us;
    return -1;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const MonitorHost::Status& s : host_.Statuses()) n += s.text == text;
    return n;
  }
  // How long after "Waiting for Data call" the false alarm came; -1 when one of them did not.
  int64_t FalseAlarmAfterWaiting() const {
    const int64_t waiting = Shown("Waiting for Data call");
    const int64_t false_alarm = Shown("False Alarm - resetting");
    return waiting < 0 || false_alarm < 0 ? -1 : false_alarm - waiting;
  }
  // The counter value at column 72 of its row, as the screen shows it.
  std::string Counter(int row) const { return host_.LastRowText(row, 72, 74); }
  // The commands sent to the modem after the start-up's INIT.
  std::vector<std::string> Commands() const {
    std::vector<std::string> sent = host_.EventsStartingWith("send ");
    if (!sent.empty()) sent.erase(sent.begin());
    return sent;
  }
  // When the program sent the command; -1 for never.
  int64_t SentAt(const std::string& command) const {
    for (const SimHost::Event& e : host_.Events())
      if (e.what == "send " + command + "\\r\\n") return e.at_us;
    return -1;
  }
  // The log's lines, after its opening line.
  std::vector<std::string> LogLines() const {
    std::ifstream in(root_ + "/LOG/Vorn.log", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  // Serial port events (open, close) between two times.
  int PortEventsBetween(int64_t from_us, int64_t to_us) const {
    int n = 0;
    for (const SimHost::Event& e : host_.Events())
      if (e.at_us > from_us && e.at_us < to_us && (e.what.rfind("open", 0) == 0 || e.what == "close" ||
                                                   e.what.rfind("send", 0) == 0))
        ++n;
    return n;
  }

  PhoneLine line_{FiveSecondCadence()};
  VirtualModem& modem_ = line_.AddModem(kHostNumber);
  ModemPeer peer_{modem_};
  MonitorHost host_;
  std::string root_;
  std::optional<test::FreshRun> run_;
  std::unique_ptr<ScriptedCaller> caller_;
  std::unique_ptr<ScriptedCaller> phone_;
  int64_t session_length_ = Sec(20);
  // When the caller hangs up: after the session ends by this much, or, below 0,
  // half-way through it.
  int64_t hang_up_after_session_ = -1;
  int session_status_ = 0;  // the transfer program's exit status
  std::vector<std::string> sessions_;
  std::vector<int64_t> session_at_;
  std::vector<std::string> replies_;  // the answer's reply, as each session began
  std::optional<int> exit_status_;
  int64_t ended_at_ = -1;  // when the program's end began (DTR dropped the last time)
};

const std::string kMonitoring = "Monitoring line (ESC - quit  F1 - Answer next ring)";
const std::string kMonitoringPlain = "Monitoring line (ESC - quit)";

TEST_F(MonitorTest, StatusTextsCarryTheirBlanks) {
  struct Case {
    const std::string& text;
    size_t length;
  };
  const Case cases[] = {
      {kStatusMonitoringPlain, 51}, {kStatusMonitoringRingBack, 51}, {kStatusAnswerNextRing, 56},
      {kStatusFirstRing, 52},       {kStatusVoiceCall, 57},          {kStatusWaitDataCall, 41},
      {kStatusFalseAlarm, 37},      {kStatusAnswering, 43},          {kStatusNoResponse, 42},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.size(), c.length) << c.text;
  test::RunSettings().baud = 2400;
  EXPECT_EQ(ConnectedStatus(), "Connected at  2400" + std::string(10, ' '));
}

TEST_F(MonitorTest, VoiceCallIsCountedOnceAndLeftAloneUntilItsRingsStop) {
  // Someone rings for 45 seconds: rings from 11 s to 51 s, every 5 seconds.
  Telephone().Dial(kCallAt);
  Telephone().HangUp(kCallAt + Sec(45));
  PressEscape(Sec(100));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Phone ringing - VOICE call",
                                                  kMonitoring}));
  // The first ring at 11 s, the second at 16 s, 3.5 s after the port reset.
  const int64_t first = Shown("First Ring");
  const int64_t voice = Shown("Phone ringing - VOICE call");
  EXPECT_NEAR(first, Sec(11), Sec(0.01));
  EXPECT_NEAR(voice, Sec(16), Sec(0.01));
  // Left alone past the 400 ticks while it rang on, until the line had been
  // silent for 8 seconds after its last ring (51 s), then the 18 of monitoring.
  const int64_t back = Shown(kMonitoring, voice);
  EXPECT_NEAR(back - Sec(51), Sec(8 + 18 * kTickSeconds), Sec(0.1));
  EXPECT_EQ(PortEventsBetween(voice, back), 0);
  EXPECT_EQ(Counter(kVoiceCallsRow), " 1 ");
  EXPECT_EQ(Counter(kDataCallsRow), " 0 ");
  EXPECT_EQ(Counter(kAbortedCallsRow), " 0 ");
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Voice call at 10:00:16", "Log closed at 10:01:40", ""}));
  EXPECT_EQ(exit_status_, 0);
}

TEST_F(MonitorTest, AVoiceCallThatStopsWithinThePauseEndsWithThePause) {
  // Two rings (11 s, 16 s): the line is left alone for the 400 ticks.
  Telephone().Dial(kCallAt);
  Telephone().HangUp(kCallAt + Sec(8));
  PressEscape(Sec(100));
  Run();

  const int64_t voice = Shown("Phone ringing - VOICE call");
  const int64_t back = Shown(kMonitoring, voice);
  EXPECT_NEAR(back - voice, Sec(400 * kTickSeconds + 18 * kTickSeconds), Sec(0.2));
  EXPECT_EQ(PortEventsBetween(voice, back), 0);
}

TEST_F(MonitorTest, F1WhileAVoiceCallRingsOnAnswersItsNextRing) {
  // The pause is over at about 38 s; F1 at 40 s, read while the call rings on.
  Caller().Dial(kCallAt);
  PressF1(Sec(40));
  PressEscape(Sec(150));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Phone ringing - VOICE call",
                                                  "Answering next ring... (ESC = quit)", "Answering...",
                                                  "Connected at  2400", "Sending  via HSLink", kMonitoring}));
  EXPECT_NEAR(Shown("Answering next ring... (ESC = quit)"), Sec(40), Sec(0.1));
  // The next ring after F1, at 41 s, is answered.
  EXPECT_NEAR(SentAt("ATA") - Sec(41), Sec(9 * kTickSeconds), Sec(0.06));
  EXPECT_EQ(Counter(kVoiceCallsRow), " 1 ");
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
}

TEST_F(MonitorTest, RingBackCallIsAnsweredAndRunsOneSession) {
  // The caller rings once, hangs up, calls again 30 seconds later.
  test::RunSettings().alarm = true;
  RingOnce(kCallAt);
  Caller().Dial(kCallAt + Sec(30));
  PressEscape(Sec(120));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Waiting for Data call",
                                                  "Answering...", "Connected at  2400",
                                                  "Sending  via HSLink", kMonitoring}));
  // Answered DELAY ticks after the ring, ATA at once, the reply wait DELAY ticks later.
  const int64_t ring = Sec(41);
  const int64_t answering = Shown("Answering...");
  EXPECT_NEAR(answering - ring, Sec(9 * kTickSeconds), Sec(0.06));
  EXPECT_EQ(SentAt("ATA"), answering);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"send ATA\\r\\n", "send Sending  via HSLink\\r\\n",
                                                  "send ATH0\\r\\n"}));
  // The session ran once, with the transfer command, after CONNECT.
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(sessions_[0], root_ + "/BIN/HSLINK.EXE -@ -P2 -UC:\\IN -S2048 -W0");
  EXPECT_GE(session_at_[0], Caller().ConnectedAt());
  // The ring report was thrown away before ATA: the reply begins with its echo.
  EXPECT_EQ(replies_[0], "ATA\r\r\nCONNECT");
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_EQ(Counter(kVoiceCallsRow), " 0 ");
  EXPECT_EQ(Counter(kAbortedCallsRow), " 0 ");
  // The alarm after "Connected at" and after the session.
  EXPECT_EQ(host_.Sweeps().size(), 3u + 2u);  // three from the start-up's InitModem
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Data call answered at 10:00:41",
                                                  "Connected at  2400 at 10:00:44",
                                                  "Sending  via HSLink", "Log closed at 10:02:00", ""}));
}

TEST_F(MonitorTest, FalseAlarmWhenTheCallerDoesNotCallBack) {
  RingOnce(kCallAt);
  RingOnce(Sec(150));  // much later: a first ring again
  PressEscape(Sec(160));  // read only once the second false alarm is over
  Run();

  const int64_t waiting = Shown("Waiting for Data call");
  const int64_t false_alarm = Shown("False Alarm - resetting");
  EXPECT_GE(false_alarm - waiting, Sec(60));
  EXPECT_LE(false_alarm - waiting, Sec(61));
  EXPECT_EQ(LogLines()[0], "False alarm at 10:01:20");
  // Monitoring again with the port open; the next call rings as a first ring.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Waiting for Data call",
                                                  "False Alarm - resetting", kMonitoring, "First Ring",
                                                  "Waiting for Data call", "False Alarm - resetting",
                                                  kMonitoring}));
  EXPECT_EQ(Counter(kAbortedCallsRow), " 2 ");
  EXPECT_GT(ended_at_, Shown("False Alarm - resetting", Sec(150)));
  EXPECT_EQ(SentAt("ATA"), -1);
}

TEST_F(MonitorTest, F1AnswersTheNextRingWithoutTheRingBackTest) {
  PressF1(Sec(5));
  Caller().Dial(kCallAt);
  PressEscape(Sec(100));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "Answering next ring... (ESC = quit)",
                                                  "Answering...", "Connected at  2400",
                                                  "Sending  via HSLink", kMonitoring}));
  EXPECT_NEAR(SentAt("ATA") - Sec(11), Sec(9 * kTickSeconds), Sec(0.06));
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_EQ(Count("First Ring"), 0);
}

TEST_F(MonitorTest, AFailedTransferIsLoggedAndMonitoringGoesOn) {
  StartAtFraction(0.25);
  session_status_ = 1;
  PressF1(Sec(5));
  Caller().Dial(kCallAt);
  PressEscape(Sec(100));
  Run();

  // The session began at 10:00:14 and took 20 seconds.
  ASSERT_EQ(session_at_.size(), 1u);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Data call answered at 10:00:11",
                                                  "Connected at  2400 at 10:00:14", "Sending  via HSLink",
                                                  "Transfer failed with status 1 at 10:00:34",
                                                  "Log closed at 10:01:40", ""}));
  EXPECT_EQ(Statuses().back(), kMonitoring);
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_EQ(exit_status_, 0);
}

TEST_F(MonitorTest, NothingOfALongSendingTextStaysOnTheStatusLine) {
  TheSessionState().transfer.FileList = "C:\\OUTGOING\\REPORTS\\*.TXT C:\\OUTGOING\\DATA\\*.DAT";
  PressF1(Sec(5));
  Caller().Dial(kCallAt);
  PressEscape(Sec(100));
  Run();

  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(host_.LastRowText(kStatusRow, kStatusCol, test::kStatusEndCol), kMonitoring + std::string(69 - kMonitoring.size(), ' '));
}

TEST_F(MonitorTest, RingBackOffAnswersEveryFirstRing) {
  test::RunSettings().ringback_off = true;
  Caller().Dial(kCallAt);
  PressEscape(Sec(100));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoringPlain, "Answering...", "Connected at  2400",
                                                  "Sending  via HSLink", kMonitoringPlain}));
  // The short text covers what stood there before it.
  EXPECT_EQ(host_.LastRowText(kStatusRow, kStatusCol, test::kStatusEndCol), kMonitoringPlain + std::string(41, ' '));
  EXPECT_NEAR(SentAt("ATA") - Sec(11), Sec(9 * kTickSeconds), Sec(0.06));
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
}

TEST_F(MonitorTest, NoConnectWithinTimeoutHangsUpAndCountsAnAbortedCall) {
  test::RunSettings().alarm = true;
  RunUnansweredCall();

  const int64_t ata = SentAt("ATA");
  const int64_t gave_up = Shown("Other end would not respond...");
  // The wait begins DELAY ticks after ATA and ends in its first pass after 60 s.
  EXPECT_GT(gave_up - ata, Sec(60 + 9 * kTickSeconds - 0.06));
  EXPECT_LT(gave_up - ata, Sec(60 + 9 * kTickSeconds + 0.1));
  EXPECT_EQ(SentAt("ATH0"), gave_up);
  EXPECT_EQ(Counter(kAbortedCallsRow), " 1 ");
  EXPECT_EQ(Counter(kDataCallsRow), " 0 ");
  EXPECT_TRUE(sessions_.empty());
  // The log line keeps the status text's 12 blanks.
  EXPECT_EQ(LogLines()[1], "Other end would not respond..." + std::string(12, ' ') + " at 10:01:11");
  EXPECT_EQ(host_.Sweeps().back(), std::make_pair(7500, 50));
  EXPECT_EQ(host_.Sweeps().size(), 3u + 1u);  // three from the start-up's InitModem
}

TEST_F(MonitorTest, FalseAlarmThenUnansweredCallShowTwoAbortedCalls) {
  RingOnce(kCallAt);
  // A person keeps the ring-back convention from a telephone: no carrier.
  Telephone().Dial(Sec(100));
  Telephone().HangUp(Sec(103));
  Telephone().Dial(Sec(120));
  Telephone().HangUp(Sec(200));
  PressEscape(Sec(220));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Waiting for Data call",
                                                  "False Alarm - resetting", kMonitoring, "First Ring",
                                                  "Waiting for Data call", "Answering...",
                                                  "Other end would not respond...", kMonitoring}));
  EXPECT_EQ(Counter(kAbortedCallsRow), " 2 ");
}

TEST_F(MonitorTest, EscapeDuringTheVoiceWindowWaitsForMonitoring) {
  Telephone().Dial(kCallAt);
  Telephone().HangUp(kCallAt + Sec(20));
  PressEscape(Sec(14));  // while the voice test runs
  Run();

  const int64_t voice = Shown("Phone ringing - VOICE call");
  const int64_t back = Shown(kMonitoring, voice);
  ASSERT_GT(voice, 0);
  ASSERT_GT(back, voice);
  EXPECT_EQ(Counter(kVoiceCallsRow), " 1 ");
  // Ended right where Monitoring read the keyboard again, not before.
  EXPECT_EQ(exit_status_, 0);
  EXPECT_GE(ended_at_, back);
  EXPECT_EQ(LogLines()[0], "Voice call at 10:00:16");
  EXPECT_EQ(LogLines()[1].rfind("Log closed at 10:00:3", 0), 0u) << LogLines()[1];
}

TEST_F(MonitorTest, EscapeWhileWaitingForTheDataCallWaitsForTheRing) {
  RingOnce(kCallAt);
  Caller().Dial(kCallAt + Sec(30));
  PressEscape(Sec(25));  // "Waiting for Data call" is shown
  Run();

  // The ring comes at 41 s; WaitRing reads the key before it answers.
  EXPECT_NEAR(ended_at_, Sec(41), Sec(0.1));
  EXPECT_EQ(SentAt("ATA"), -1);
}

TEST_F(MonitorTest, CounterReachesTen) {
  // Ten calls, each of two rings, 40 seconds apart.
  for (int call = 0; call < 10; ++call) {
    Telephone().Dial(kCallAt + call * Sec(40));
    Telephone().HangUp(kCallAt + call * Sec(40) + Sec(8));
  }
  PressEscape(Sec(430));
  Run();

  EXPECT_EQ(Count("Phone ringing - VOICE call"), 10);
  EXPECT_EQ(host_.LastRowText(kVoiceCallsRow, 52, 76), "\xBA  Voice Calls    -  10 \xBA");
}

TEST_F(MonitorTest, RingBackWindowSpansMidnight) {
  host_.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 30, 0});
  RingOnce(kCallAt);
  PressEscape(Sec(120));
  Run();

  EXPECT_GE(FalseAlarmAfterWaiting(), Sec(60));
  EXPECT_LE(FalseAlarmAfterWaiting(), Sec(61));
  // The log opened on the 23rd: the new day is dated before its first line.
  EXPECT_EQ(LogLines()[0], "Log continues on 12-24-2026");
  EXPECT_EQ(LogLines()[1], "False alarm at 00:00:50");
}

TEST_F(MonitorTest, AnswerWaitSpansMidnight) {
  host_.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 30, 0});
  RunUnansweredCall();

  const int64_t gave_up = Shown("Other end would not respond...");
  ASSERT_GT(gave_up, 0);
  EXPECT_NEAR(gave_up - SentAt("ATA"), Sec(60 + 9 * kTickSeconds), Sec(0.1));
  EXPECT_EQ(LogLines()[1], "Log continues on 12-24-2026");
  EXPECT_EQ(LogLines()[2], "Other end would not respond..." + std::string(12, ' ') + " at 00:00:41");
}

// The whole program: the start-up from its configuration file through the
// modem, the date line, the send list and the transfer command to the
// monitor, which answers an F1 call with that command.
TEST_F(MonitorTest, StartUpRunsThroughTheModemToTheMonitor) {
  test::RunSettings() = Settings{};
  fs::create_directories(root_ + "/OUT");
  std::ofstream(root_ + "/OUT/A.TXT") << "twelve bytes";
  RunWholeProgram("PORT 2\r\nBAUD 2400\r\nPROTOCOLPATH C:\\BIN\r\nRECEIVEDIR C:\\IN\r\n"
                  "SENDFILE C:\\OUT\\A.TXT\r\nLOG C:\\LOG\r\nUSERAMDRIVE N\r\n");

  // The modem first, its messages on the status line, and only then the date
  // line: the modem's last message is the first status seen with the date.
  std::vector<std::string> before_date;
  std::string with_date;
  for (const MonitorHost::Status& st : host_.Statuses()) {
    if (st.date_shown) {
      with_date = st.text;
      break;
    }
    if (!st.text.empty()) before_date.push_back(st.text);
  }
  EXPECT_EQ(before_date, (std::vector<std::string>{"Opening port...", "Sending init string..."}));
  EXPECT_EQ(with_date, "Received OK...");
  EXPECT_EQ(host_.LastRowText(kDateRow, kDateCol, 33), "Wednesday December 23, 2026");
  // The send list and the receiving area, as they stood while monitoring.
  EXPECT_EQ(host_.LastRowText(13, 7, 18), "C:\\OUT\\A.TXT");
  EXPECT_EQ(host_.LastRowText(20, 7, 15), "C:\\IN\\*.*");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "Answering next ring... (ESC = quit)",
                                                  "Answering...", "Connected at  2400",
                                                  "Sending C:\\OUT\\A.TXT via HSLink", kMonitoring}));
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(sessions_[0], root_ + "/BIN/HSLINK.EXE -@ -P2 -UC:\\IN -S2048 -W0 C:\\OUT\\A.TXT");
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  // BAUD with one blank: the default, as the notice in the log and on standard error says.
  const std::vector<std::string> notices = host_.EventsStartingWith("notice ");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].substr(0, 49), "notice C:\\BIN\\VORNHOST.CFG: BAUD line \"BAUD 2400\"");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"BAUD line \"BAUD 2400\": the speed must fill the last 6 "
                                                  "characters, as \"BAUD  2400\" (they hold \"D 2400\"); using 2400",
                                                  "Data call answered at 10:00:11",
                                                  "Connected at  2400 at 10:00:14",
                                                  "Sending C:\\OUT\\A.TXT via HSLink",
                                                  "Log closed at 10:01:40", ""}));
  EXPECT_EQ(exit_status_, 0);
}

// An outbox that is empty until files are dropped into it: the wildcard
// counts no files at start-up and goes to every session as it is.
TEST_F(MonitorTest, AnEmptyOutboxIsNoReasonToStop) {
  test::RunSettings() = Settings{};
  fs::create_directories(root_ + "/OUTBOX");
  RunWholeProgram("PORT 2\r\nBAUD  2400\r\nPROTOCOLPATH C:\\BIN\r\nRECEIVEDIR C:\\IN\r\n"
                  "SENDFILE C:\\OUTBOX\\*.*\r\nUSERAMDRIVE N\r\n");

  EXPECT_EQ(exit_status_, 0);
  EXPECT_EQ(host_.LastRowText(13, 7, 43), "No files selected for transmission...");
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(sessions_[0], root_ + "/BIN/HSLINK.EXE -@ -P2 -UC:\\IN -S2048 -W0 C:\\OUTBOX\\*.*");
}

// --- Real lines: rings come at any fraction of a second, and cadences differ.

LineConfig Cadence(int64_t on_us, int64_t off_us) {
  LineConfig config;
  config.ring_on_us = on_us;
  config.ring_off_us = off_us;
  return config;
}

struct RingCase {
  const char* name;
  LineConfig line;
  double fraction;  // of a second past 10:00:00 at which the clock starts
  bool voice;       // the second ring comes within 8 seconds of the first
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class RingPhaseTest : public MonitorTest, public ::testing::WithParamInterface<RingCase> {
 protected:
  RingPhaseTest() : MonitorTest(GetParam().line) { StartAtFraction(GetParam().fraction); }
};

TEST_P(RingPhaseTest, ASecondRingWithinEightSecondsIsAVoiceCall) {
  const RingCase& c = GetParam();
  Telephone().Dial(kCallAt);
  Telephone().HangUp(kCallAt + Sec(20));
  PressEscape(Sec(150));
  Run();

  // The first ring is seen the moment it comes, a second after the dialling.
  const int64_t first = Shown("First Ring");
  EXPECT_EQ(first, Sec(11));
  const int64_t second = first + c.line.ring_on_us + c.line.ring_off_us;
  const std::vector<std::string> statuses = Statuses();
  ASSERT_GE(statuses.size(), 4u);
  if (c.voice) {
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 4),
              (std::vector<std::string>{kMonitoring, "First Ring", "Phone ringing - VOICE call", kMonitoring}));
    EXPECT_EQ(Shown("Phone ringing - VOICE call"), second);
    EXPECT_EQ(SentAt("ATA"), -1);
    EXPECT_EQ(Counter(kVoiceCallsRow), " 1 ");
  } else {
    // Past the window the data-call window opens, and the ring that came is
    // taken as the call back.
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 4),
              (std::vector<std::string>{kMonitoring, "First Ring", "Waiting for Data call", "Answering..."}));
    EXPECT_EQ(Shown("Waiting for Data call"), second);
    // Found once the 9 ticks before the data window are over, answered DELAY ticks later.
    EXPECT_NEAR(SentAt("ATA") - second, Sec(17.5 * kTickSeconds), Sec(kTickSeconds));
    EXPECT_EQ(Counter(kVoiceCallsRow), " 0 ");
  }
}

const LineConfig kSixSeconds = Cadence(Sec(2), Sec(4));  // North American, and vornmodem's default
INSTANTIATE_TEST_SUITE_P(
    Cadences, RingPhaseTest,
    ::testing::Values(RingCase{"six_seconds_on_the_second", kSixSeconds, 0.0, true},
                      RingCase{"six_seconds_at_0_3", kSixSeconds, 0.3, true},
                      RingCase{"six_seconds_at_0_55", kSixSeconds, 0.55, true},
                      RingCase{"six_seconds_at_0_8", kSixSeconds, 0.8, true},
                      RingCase{"six_seconds_at_0_99", kSixSeconds, 0.99, true},
                      RingCase{"five_seconds_at_0_5", Cadence(Sec(1), Sec(4)), 0.5, true},
                      RingCase{"eight_seconds_at_0_6", Cadence(Sec(1), Sec(7)), 0.6, true},
                      RingCase{"just_past_eight_seconds", Cadence(Sec(1), Sec(7) + 1), 0.6, false}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// --- A voice call lasts until its rings stop, and the person calling again
// within the minute is no data caller.

struct VoicePhaseCase {
  const char* name;
  LineConfig line;
  double fraction;  // of a second past 10:00:00 at which the clock starts
};

void PrintTo(const VoicePhaseCase& c, std::ostream* os) { *os << c.name; }

class VoicePhaseTest : public MonitorTest, public ::testing::WithParamInterface<VoicePhaseCase> {
 protected:
  VoicePhaseTest() : MonitorTest(GetParam().line) { StartAtFraction(GetParam().fraction); }
  int64_t Period() const { return GetParam().line.ring_on_us + GetParam().line.ring_off_us; }
  // The n-th ring (from 1) of a call dialled at at_us: the first a second after the dialling.
  int64_t RingOf(int64_t at_us, int n) const { return at_us + Sec(1) + (n - 1) * Period(); }
  // A person at the telephone lets it ring `rings` times and hangs up in the
  // pause after the last; returns when.
  int64_t VoiceCall(int64_t at_us, int rings) {
    const int64_t hang_up = RingOf(at_us, rings) + GetParam().line.ring_on_us + GetParam().line.ring_off_us / 2;
    Telephone().Dial(at_us);
    Telephone().HangUp(hang_up);
    return hang_up;
  }
  // A ring-back caller: one ring, hung up as it begins, a call back 15 s later.
  void RingBackCall(int64_t at_us) {
    Caller().Dial(at_us);
    Caller().HangUp(RingOf(at_us, 1) + Sec(0.5));
    Caller().Dial(RingOf(at_us, 1) + Sec(15.5));
  }
  // A six-ring voice call, hung up, and the same person dialling again 15 s
  // later and letting it ring redial_rings times; runs to ESC two minutes
  // later. Returns when the redial was dialled.
  int64_t RunCallAndARedial(int rings, int redial_rings, int64_t gap_us = Sec(15)) {
    const int64_t redial = VoiceCall(kCallAt, rings) + gap_us;
    VoiceCall(redial, redial_rings);
    PressEscape(redial + Sec(120));
    Run();
    return redial;
  }
  int LogLinesWith(const std::string& text) const {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.rfind(text, 0) == 0;
    return n;
  }
  // Nothing answered, no data-call window opened, `calls` voice calls counted and logged.
  void ExpectOnlyVoiceCalls(int calls) {
    EXPECT_EQ(SentAt("ATA"), -1);
    EXPECT_EQ(Shown("Waiting for Data call"), -1);
    EXPECT_EQ(Counter(kVoiceCallsRow), " " + std::to_string(calls) + " ");
    EXPECT_EQ(Counter(kDataCallsRow), " 0 ");
    EXPECT_EQ(Counter(kAbortedCallsRow), " 0 ");
    EXPECT_EQ(LogLinesWith("Voice call at "), calls);
    EXPECT_EQ(LogLines().size(), static_cast<size_t>(calls) + 2);  // and "Log closed", ""
  }
};

TEST_P(VoicePhaseTest, ASixRingCallAndARedialFifteenSecondsLaterAreNeverAnswered) {
  const int64_t redial = RunCallAndARedial(6, 3);

  ExpectOnlyVoiceCalls(2);
  EXPECT_EQ(Count("First Ring"), 2);
  // The redial is a call of its own: its first ring is seen as such.
  EXPECT_EQ(Shown("First Ring", redial), RingOf(redial, 1));
}

TEST_P(VoicePhaseTest, ARedialThatRingsOnceAfterALongCallIsNotADataCall) {
  const int64_t redial = RunCallAndARedial(6, 1);

  ExpectOnlyVoiceCalls(2);
  // Taken for the person calling again once the voice window after its ring is over.
  EXPECT_NEAR(Shown("Phone ringing - VOICE call", redial), RingOf(redial, 1) + Sec(8), Sec(0.1));
}

// The shortest call that rang more than once: its second ring alone makes a
// one-ring redial within the minute a person's, also one that comes after the
// pause, when the monitor has started afresh (one inside the pause is heard
// as the same call ringing on).
TEST_P(VoicePhaseTest, ARedialThatRingsOnceAfterATwoRingCallIsNotADataCall) {
  RunCallAndARedial(2, 1, Sec(30));

  ExpectOnlyVoiceCalls(2);
}

TEST_P(VoicePhaseTest, NineRingsAreOneVoiceCall) {
  VoiceCall(kCallAt, 9);
  PressEscape(RingOf(kCallAt, 9) + Sec(60));
  Run();

  ExpectOnlyVoiceCalls(1);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Phone ringing - VOICE call",
                                                  kMonitoring}));
  // Monitoring again once the line has been silent for 8 seconds after the ninth ring.
  const int64_t back = Shown(kMonitoring, Shown("Phone ringing - VOICE call"));
  EXPECT_GT(back - RingOf(kCallAt, 9), Sec(8));
  EXPECT_LT(back - RingOf(kCallAt, 9), Sec(8 + 18 * kTickSeconds + 0.1));
}

TEST_P(VoicePhaseTest, TheRingBackCallerIsAnswered) {
  RingBackCall(kCallAt);
  PressEscape(Sec(120));
  Run();

  EXPECT_EQ(Statuses(), (std::vector<std::string>{kMonitoring, "First Ring", "Waiting for Data call",
                                                  "Answering...", "Connected at  2400",
                                                  "Sending  via HSLink", kMonitoring}));
  EXPECT_NEAR(SentAt("ATA") - RingOf(kCallAt, 1) - Sec(15.5 + 1), Sec(9 * kTickSeconds), Sec(0.06));
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_EQ(Counter(kVoiceCallsRow), " 0 ");
}

TEST_P(VoicePhaseTest, TheRingBackCallerAMinuteAfterAVoiceCallIsAnswered) {
  VoiceCall(kCallAt, 6);
  const int64_t ring_back = RingOf(kCallAt, 6) + Sec(61);
  RingBackCall(ring_back);
  PressEscape(ring_back + Sec(120));
  Run();

  EXPECT_EQ(Counter(kVoiceCallsRow), " 1 ");
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_NEAR(SentAt("ATA") - RingOf(ring_back, 1) - Sec(15.5 + 1), Sec(9 * kTickSeconds), Sec(0.06));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, VoicePhaseTest,
    ::testing::Values(VoicePhaseCase{"six_seconds_on_the_second", kSixSeconds, 0.0},
                      VoicePhaseCase{"six_seconds_at_0_3", kSixSeconds, 0.3},
                      VoicePhaseCase{"six_seconds_at_0_55", kSixSeconds, 0.55},
                      VoicePhaseCase{"six_seconds_at_0_99", kSixSeconds, 0.99},
                      VoicePhaseCase{"five_seconds_at_0_2", Cadence(Sec(1), Sec(4)), 0.2},
                      VoicePhaseCase{"five_seconds_at_0_75", Cadence(Sec(1), Sec(4)), 0.75},
                      VoicePhaseCase{"three_seconds_at_0_45", Cadence(Sec(1), Sec(2)), 0.45},
                      VoicePhaseCase{"eight_seconds_at_0_6", Cadence(Sec(1), Sec(7)), 0.6}),
    [](const ::testing::TestParamInfo<VoicePhaseCase>& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, ACallBackRingInThePauseBeforeTheDataWindowIsAnswered) {
  StartAtFraction(0.7);
  RingOnce(kCallAt);                  // the first ring at 11 s
  Caller().Dial(kCallAt + Sec(8.2));  // rings at 19.2 s, in the 9 ticks after "Waiting for Data call"
  PressEscape(Sec(120));
  Run();

  const int64_t waiting = Shown("Waiting for Data call");
  EXPECT_EQ(waiting, Sec(19) + 1);
  // Found once the 9 ticks are over, answered DELAY ticks later.
  EXPECT_NEAR(SentAt("ATA") - waiting, Sec(17.5 * kTickSeconds), Sec(kTickSeconds));
  EXPECT_EQ(Count("First Ring"), 1);
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
}

class DataWindowPhaseTest : public MonitorTest, public ::testing::WithParamInterface<double> {
 protected:
  DataWindowPhaseTest() { StartAtFraction(GetParam()); }
};

TEST_P(DataWindowPhaseTest, FalseAlarmEndsTheMinuteAfterThePauseAndRestsBeforeMonitoring) {
  RingOnce(kCallAt);
  PressEscape(Sec(150));
  Run();

  // The window opens 8 to 9 ticks after its text and is over once the seconds
  // count has moved on by more than 60.
  const double seconds = static_cast<double>(FalseAlarmAfterWaiting()) / 1e6;
  EXPECT_GT(seconds, 60 + 8 * kTickSeconds);
  EXPECT_LE(seconds, 61 + 9 * kTickSeconds);
  // 36 ticks with the port closed, then the 18 of monitoring.
  const int64_t false_alarm = Shown("False Alarm - resetting");
  const int64_t back = Shown(kMonitoring, false_alarm);
  EXPECT_NEAR(static_cast<double>(back - false_alarm) / 1e6 / kTickSeconds, 53, 1.01);
  EXPECT_EQ(PortEventsBetween(false_alarm - 1, false_alarm + Sec(35 * kTickSeconds)), 1);  // the close
}

INSTANTIATE_TEST_SUITE_P(Phases, DataWindowPhaseTest, ::testing::Values(0.0, 0.3, 0.6, 0.9));

// --- After the session the modem may still be online, or report the far
// side's hang-up late: nothing it says then is a ring.

struct AfterSessionCase {
  const char* name;
  bool ringback_off;
  bool modem_ignores_dtr;     // &D0: the modem stays online until the far side hangs up
  int64_t session_us;         // how long the transfer program runs
  int64_t hang_up_after_us;   // when the caller hangs up, after the session ends
  bool caller_keeps_sending;  // data every half second from CONNECT on
};

void PrintTo(const AfterSessionCase& c, std::ostream* os) { *os << c.name; }

class AfterSessionTest : public MonitorTest, public ::testing::WithParamInterface<AfterSessionCase> {};

TEST_P(AfterSessionTest, NothingTheModemSaysAfterTheSessionIsTakenForARing) {
  const AfterSessionCase& c = GetParam();
  StartAtFraction(0.4);
  Settings& s = test::RunSettings();
  s.ringback_off = c.ringback_off;
  if (c.modem_ignores_dtr) s.init = "AT E1Q0V1X4L3M1&C1&D0 S7=55 S11=60 S0=0";
  session_length_ = c.session_us;
  hang_up_after_session_ = c.hang_up_after_us;
  if (!c.ringback_off) PressF1(Sec(5));
  Caller().Dial(kCallAt);
  if (c.caller_keeps_sending)
    Caller().WhenReceived("CONNECT", [this](int64_t t) {
      for (int i = 1; i <= 40; ++i) Caller().Send(t + i * Sec(0.5), "data");
    });
  PressEscape(Sec(100));
  Run();

  const std::string monitoring = c.ringback_off ? kMonitoringPlain : kMonitoring;
  const std::vector<std::string> statuses = Statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 2, statuses.end()),
            (std::vector<std::string>{"Sending  via HSLink", monitoring}));
  EXPECT_EQ(host_.EventsStartingWith("send ATA").size(), 1u);
  EXPECT_EQ(Counter(kDataCallsRow), " 1 ");
  EXPECT_EQ(Counter(kAbortedCallsRow), " 0 ");
  // The modem hung up: on DTR, or when the far side did.
  EXPECT_EQ(modem_.CurrentMode(), VirtualModem::Mode::kCommand);
}

INSTANTIATE_TEST_SUITE_P(
    Hangups, AfterSessionTest,
    ::testing::Values(AfterSessionCase{"no_carrier_2s_after_ringback_off", true, true, Sec(20), Sec(2), false},
                      AfterSessionCase{"no_carrier_2s_after_ringback_on", false, true, Sec(20), Sec(2), false},
                      AfterSessionCase{"no_carrier_4s_after", true, true, Sec(20), Sec(4), false},
                      AfterSessionCase{"caller_on_line_after", true, false, Sec(20), Sec(60), false},
                      AfterSessionCase{"transfer_exits_at_once", true, false, 0, Sec(60), true},
                      AfterSessionCase{"transfer_exits_at_once_ringback_on", false, false, 0, Sec(60), true}),
    [](const ::testing::TestParamInfo<AfterSessionCase>& info) { return std::string(info.param.name); });

// --- A USB modem unplugged, a virtual modem ended: the program ends, with
// status 1 for a service manager to start it again, instead of watching a
// line that is not there.

struct VanishCase {
  const char* name;
  int64_t vanish_at;
  const char* log_line;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishTest : public MonitorTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, AModemThatGoesAwayEndsTheProgram) {
  host_.SetKeyboard(false);  // unattended: the message does not wait for a key
  RingOnce(kCallAt);
  host_.VanishAt(GetParam().vanish_at);
  Run();

  EXPECT_EQ(exit_status_, 1);
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 4], GetParam().log_line);
  EXPECT_EQ(log[log.size() - 3].substr(0, 37), "Stopped: The modem on COM2 went away ");
  EXPECT_EQ(log[log.size() - 2].substr(0, 14), "Log closed at ");
  EXPECT_EQ(host_.EventsStartingWith("notice The modem on COM2 went away").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VanishTest,
    ::testing::Values(VanishCase{"while_waiting_for_the_call_back", Sec(30.3), "The modem on COM2 went away at 10:00:30"},
                      // The false alarm closes the port at 80 s; it cannot be opened again.
                      VanishCase{"while_the_port_is_closed", Sec(81), "The modem on COM2 went away at 10:01:21"}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
