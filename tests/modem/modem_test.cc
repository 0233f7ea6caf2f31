#include "modem/modem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modem/phoneline.h"

namespace vorn {
namespace {

constexpr char kHost[] = "5550100";
constexpr char kCaller[] = "5550199";
const std::string kOk = "\r\nOK\r\n";
const std::string kRing = "\r\nRING\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";
const std::string kConnect = "\r\nCONNECT 38400\r\n";
const std::string kRinging = "\r\nRINGING\r\n";

// What the modem sends back for bytes typed at time 0.
std::string Reply(const std::string& typed) {
  PhoneLine line;
  VirtualModem& m = line.AddModem(kHost);
  m.FromDte(typed, 0);
  return m.ToDte(0);
}

TEST(VirtualModemCommands, TableOfCommandLinesAndReplies) {
  struct Case {
    const char* typed;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"AT\r", "AT\r" + kOk},
      {"at\r", "at\r" + kOk},
      {"AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\r", "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\r" + kOk},
      {"ATE0\rAT\r", "ATE0\r" + kOk + kOk},
      {"ATV0\r", "ATV0\r0\r"},
      {"ATV0\rATY5\r", "ATV0\r0\rATY5\r4\r"},
      {"ATQ1\rAT\r", "ATQ1\rAT\r"},
      {"ATS7=55S7?\r", "ATS7=55S7?\r\r\n055\r\n" + kOk},
      {"AT S 7 = 9 S7?\r", "AT S 7 = 9 S7?\r\r\n009\r\n" + kOk},
      {"ATS12?\r", "ATS12?\r\r\n050\r\n" + kOk},
      {"ATI\r", "ATI\r\r\nVIRTUAL MODEM\r\n" + kOk},
      {"ATZ\r", "ATZ\r" + kOk},
      {"AT&F\r", "AT&F\r" + kOk},
      {"ATH0\r", "ATH0\r" + kOk},
      {"ATX\b\r", "ATX\b\r" + kOk},       // backspace takes the X back
      {"AT\n\r", "AT\n\r" + kOk},          // control bytes are no part of a command
      {"xyzAT\r", "xyzAT\r" + kOk},        // what comes before "AT" is passed over
      {"hello\r", "hello\r"},              // no "AT": no reply
      {"ATY5\r", "ATY5\r\r\nERROR\r\n"},
      {"ATX5\r", "ATX5\r\r\nERROR\r\n"},
      {"ATE2\r", "ATE2\r\r\nERROR\r\n"},
      {"AT&D4\r", "AT&D4\r\r\nERROR\r\n"},
      {"AT&Z\r", "AT&Z\r\r\nERROR\r\n"},
      {"AT&\r", "AT&\r\r\nERROR\r\n"},
      {"ATS7=256\r", "ATS7=256\r\r\nERROR\r\n"},
      {"ATS300=1\r", "ATS300=1\r\r\nERROR\r\n"},
      {"ATS7\r", "ATS7\r\r\nERROR\r\n"},
      {"ATO\r", "ATO\r\r\nERROR\r\n"},     // no call to go back to
      {"ATDT5x\r", "ATDT5x\r\r\nERROR\r\n"},
      {"ATE0Q1Y5\r", "ATE0Q1Y5\r"},        // refused after Q1: quiet all the same
  };
  for (const Case& c : cases) EXPECT_EQ(Reply(c.typed), c.reply) << "typed: " << c.typed;
}

TEST(VirtualModemCommands, SettingsStickAndErrorStopsTheLine) {
  PhoneLine line;
  VirtualModem& m = line.AddModem(kHost);
  m.FromDte("ATS0=2 S7=30 Y5 S8=9\r", 0);
  EXPECT_EQ(m.Register(0), 2);
  EXPECT_EQ(m.Register(7), 30);
  EXPECT_EQ(m.Register(8), 2);  // after the refused Y5 nothing ran
  m.FromDte("ATZ\r", 0);
  EXPECT_EQ(m.Register(0), 0);
  EXPECT_EQ(m.Register(7), 50);
}

// What third-party programs send in their init strings and dial chats: a
// data modem takes it (OK, or its answer to a query) and refuses only what it
// cannot do, such as fax classes.
TEST(VirtualModemCommands, CommonCommandsOfOtherProgramsAreTakenAsADataModemTakesThem) {
  struct Case {
    const char* command;  // after "AT"
    const char* answer;   // the information line before OK; "" none; nullptr: ERROR
  };
  const Case cases[] = {
      {"&W", ""},         {"&W0", ""},      {"T", ""},         {"P", ""},       {"&K0", ""},
      {"&K3", ""},        {"&S0", ""},      {"B0", ""},        {"B1", ""},      {"N1", ""},
      {"W2", ""},         {"\\N3", ""},     {"%C0", ""},       {"&Q5", ""},     {"Y0", ""},
      {"&G0", ""},        {"&P0", ""},      {"&J0", ""},       {"&T0", ""},     {"+FCLASS=0", ""},
      {"+FCLASS?", "0"},  {"+FCLASS=?", "(0)"},                {"+GMI", "VORN"},
      {"+GMM", "VIRTUAL MODEM"},            {"+GMR", "1.0"},   {"+GCAP", "+GCAP: +MS"},
      {"+MS?", "+MS: V34,1,300,33600,300,33600"},
      {"&K3&Q5\\N3%C0+FCLASS=0;+GMI", "VORN"},
      // What a data modem refuses.
      {"+FCLASS=1", nullptr}, {"+FCLASS=2.0", nullptr}, {"+FOO", nullptr}, {"+", nullptr},
      {"&K7", nullptr},       {"&T1", nullptr},         {"\\N8", nullptr},  {"%C4", nullptr},
      {"W3", nullptr},        {"&Q7", nullptr},         {"\\Q", nullptr},
  };
  for (const Case& c : cases) {
    const std::string typed = std::string("AT") + c.command + "\r";
    std::string want = typed + "\r\nERROR\r\n";
    if (c.answer != nullptr) want = typed + (*c.answer ? "\r\n" + std::string(c.answer) + "\r\n" : "") + kOk;
    EXPECT_EQ(Reply(typed), want) << "typed: " << c.command;
  }
}

// AT&V shows the profile as it stands, the settings that change nothing too.
TEST(VirtualModemCommands, AmpersandVShowsTheProfile) {
  const std::string reply = Reply("ATE0 &K0 S7=30 &V\r");
  EXPECT_EQ(reply,
            "ATE0 &K0 S7=30 &V\r\r\nE0 Q0 V1 X4 L2 M1 &C1 &D2 B0 N1 P0 T0 W0 Y0 &G0 &J0 &K0 &P0 &Q5 &S0 &T0 &W0 "
            "\\N3 %C0 S02:043 S03:013 S04:010 S05:008 S06:002 S07:030 S08:002 S09:006 S10:014 S11:095 S12:050\r\n" +
                kOk);
}

TEST(VirtualModemCommands, OverlongLineIsRefused) {
  std::string typed = "AT" + std::string(300, 'E') + "\r";
  std::string reply = Reply(typed);
  EXPECT_EQ(reply.substr(reply.size() - 9), "\r\nERROR\r\n");
}

TEST(VirtualModemCommands, GarbageNeverCrashesAndTheModemStillListens) {
  PhoneLine line;
  VirtualModem& m = line.AddModem(kHost);
  std::mt19937 random(7);
  std::string junk;
  for (int i = 0; i < 200000; ++i) {
    char c = static_cast<char>(random() & 0xff);
    if (c != 'A' && c != 'a') junk += c;  // no command can start
  }
  junk += std::string(5000, '\0');
  m.FromDte(junk, 0);
  EXPECT_LE(m.ToDte(0).size(), VirtualModem::kBufferBytes);
  m.FromDte("\rAT\r", Sec(1));
  EXPECT_EQ(m.ToDte(Sec(1)), "\rAT\r" + kOk);

  // And a stream with commands in it, random registers and all, still leaves a modem.
  std::string noise;
  for (int i = 0; i < 200000; ++i) noise += "AT&DSE0Q1V0X3Z=?0123\r\n+ "[random() % 25];
  m.FromDte(noise, Sec(2));
  line.AdvanceTo(Sec(1000));
  EXPECT_LE(m.ToDte(Sec(1000)).size(), VirtualModem::kBufferBytes);
}

// Writes bytes as a program that minds the modem's room would, every 10 ms.
void WritePaced(VirtualModem& m, const std::string& bytes, int64_t t) {
  for (size_t sent = 0; sent < bytes.size(); t += Sec(0.01)) {
    size_t n = std::min(m.Room(t), bytes.size() - sent);
    m.FromDte(bytes.substr(sent, n), t);
    sent += n;
  }
}

// Two modems on one line, for the call tests.
struct TwoModems : ::testing::Test {
  PhoneLine line;
  VirtualModem& host = line.AddModem(kHost);
  VirtualModem& caller = line.AddModem(kCaller);
  std::vector<std::pair<int64_t, std::string>> log;

  TwoModems() {
    line.SetLogger([this](int64_t at, const std::string& number, const std::string& what) {
      log.emplace_back(at, number + " " + what);
    });
  }
  // Brings the two modems into data mode; returns the time of CONNECT.
  int64_t Connect() {
    caller.FromDte("ATDT555-0100\r", 0);
    host.FromDte("ATA\r", Sec(1.5));
    int64_t t = Sec(1.5) + line.Config().connect_delay_us;
    host.ToDte(t);
    caller.ToDte(t);
    return t;
  }
  std::vector<int64_t> TimesOf(const std::string& what) const {
    std::vector<int64_t> times;
    for (const auto& [at, text] : log)
      if (text == what) times.push_back(at);
    return times;
  }
};

TEST_F(TwoModems, CalledLineRingsAtTheCadenceUntilAnswered) {
  caller.FromDte("ATDT 555-0100\r", 0);
  EXPECT_EQ(caller.ToDte(0), "ATDT 555-0100\r");
  EXPECT_EQ(host.ToDte(Sec(1) - 1), "");
  EXPECT_EQ(host.ToDte(Sec(1)), kRing);
  EXPECT_EQ(host.ToDte(Sec(7) - 1), "");
  EXPECT_EQ(host.ToDte(Sec(7)), kRing);
  EXPECT_EQ(host.ToDte(Sec(13)), kRing);
  EXPECT_EQ(host.Register(1), 3);
  host.FromDte("ATA\r\n", Sec(14));
  EXPECT_EQ(host.ToDte(Sec(17) - 1), "ATA\r");  // the line feed after it is no key press
  EXPECT_EQ(host.ToDte(Sec(17)), kConnect);
  EXPECT_EQ(caller.ToDte(Sec(17)), kRinging + kRinging + kRinging + kConnect);
  EXPECT_EQ(host.CurrentMode(), VirtualModem::Mode::kData);
  EXPECT_EQ(caller.CurrentMode(), VirtualModem::Mode::kData);
  EXPECT_EQ(host.ToDte(Sec(30)), "");  // no more rings once answered
}

TEST(PhoneLineConfig, CadenceAndSpeedComeFromTheLine) {
  LineConfig config;
  config.ring_on_us = Sec(1);
  config.ring_off_us = Sec(2);
  config.speed = 2400;
  PhoneLine slow(config);
  VirtualModem& a = slow.AddModem("1");
  VirtualModem& b = slow.AddModem("2");
  b.FromDte("ATDT1\r", 0);
  slow.AdvanceTo(Sec(10));
  EXPECT_EQ(a.ToDte(Sec(10)), kRing + kRing + kRing + kRing);  // at 1, 4, 7, 10 s
  a.FromDte("ATA\r", Sec(10));
  EXPECT_EQ(b.ToDte(Sec(20)).substr(6), kRinging + kRinging + kRinging + kRinging + "\r\nCONNECT 2400\r\n");
  b.FromDte("ATX0V0\r", Sec(20));  // typed in data mode: data, not commands
  EXPECT_EQ(a.ToDte(Sec(21)), "ATA\r\r\nCONNECT 2400\r\nATX0V0\r");
}

TEST_F(TwoModems, DataCrossesBothWaysPacedAtTheConnectSpeed) {
  int64_t t0 = Connect();
  caller.FromDte("hello", t0);
  host.FromDte("world", t0);
  EXPECT_EQ(host.ToDte(Sec(60)), "hello");
  EXPECT_EQ(caller.ToDte(Sec(60)), "world");

  // 38400 bytes take ten seconds at 38400 bits per second, ten bits a byte.
  int64_t t1 = Sec(60);
  std::string block(38400, 'x');
  WritePaced(caller, block, t1);
  int64_t last = t1;
  size_t got = 0;
  while (got < block.size()) {
    int64_t next = host.NextOutputMicros();
    ASSERT_NE(next, kLineNever);
    got += host.ToDte(next).size();
    last = next;
  }
  double seconds = (last - t1) / 1e6;
  EXPECT_NEAR(seconds, 10.0, 10.0 * 0.02);
}

TEST_F(TwoModems, HangUpAfterEscapeGivesNoCarrierOnTheFarSide) {
  int64_t t0 = Connect();
  host.FromDte("+++", t0 + Sec(1.5));
  EXPECT_EQ(host.ToDte(t0 + Sec(2.4)), "");
  EXPECT_EQ(host.ToDte(t0 + Sec(2.5)), kOk);
  EXPECT_EQ(host.CurrentMode(), VirtualModem::Mode::kOnlineCommand);
  EXPECT_EQ(caller.ToDte(t0 + Sec(2.5)), "+++");  // the pluses went down the line
  host.FromDte("ATH0\r\n", t0 + Sec(3));
  EXPECT_EQ(host.ToDte(t0 + Sec(3)), "ATH0\r" + kOk + "\n");
  EXPECT_EQ(caller.ToDte(t0 + Sec(3)), kNoCarrier);
  EXPECT_EQ(caller.CurrentMode(), VirtualModem::Mode::kCommand);
  EXPECT_FALSE(caller.InCall());
  EXPECT_FALSE(host.InCall());
}

TEST_F(TwoModems, EscapeWithoutGuardTimesIsData) {
  int64_t t0 = Connect();
  host.FromDte("a+++", t0 + Sec(2));           // no silence before
  host.FromDte("+++b", t0 + Sec(4));           // a byte within the guard after
  host.FromDte("++", t0 + Sec(6));
  host.FromDte("+", t0 + Sec(7.5));            // too slow between the pluses
  EXPECT_EQ(caller.ToDte(t0 + Sec(12)), "a++++++b+++");
  EXPECT_EQ(host.ToDte(t0 + Sec(12)), "");
  EXPECT_EQ(host.CurrentMode(), VirtualModem::Mode::kData);
  // Escape, then ATO goes back online.
  host.FromDte("+++", t0 + Sec(14));
  host.FromDte("ATO\r", t0 + Sec(16));
  EXPECT_EQ(host.ToDte(t0 + Sec(16)), kOk + "ATO\r" + kConnect);
  host.FromDte("again", t0 + Sec(17));
  EXPECT_EQ(caller.ToDte(t0 + Sec(18)), "+++again");
}

TEST_F(TwoModems, DtrDropHangsUpUnderAndD2AndIsIgnoredUnderAndD0) {
  host.FromDte("AT&D0\r", 0);
  int64_t t0 = Connect();
  host.SetDtr(false, t0 + Sec(1));
  EXPECT_EQ(host.CurrentMode(), VirtualModem::Mode::kData);
  host.SetDtr(true, t0 + Sec(1));
  caller.SetDtr(false, t0 + Sec(2));  // &D2, the default
  EXPECT_EQ(caller.ToDte(t0 + Sec(2)), kNoCarrier);
  EXPECT_EQ(host.ToDte(t0 + Sec(2)), kNoCarrier);
  EXPECT_FALSE(host.InCall());
  // DTR down under &D2: the modem does not listen.
  caller.FromDte("AT\r", t0 + Sec(3));
  EXPECT_EQ(caller.ToDte(t0 + Sec(3)), "");
}

TEST_F(TwoModems, DataInFlightIsLostWhenTheSenderHangsUp) {
  int64_t t0 = Connect();
  ASSERT_EQ(caller.Room(t0), 1920u);            // half a second at 38400
  caller.FromDte(std::string(1920, 'z'), t0);
  EXPECT_EQ(caller.Room(t0), 0u);
  caller.SetDtr(false, t0 + Sec(0.25));
  std::string got = host.ToDte(t0 + Sec(5));
  ASSERT_GE(got.size(), kNoCarrier.size());
  EXPECT_EQ(got.substr(got.size() - kNoCarrier.size()), kNoCarrier);
  size_t data = got.size() - kNoCarrier.size();
  EXPECT_NEAR(static_cast<double>(data), 960, 2);
}

TEST_F(TwoModems, WritingPastTheTransmitBufferLosesTheRest) {
  int64_t t0 = Connect();
  caller.FromDte(std::string(1920, 'a') + std::string(1000, 'b'), t0);
  EXPECT_EQ(host.ToDte(t0 + Sec(5)), std::string(1920, 'a'));
  EXPECT_EQ(caller.Room(t0 + Sec(5)), 1920u);  // drained again
}

// A modem with a deep buffer (--buffer) holds what it is given and lets it
// out at the line's pace; room comes back as the line carries it.
TEST_F(TwoModems, ADeepDataBufferHoldsWhatTheLineHasNotCarriedYet) {
  caller.SetDataBuffer(65536);
  int64_t t0 = Connect();
  ASSERT_EQ(caller.Room(t0), 65536u);
  const std::string data(65536, 'd');
  caller.FromDte(data, t0);
  EXPECT_EQ(caller.Room(t0), 0u);
  EXPECT_NEAR(static_cast<double>(caller.Room(t0 + Sec(1))), 3840, 2);  // a second at 38400
  EXPECT_EQ(host.ToDte(t0 + Sec(20)), data);
  EXPECT_EQ(caller.Room(t0 + Sec(20)), 65536u);
}

TEST_F(TwoModems, BusyLine) {
  Connect();
  VirtualModem& third = line.AddModem("5550111");
  third.FromDte("ATDT5550100\r", Sec(10));
  EXPECT_EQ(third.ToDte(Sec(11)), "ATDT5550100\r\r\nBUSY\r\n");
  line.MarkBusy("5550123");
  third.FromDte("ATDT555 0123\r", Sec(20));
  EXPECT_EQ(third.ToDte(Sec(21)), "ATDT555 0123\r\r\nBUSY\r\n");
  // Below X3 a busy tone is not recognised: the carrier wait runs out.
  third.FromDte("ATX2DT5550123\r", Sec(30));
  EXPECT_EQ(third.ToDte(Sec(79)), "ATX2DT5550123\r");
  EXPECT_EQ(third.ToDte(Sec(80)), kNoCarrier);
}

TEST_F(TwoModems, NoDialTone) {
  line.MarkNoDialTone(kCaller);
  caller.FromDte("ATDT5550100\r", 0);
  EXPECT_EQ(caller.ToDte(Sec(1)), "ATDT5550100\r\r\nNO DIALTONE\r\n");
  EXPECT_EQ(host.ToDte(Sec(10)), "");
  caller.FromDte("ATX3DT5550100\r", Sec(10));  // dialling blind
  EXPECT_EQ(caller.ToDte(Sec(60)), "ATX3DT5550100\r" + kNoCarrier);
}

TEST_F(TwoModems, NoAnswerWithinS7GivesNoCarrierAndStopsTheRinging) {
  caller.FromDte("ATS7=20DT5550100\r", 0);
  EXPECT_EQ(caller.ToDte(Sec(20) - 1), "ATS7=20DT5550100\r" + kRinging + kRinging + kRinging + kRinging);
  EXPECT_EQ(caller.ToDte(Sec(20)), kNoCarrier);
  EXPECT_EQ(TimesOf("5550100 ring 1"), std::vector<int64_t>{Sec(1)});
  EXPECT_EQ(host.ToDte(Sec(60)), kRing + kRing + kRing + kRing);  // 1, 7, 13, 19 s
  EXPECT_FALSE(host.InCall());
}

TEST_F(TwoModems, AnswerWithNothingRingingWaitsForCarrierThenGivesUp) {
  host.FromDte("ATS7=10A\r", 0);
  EXPECT_EQ(host.ToDte(Sec(10)), "ATS7=10A\r" + kNoCarrier);
  // Off hook meanwhile: a call gets BUSY.
  host.FromDte("ATA\r", Sec(20));
  caller.FromDte("ATDT5550100\r", Sec(20));
  EXPECT_EQ(caller.ToDte(Sec(21)), "ATDT5550100\r\r\nBUSY\r\n");
}

TEST_F(TwoModems, KeyPressWhileDiallingGivesUp) {
  caller.FromDte("ATDT5550100\r\n", 0);
  caller.FromDte("x", Sec(3));
  EXPECT_EQ(caller.ToDte(Sec(3)), "ATDT5550100\r" + kRinging + kNoCarrier);
  EXPECT_EQ(host.ToDte(Sec(20)), kRing);  // the one ring before the caller gave up
}

TEST_F(TwoModems, AutoAnswerAfterS0Rings) {
  host.FromDte("ATS0=2\r", 0);
  caller.FromDte("ATDT5550100\r", 0);
  EXPECT_EQ(caller.ToDte(Sec(7) + line.Config().connect_delay_us).substr(12), kRinging + kRinging + kConnect);
  EXPECT_EQ(host.ToDte(Sec(11)), "ATS0=2\r" + kOk + kRing + kRing + kConnect);
}

TEST_F(TwoModems, PulseAndPlainDialAndTheShortResultForms) {
  struct Case {
    const char* setup;  // typed on both modems first
    const char* dial;
    std::string answered;  // what the answering side then shows: RING, CONNECT
  };
  const std::vector<Case> cases = {
      {"ATE0\r", "ATDP5550100\r", kRing + kConnect},
      {"ATE0X0\r", "ATD(555)0100\r", kRing + "\r\nCONNECT\r\n"},
      {"ATE0V0\r", "ATD 555 0100\r", "2\r28\r"},
      {"ATE0V0X0\r", "ATDT5550100\r", "2\r1\r"},
  };
  int64_t t = 0;
  for (const Case& c : cases) {
    host.FromDte(c.setup, t);
    caller.FromDte(c.setup, t);
    host.ToDte(t);
    caller.FromDte(c.dial, t);
    host.FromDte("ATA\r", t + Sec(1.5));
    EXPECT_EQ(host.ToDte(t + Sec(10)), c.answered) << c.dial;
    host.SetDtr(false, t + Sec(11));
    host.SetDtr(true, t + Sec(11));
    host.FromDte("ATZ\r", t + Sec(12));
    caller.FromDte("ATZ\r", t + Sec(12));
    t += Sec(20);
  }
}

TEST_F(TwoModems, CallerHangingUpStopsTheRinging) {
  caller.FromDte("ATDT5550100\r", 0);
  caller.SetDtr(false, Sec(3));
  // At once: nothing rings from the moment of the hang-up.
  EXPECT_FALSE(host.Ringing());
  caller.SetDtr(true, Sec(3));
  EXPECT_EQ(host.ToDte(Sec(30)), kRing);
  EXPECT_FALSE(host.Ringing());
  // And the line is free for the call back.
  caller.FromDte("ATDT5550100\r", Sec(30));
  EXPECT_EQ(host.ToDte(Sec(31)), kRing);
}

// The caller hears of each ring of the far end from X3 on, as the ring starts,
// whether a modem or nobody has the number; not after the answer.
TEST_F(TwoModems, RingingIsReportedToTheCallerFromX3) {
  struct Case {
    const char* setup;
    const char* number;
    std::string heard;  // by the caller until 14 s, with the rings at 1, 7 and 13 s
  };
  const std::vector<Case> cases = {
      {"ATE0\r", "5550100", kRinging + kRinging + kRinging},
      {"ATE0X3\r", "5550100", kRinging + kRinging + kRinging},
      {"ATE0X2\r", "5550100", ""},
      {"ATE0X0\r", "5550100", ""},
      {"ATE0V0\r", "5550100", "9\r9\r9\r"},
      {"ATE0Q1\r", "5550100", ""},
      {"ATE0\r", "5550177", kRinging + kRinging + kRinging},  // rings nowhere
  };
  int64_t t = 0;
  for (const Case& c : cases) {
    caller.FromDte(c.setup, t);
    caller.ToDte(t);
    caller.FromDte(std::string("ATDT") + c.number + "\r", t);
    EXPECT_EQ(caller.ToDte(t + Sec(1) - 1), "") << c.setup << c.number;
    EXPECT_EQ(caller.ToDte(t + Sec(14)), c.heard) << c.setup << c.number;
    caller.SetDtr(false, t + Sec(14));
    caller.SetDtr(true, t + Sec(14));
    caller.FromDte("ATZ\r", t + Sec(15));
    host.ToDte(t + Sec(20));
    t += Sec(20);
  }
  // Answered on the first ring: one RINGING, then CONNECT, and no more.
  caller.ToDte(t);
  caller.FromDte("ATE0DT5550100\r", t);
  host.FromDte("ATA\r", t + Sec(2));
  EXPECT_EQ(caller.ToDte(t + Sec(30)), "ATE0DT5550100\r" + kRinging + kConnect);
}

TEST(PhoneLineFaults, BitErrorsAndDropsAreSeededAndRepeatable) {
  auto run = [](double ber, double drop, uint64_t seed) {
    LineConfig config;
    config.bit_error_rate = ber;
    config.drop_probability = drop;
    config.seed = seed;
    PhoneLine line(config);
    VirtualModem& a = line.AddModem("1");
    VirtualModem& b = line.AddModem("2");
    b.FromDte("ATDT1\r", 0);
    a.FromDte("ATA\r", Sec(2));
    a.ToDte(Sec(10));
    WritePaced(b, std::string(20000, 'U'), Sec(10));
    return a.ToDte(Sec(100));
  };
  std::string clean = run(0, 0, 1);
  EXPECT_EQ(clean, std::string(20000, 'U'));
  std::string noisy = run(0.001, 0, 1);
  ASSERT_EQ(noisy.size(), 20000u);
  int flipped = 0;
  for (char c : noisy) flipped += __builtin_popcount(static_cast<unsigned char>(c ^ 'U'));
  EXPECT_NEAR(flipped, 160, 60);  // 160000 bits at 1e-3
  EXPECT_EQ(run(0.001, 0, 1), noisy);
  EXPECT_NE(run(0.001, 0, 2), noisy);
  std::string lossy = run(0, 0.01, 1);
  EXPECT_NEAR(static_cast<double>(lossy.size()), 19800, 80);
  EXPECT_EQ(run(0, 0.01, 1), lossy);
}

TEST(PhoneLineTelephones, VoiceCallRingsAModemAndAnsweringItGivesNoCarrier) {
  PhoneLine line;
  VirtualModem& host = line.AddModem(kHost);
  Telephone& phone = line.AddTelephone(kCaller);
  phone.Dial("555-0100", 0);
  EXPECT_EQ(host.ToDte(Sec(8)), kRing + kRing);
  host.FromDte("ATS7=5A\r", Sec(8));
  EXPECT_EQ(host.ToDte(Sec(13)), "ATS7=5A\r" + kNoCarrier);
  EXPECT_FALSE(phone.InCall());  // the modem hung up on the voice caller
  phone.HangUp(Sec(14));
  // A modem calling a telephone that is picked up gets no carrier either.
  VirtualModem& other = line.AddModem("5550111");
  other.FromDte("ATS7=10DT5550199\r", Sec(20));
  line.AdvanceTo(Sec(22));
  EXPECT_EQ(phone.RingsHeard(), 1);
  phone.PickUp(Sec(22));
  EXPECT_EQ(other.ToDte(Sec(30)), "ATS7=10DT5550199\r" + kRinging + kNoCarrier);
}

}  // namespace
}  // namespace vorn
