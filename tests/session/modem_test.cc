#include "session/modem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modem/modem.h"
#include "modem/modempeer.h"
#include "modem/phoneline.h"
#include "session/sessionsim.h"

namespace vorn {
namespace {

// The modem's reply as the last wait gathered it.
const std::string& ResponseText() { return TheSessionState().modem.ResponseText; }

using testing_sessionsim::kBlackOnCyan;
using testing_sessionsim::kSec;
using testing_sessionsim::ScriptedPeer;

// The order here does not decide which word wins: with ERROR listed first, a reply of OK followed
// by ERROR still gives OK.
const std::vector<std::string> kInitWords = {kReplyError, kReplyOk};

class ModemTest : public testing_sessionsim::SessionSimTest {
 protected:
  void SetUp() override {
    SessionSimTest::SetUp();
    // An empty script, so bytes planned for one case can't turn up in the next.
    peer_ = ScriptedPeer{};
  }
  // A new scene for the next case of a table.
  void Fresh() {
    // Taking the fixture down and up again gives a new host at time 0, so settings, peer, keys and
    // snapshots of the last case are gone and must be set again. SetUp is virtual, so a derived
    // fixture's additions come back too.
    TearDown();
    SetUp();
  }
  // The reply wait started at start_us (time is spent up to there first).
  std::string WaitFrom(int64_t start_us, int limit, const std::vector<std::string>& words, bool keys = false) {
    // Spend takes a length, not a time of day, so start_us must not lie before the present. With
    // the port opened at 0, WaitFrom(kSec, 10, ...) has its limit at 11 s.
    host_->Spend(start_us - host_->NowMicros());
    return WaitForModemReply(limit, words, keys);
  }
  ScriptedPeer peer_;
};

// --- The serial kit

TEST_F(ModemTest, KitHandsOutOneCharacterAtATimeAndFlushForgetsTheOneLookedAt) {
  host_->SetPeer(&peer_);
  // The length is given because the text holds a NUL, at which a plain literal would be cut to
  // "AB".
  peer_.At(1, std::string("AB\0C", 4));
  OpenModemPort();
  host_->Spend(1);
  EXPECT_EQ(ComCharReady(), 1);
  EXPECT_EQ(ComCharReady(), 1);  // asking again takes nothing
  EXPECT_EQ(ComReadChar(), 'A');
  EXPECT_EQ(ComReadChar(), 'B');
  EXPECT_EQ(ComCharReady(), 1);
  EXPECT_EQ(ComReadChar(), 0);  // a NUL is a character like any other
  EXPECT_EQ(ComCharReady(), 1);
  ComFlushInput();  // also the C that ComCharReady had already seen
  EXPECT_EQ(ComCharReady(), 0);
  // Reading with nothing there also gives 0, the same as a real NUL, so a caller has to ask
  // ComCharReady to tell the two apart.
  EXPECT_EQ(ComReadChar(), 0);
}

TEST_F(ModemTest, EveryOpenSetsCarrierModeTwoAndOnlyModeZeroSeesCharacters) {
  host_->SetPeer(&peer_);
  const Settings& s = TheSettings();
  // ComOpen alone leaves carrier mode 2. OpenModemPort, used further down, also sets mode 0, which
  // a modem without a carrier needs for its replies to be seen.
  ComOpen(s.port, s.baud);
  peer_.At(1, "RING");
  host_->Spend(2);
  EXPECT_EQ(ComCharReady(), 0);  // no carrier, mode 2
  ComSetCarrierMode(kCarrierIgnored);
  // The characters that came in under mode 2 were hidden, not lost: RING shows up as soon as the
  // mode changes.
  EXPECT_EQ(ComCharReady(), 1);
  ComClose();
  OpenModemPort();  // reopening puts carrier mode 0 back as well
  peer_.At(3, "R");
  host_->Spend(2);
  EXPECT_EQ(ComReadChar(), 'R');
  EXPECT_EQ(host_->EventsStartingWith("open"), (std::vector<std::string>{"open COM2 2400", "open COM2 2400"}));
}

TEST_F(ModemTest, KitCallsBeforeTheFirstOpenDoNothingAndASecondCloseIsHarmless) {
  host_->SetPeer(&peer_);
  ComSetDTR(0);
  ComClose();
  EXPECT_TRUE(host_->Events().empty());
  OpenModemPort();
  ComSetDTR(0);
  ComClose();
  ComClose();
  EXPECT_FALSE(host_->SerialIsOpen());
  EXPECT_FALSE(host_->Dtr());
  // One event for two ComSetDTR calls and three ComClose calls: the DTR call before the first open
  // left no trace, and closing does not touch DTR by itself.
  EXPECT_EQ(host_->EventsStartingWith("dtr"), std::vector<std::string>{"dtr 0"});
}

TEST_F(ModemTest, CommandsGoOutWithCrLf) {
  host_->SetPeer(&peer_);
  OpenModemPort();
  SendModemCommand(std::string(kDialCommand) + "5550100");
  HangUp();
  // The caller passes the bare command and the CR LF is added on sending; HangUp goes the same way
  // with ATH0.
  EXPECT_EQ(peer_.received, "ATDT5550100\r\nATH0\r\n");
}

// --- The reply wait

TEST_F(ModemTest, ReplyWaitEndsOnTheFirstCompleteWordAndKeepsEveryByte) {
  struct Case {
    std::string reply;
    std::vector<std::string> words;
    std::string found;
  };
  // A word counts wherever it stands in the bytes, but its characters must be adjacent and in the
  // same case. NO CARRIER is not among the words asked for in its case, so the wait reads past it
  // to BUSY.
  const std::vector<Case> cases = {
      {"AT\r\r\nOK\r\n", kInitWords, "OK"},
      {"AT\r\r\nERROR\r\nOK\r\n", kInitWords, "ERROR"},
      {"AT\r\r\nOK\r\nERROR\r\n", kInitWords, "OK"},
      {"ok\r\nOk\r\n", kInitWords, ""},  // case counts
      {"ATDT5\r\r\nNO CARRIER\r\nBUSY\r\n", {kReplyConnect, kReplyNoDialtone, kReplyBusy}, "BUSY"},
      {std::string("\0\0\xff\x80O\0K", 7), kInitWords, ""},  // a NUL between O and K
      {std::string("\0\0\xff\x80OK", 6), kInitWords, "OK"},
  };
  for (const Case& c : cases) {
    Fresh();
    host_->SetPeer(&peer_);
    OpenModemPort();
    peer_.At(2 * kSec, c.reply);
    EXPECT_EQ(WaitFrom(kSec, 10, c.words), c.found) << c.reply;
    if (!c.found.empty()) {
      // The wait stopped right at the word; nothing after it was taken.
      EXPECT_EQ(ResponseText(), c.reply.substr(0, c.reply.find(c.found) + c.found.size()));
      // The word ends the wait at the moment it arrives, here at 2 s, with no further time spent.
      EXPECT_EQ(host_->NowMicros(), 2 * kSec);
    } else {
      EXPECT_EQ(ResponseText(), c.reply);
      // Started at 1 s with a limit of 10 s, the wait gives up at the first microsecond beyond 11
      // s, since exactly the limit still counts as in time.
      EXPECT_EQ(host_->NowMicros(), 11 * kSec + 1);
    }
  }
}

TEST_F(ModemTest, AReplyCompletedInThePassInWhichTheLimitPassesIsNoReply) {
  struct Case {
    int64_t last_byte_after_start;
    std::string found;
  };
  const std::vector<Case> cases = {
      {10 * kSec - 1, "OK"},
      {10 * kSec, "OK"},  // exactly the limit has passed, not more
      {10 * kSec + 1, ""},
      {10 * kSec + 2, ""},
  };
  for (const Case& c : cases) {
    Fresh();
    host_->SetPeer(&peer_);
    OpenModemPort();
    const int64_t start = 3 * kSec;
    // The word is begun halfway through, so the time of the K alone decides whether it was
    // completed in time.
    peer_.At(start + 5 * kSec, "\r\nO");
    peer_.At(start + c.last_byte_after_start, "K");
    EXPECT_EQ(WaitFrom(start, 10, kInitWords), c.found) << c.last_byte_after_start;
    // With the start at 3 s, a K at 12,999,999 us ends the wait there. A K at 13,000,002 us is too
    // late to matter, as the wait was over at 13,000,001 us.
    EXPECT_EQ(host_->NowMicros(), std::min(start + c.last_byte_after_start, start + 10 * kSec + 1));
  }
}

TEST_F(ModemTest, GarbageNeverEndsTheWaitEarly) {
  // A fixed seed makes the same flood in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string flood;
  for (int i = 0; i < 50000; ++i) {
    char c = static_cast<char>(random() & 0xFF);
    if (c != 'O' && c != 'E') flood += c;  // neither word can form
  }
  struct Case {
    std::string tail;
    std::string found;
  };
  for (const Case& c : std::vector<Case>{{"", ""}, {"OK", "OK"}}) {
    Fresh();
    host_->SetPeer(&peer_);
    OpenModemPort();
    peer_.At(kSec, flood + c.tail);
    // NUL bytes and random bytes a millisecond apart through the whole window.
    for (int ms = 0; ms < 12000; ++ms) peer_.At(2 * kSec + ms * 1000, std::string(1, ms % 3 == 0 ? '\0' : 'k'));
    // The trickle runs from 2 s to just short of 14 s, past the limit at 11 s. Without a word,
    // bytes that keep coming must neither stretch the wait nor end it.
    EXPECT_EQ(WaitFrom(kSec, 10, kInitWords), c.found);
    // Only the tail is kept, however much came.
    EXPECT_LE(ResponseText().size(), 2 * kReplyKeptBytes);
    const std::string taken = c.found.empty() ? ResponseText() : flood + "OK";
    // What is kept must be the very end of what was taken: the front may be cut away, but nothing
    // in the middle may be lost.
    EXPECT_EQ(ResponseText(), taken.substr(taken.size() - ResponseText().size()));
    if (c.found.empty()) {
      EXPECT_EQ(host_->NowMicros(), 11 * kSec + 1);
    } else {
      EXPECT_GE(ResponseText().size(), kReplyKeptBytes);
    }
  }
}

TEST_F(ModemTest, ReplyWaitKeepsItsLengthAcrossMidnight) {
  // Midnight falls 5 s into the wait. The reply at 8 s comes at 00:00:03, when the time of day is
  // smaller than at the start, and must still be in time.
  LocalTime late{2026, 12, 23, 23, 59, 55, 0};
  for (bool reply : {true, false}) {
    Fresh();
    host_->SetStartTime(late);
    host_->SetPeer(&peer_);
    OpenModemPort();
    if (reply) peer_.At(8 * kSec, "OK");
    EXPECT_EQ(WaitFrom(0, 10, kInitWords), reply ? "OK" : "");
    EXPECT_EQ(host_->NowMicros(), reply ? 8 * kSec : 10 * kSec + 1);
  }
}

TEST_F(ModemTest, AKeyLeftWaitingDoesNotStopTheWaitAndStaysForLater) {
  host_->SetPeer(&peer_);
  OpenModemPort();
  // Keys are not polled in this wait, so the ESC lies in the queue from 2 s on. It must not be
  // taken, and must not keep the wait from noticing the reply at 6 s.
  host_->AddKey(2 * kSec, kKeyEscape);
  peer_.At(6 * kSec, "OK");
  EXPECT_EQ(WaitFrom(kSec, 10, kInitWords), "OK");
  EXPECT_LT(host_->NowMicros(), 6 * kSec + kSec / 10);  // at most a tick late
  EXPECT_EQ(host_->console->ReadKey(), kKeyEscape);
  // With no reply at all the wait still ends at its limit.
  EXPECT_EQ(WaitFrom(host_->NowMicros(), 10, kInitWords), "");
}

TEST_F(ModemTest, PolledKeyboardEscEndsTheProgramOtherKeysAreDropped) {
  Use(Program::kCall);
  host_->SetPeer(&peer_);
  OpenModemPort();
  host_->AddKey(2 * kSec, 'a');
  host_->AddKeys(3 * kSec, {kKeyExtended, kScanF1});
  host_->AddKeys(4 * kSec, {kKeyExtended, kKeyEscape});  // an extended key whose scan code is 27
  peer_.At(5 * kSec, "CONNECT 2400");
  EXPECT_EQ(WaitFrom(kSec, 60, {kReplyConnect}, true), "CONNECT");
  // Five key codes were queued and none is left, so the wait did read them. The last pair has to
  // be read as one key, or its 27 would have ended the program.
  EXPECT_EQ(host_->console->ReadKey(), -1);

  // The clock stands at 5 s after CONNECT, so this ESC comes 2 s into the second wait, long before
  // its limit of 60 s.
  host_->AddKey(7 * kSec, kKeyEscape);
  EXPECT_EQ(Run([&] { WaitForModemReply(60, {kReplyConnect}, true); }), 0);
  EXPECT_GE(host_->NowMicros(), 7 * kSec);
  EXPECT_LT(host_->NowMicros(), 12 * kSec);  // the closing window's two seconds and the wipe
  EXPECT_TRUE(host_->EventsStartingWith("send").empty());  // no hang-up command
  // The line is given up by dropping DTR at the end of the program, which happens once.
  EXPECT_EQ(host_->EventsStartingWith("dtr"), std::vector<std::string>{"dtr 0"});
}

// --- InitModem

class InitModemTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // The fatal window stays up until a key comes. This one releases it at 20 s, and the snapshot
    // a second earlier catches the window while it still waits.
    host_->AddKey(kKeyAt, 'x');
    host_->SnapshotAt(kKeyAt - kSec);
  }
  // The program's start-up modem steps on the virtual modem.
  std::optional<int> InitOnVirtualModem() {
    PhoneLine line;
    VirtualModem& modem = line.AddModem("5550100");
    ModemPeer peer(modem);
    host_->SetPeer(&peer);
    auto ended = Run(InitModem);
    // The line, the modem and the peer are locals, and the host lives on after this method, so it
    // must let go of the peer before they are destroyed.
    host_->SetPeer(nullptr);
    return ended;
  }
  // RowText includes its last column, hence the 1 taken off: a length of 43 covers columns 7 to
  // 49.
  std::string Status(size_t length) const { return host_->RowText(5, 7, 7 + static_cast<int>(length) - 1); }
  std::string Snapshot(size_t i, int row, int col, size_t length) const {
    return testing_sessionsim::PageText(host_->Snapshots().at(i), row, col, length);
  }
  int SnapshotAttr(size_t i, int row, int col) const {
    // A snapshot holds two bytes a cell, character then attribute, row after row. On 80 columns,
    // the attribute at (8, 21) is byte (7 * 80 + 20) * 2 + 1 = 1161. The cast keeps values above
    // 127 from turning negative.
    return static_cast<uint8_t>(host_->Snapshots().at(i)[((row - 1) * kScreenCols + col - 1) * 2 + 1]);
  }
  // The fatal window as it waited for its key: the rows at column 21 and
  // "Press any key...." at (17, 32), in the status colours.
  void ExpectWindow(const std::vector<FatalLine>& lines, size_t snapshot = 0) {
    ASSERT_FALSE(host_->Sweeps().empty());
    // The last sweep is looked at because alarm sweeps may have sounded before the window's own.
    EXPECT_EQ(host_->Sweeps().back(), std::make_pair(kModemSweepHz, kSweepEndHz));
    EXPECT_NE(Snapshot(snapshot, 6, 19, 43).find("SORRY...."), std::string::npos);
    for (const FatalLine& l : lines) {
      EXPECT_EQ(Snapshot(snapshot, l.row, 21, l.text.size()), l.text);
      EXPECT_EQ(SnapshotAttr(snapshot, l.row, 21), kBlackOnCyan);
    }
    EXPECT_EQ(Snapshot(snapshot, 17, 32, 17), "Press any key....");
  }
  static constexpr int64_t kKeyAt = 20 * kSec;
};

const std::string kHostNoReplyLine = "Modem would not return OK";
const std::string kCallNoReplyLine = "Modem refused to respond";
const std::string kContinuing = "Modem returned ERROR - continuing regardless";

TEST_F(InitModemTest, OkFromTheModemLeavesThePortOpenAndTheLastStatus) {
  struct Case {
    Program program;
    std::string status;
  };
  for (const Case& c : {Case{Program::kHost, "Received OK...                             "},
                        Case{Program::kCall, "Received OK...                                "}}) {
    Fresh();
    Use(c.program);
    // No value means InitModem returned; a value would be the status with which the program ended.
    EXPECT_EQ(InitOnVirtualModem(), std::nullopt);
    EXPECT_EQ(Sent(), std::vector<std::string>{"AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\\r\\n"});
    EXPECT_EQ(Status(c.status.size()), c.status);
    EXPECT_EQ(host_->AttrAt(5, 7), kBlackOnCyan);
    EXPECT_TRUE(host_->SerialIsOpen());
    EXPECT_TRUE(host_->Sweeps().empty());  // ALARM off
  }
}

TEST_F(InitModemTest, StatusTextsCoverTheLineAndTheWaitAfterInit) {
  struct Case {
    Program program;
    int delay;
    // The status line at 0.2 s (INIT sent), during the wait and at the end.
    std::string sending, waiting, received;
    int64_t wait_start_min, wait_start_max;
  };
  // Whatever stood on the status line (here up to the frame) is covered whole.
  const std::string fill(69, '#');
  // Pads a text to the 69 columns of the fill, so one '#' left showing anywhere in columns 7 to 75
  // fails the comparison.
  auto shown = [&fill](const std::string& text) { return text + std::string(fill.size() - text.size(), ' '); };
  // A wait counted in ticks may begin partway through one, so it can be up to a tick short. For 18
  // ticks that allows 944,444 to 1,000,001 us, for 30 ticks 1,611,111 to 1,666,667 us.
  const std::vector<Case> cases = {
      {Program::kHost, 30, shown("Sending init string..."), shown("Waiting for OK..."), shown("Received OK..."),
       17 * kSec / 18, 18 * kSec / 18 + 1},  // always 18 ticks
      {Program::kCall, 30, shown("Sending init string..."), shown("Waiting for OK..."), shown("Received OK..."),
       29 * kSec / 18, 30 * kSec / 18 + 1},  // DELAY ticks
  };
  for (const Case& c : cases) {
    Fresh();
    Use(c.program);
    // Both programs get the same DELAY, which shows that Host's wait does not follow it.
    test::RunSettings().delay = c.delay;
    test::RunSettings().alarm = true;
    PrintAt(fill, 5, 7, kBlackOnCyan);
    host_->SetPeer(&peer_);
    // Late enough that the snapshot at 4 s falls inside the reply wait, after the longer of the
    // two waits after INIT.
    peer_.At(5 * kSec, "\r\nOK\r\n");
    host_->SnapshotAt(kSec / 5);
    host_->SnapshotAt(4 * kSec);
    EXPECT_EQ(Run(InitModem), std::nullopt);
    ASSERT_GE(host_->Snapshots().size(), 2u);
    EXPECT_EQ(Snapshot(0, 5, 7, fill.size()), c.sending);
    EXPECT_EQ(Snapshot(1, 5, 7, fill.size()), c.waiting);
    // The end is read from the live screen, since InitModem returns at 5 s, before the fixture's
    // own snapshot is due.
    EXPECT_EQ(host_->RowText(5, 7, 6 + static_cast<int>(fill.size())), c.received);
    // Three alarm sweeps: before INIT, after the wait after it, after the reply.
    const int to = c.program == Program::kHost ? 50 : 500;
    const std::vector<std::pair<int, int>> sweeps(3, {7500, to});
    EXPECT_EQ(host_->Sweeps(), sweeps);
    std::vector<int64_t> sweep_times;
    for (const auto& e : host_->Events())
      if (e.what.rfind("sweep", 0) == 0) sweep_times.push_back(e.at_us);
    ASSERT_EQ(sweep_times.size(), 3u);
    EXPECT_EQ(sweep_times[0], 0);
    EXPECT_GE(sweep_times[1], c.wait_start_min);
    EXPECT_LE(sweep_times[1], c.wait_start_max);
    // The third sweep marks the moment the reply was recognised, with no delay after it.
    EXPECT_EQ(sweep_times[2], 5 * kSec);
  }
}

TEST_F(InitModemTest, AnInitWhoseEchoHoldsOkEndsTheWaitAtTheEcho) {
  test::RunSettings().init = "ATE1 LOOK";  // the modem refuses it, but the echo comes first
  OpenLogHere();
  EXPECT_EQ(InitOnVirtualModem(), std::nullopt);
  // The OK inside LOOK is enough to end the wait. The CR behind the echo and the modem's ERROR are
  // not taken, so the status says OK and nothing is logged.
  EXPECT_EQ(ResponseText(), "ATE1 LOOK");
  EXPECT_EQ(Status(43), "Received OK...                             ");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(InitModemTest, ErrorWithContinueOnErrorLogsAtOnceAndGoesOn) {
  struct Case {
    Program program;
    std::string status;
  };
  for (const Case& c : {Case{Program::kHost, "Received ERROR                          "},
                        Case{Program::kCall, "Received ERROR - continuing                "}}) {
    Fresh();
    Use(c.program);
    test::RunSettings().init = "ATY5";
    test::RunSettings().cont_on_error = true;
    OpenLogHere();
    EXPECT_EQ(InitOnVirtualModem(), std::nullopt);
    EXPECT_EQ(Status(c.status.size()), c.status);
    EXPECT_EQ(LogLines(), std::vector<std::string>{kContinuing});
  }
}

TEST_F(InitModemTest, ErrorWithoutContinueOnErrorShowsTheRefusalWindow) {
  struct Case {
    Program program;
    std::vector<FatalLine> lines;
    std::string log_line;
    bool logged_before_key;
  };
  const std::vector<Case> cases = {
      {Program::kHost,
       {{8, "Expected OK from Modem, but"},
        {9, "instead got ERROR"},
        {11, "Check the INIT string"},
        {12, "in VornHost.cfg"},
        {13, "(see your modem manual)"}},
       "Modem returned ERROR",
       true},
      {Program::kCall,
       {{8, "Expected OK from Modem, but"},
        {9, "instead got ERROR"},
        {11, "Check VornCall.Cfg for:"},
        {12, "INIT string"},
        {13, "(see your modem manual)"}},
       "Modem echoed ERROR",
       false},
  };
  for (const Case& c : cases) {
    Fresh();
    Use(c.program);
    test::RunSettings().init = "ATY5";
    OpenLogHere();
    EXPECT_EQ(InitOnVirtualModem(), kExitFailure);
    ExpectWindow(c.lines);
    std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], c.log_line);
    const int64_t at = host_->WrittenAt(c.log_line);
    if (c.logged_before_key) {
      EXPECT_LT(at, kKeyAt);
    } else {
      EXPECT_GE(at, kKeyAt);
    }
  }
}

TEST_F(InitModemTest, NoReplyShowsItsWindowTenSecondsIntoTheWait) {
  struct Case {
    Program program;
    int port;
    bool device;  // false: nothing can be opened (an unknown COM number, a missing device)
    std::string row8, row10, log_line;
  };
  const std::vector<Case> cases = {
      {Program::kHost, 2, true, "Can't get OK from Modem", "Check VornHost.Cfg for:", kHostNoReplyLine},
      {Program::kCall, 2, true, "Can't get response from Modem", "Check VornCall.Cfg for:", kCallNoReplyLine},
      {Program::kHost, 9, false, "Can't get OK from Modem", "Check VornHost.Cfg for:", kHostNoReplyLine},
      {Program::kCall, 0, false, "Can't get response from Modem", "Check VornCall.Cfg for:", kCallNoReplyLine},
  };
  for (const Case& c : cases) {
    Fresh();
    Use(c.program);
    test::RunSettings().port = c.port;
    OpenLogHere();
    if (c.device) host_->SetPeer(&peer_);  // a modem that says nothing
    host_->SnapshotAt(10 * kSec);          // the wait started within a second: no window yet
    EXPECT_EQ(Run(InitModem), kExitFailure);
    ExpectWindow({{8, c.row8},
                  {10, c.row10},
                  {11, "PORT and IRQ settings"},
                  {13, "Check your modem power supply"},
                  {14, "and serial cable."}},
                 1);
    EXPECT_EQ(Snapshot(0, 5, 7, 17), "Waiting for OK...");
    const int64_t at = host_->WrittenAt(c.log_line);
    EXPECT_GT(at, 10 * kSec);
    EXPECT_LT(at, 12 * kSec);
    EXPECT_EQ(host_->Sweeps().size(), 1u);  // ALARM off: only the window's
    // Why nothing could be opened is said outside the screen, and in the log
    // before the modem's silence.
    const std::string device = "/dev/ttyS" + std::to_string(c.port - 1);
    const std::string why = "COM" + std::to_string(c.port) + ": cannot open " + device + ": No such file or directory";
    EXPECT_EQ(host_->EventsStartingWith("notice COM"),
              c.device ? std::vector<std::string>{} : std::vector<std::string>{"notice " + why});
    const std::vector<std::string> log = LogLines();
    const std::vector<std::string> first = c.device ? std::vector<std::string>{c.log_line}
                                                    : std::vector<std::string>{why, c.log_line};
    ASSERT_GE(log.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + first.size()), first);
  }
}

TEST_F(InitModemTest, APortInUseEndsTheProgramNamingTheOtherProgram) {
  struct Case {
    Program program;
    int holder;  // 0: a program that left no lock file
    std::string name;
    std::vector<FatalLine> lines;
    std::string log_line;
  };
  const Case cases[] = {
      {Program::kHost, 4321, "vornhost",
       {{8, "COM2 is in use by another program"}, {9, "vornhost (process 4321)"}},
       "COM2 is in use by another program: vornhost (process 4321)"},
      {Program::kCall, 4321, "",
       {{8, "COM2 is in use by another program"}, {9, "(process 4321)"}},
       "COM2 is in use by another program: (process 4321)"},
      // An exclusive open of a program without a lock file: no PID to name.
      {Program::kCall, 0, "",
       {{8, "COM2 is held open exclusively by"}, {9, "a program that keeps no lock file"}},
       "COM2 is held open exclusively by a program that keeps no lock file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_line);
    Fresh();
    Use(c.program);
    OpenLogHere();
    host_->SetPeer(&peer_);
    host_->SetEnv("VORN_COM2", "/dev/ttyUSB0");
    host_->SetPortHolder(c.holder, c.name);
    EXPECT_EQ(Run(InitModem), kExitFailure);
    std::vector<FatalLine> lines = c.lines;
    lines.push_back({10, "/dev/ttyUSB0"});
    lines.push_back({12, "End that program first."});
    ExpectWindow(lines);
    // Nothing tells the user to check the PORT setting.
    EXPECT_EQ(Snapshot(0, 13, 21, 20), std::string(20, ' '));
    EXPECT_EQ(LogLines().at(0), c.log_line);
    // Nothing was sent: the other program's modem is left alone.
    EXPECT_TRUE(Sent().empty());
  }
}

}  // namespace
}  // namespace vorn
