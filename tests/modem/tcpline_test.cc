// Lines between machines in simulated time: two phone lines whose stream
// stations are joined by a pump that moves the stream's bytes as the tool's
// sockets would, so a whole call crosses from one line to the other.
#include "modem/tcpline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keycases.h"
#include "modem/modem.h"

namespace vorn {
namespace {

TEST(TcpGreeting, OnlyOurGreetingIsACall) {
  struct Case {
    std::string bytes;
    Greeting expected;
    std::string number;
  };
  const Case cases[] = {
      {"VORNLINE 1 CALL 5550100\n", Greeting::kCall, "5550100"},
      {"VORNLINE 1 CALL *70#\nrest", Greeting::kCall, "*70#"},
      {"", Greeting::kIncomplete, ""},
      {"VORNLINE 1 CA", Greeting::kIncomplete, ""},
      {"VORNLINE 1 CALL 555", Greeting::kIncomplete, ""},
      {"GET / HTTP/1.0\r\n\r\n", Greeting::kRefused, ""},
      {"\x16\x03\x01\x02\x00", Greeting::kRefused, ""},  // a TLS hello
      {"SSH-2.0-OpenSSH\r\n", Greeting::kRefused, ""},
      {"vornline 1 call 5550100\n", Greeting::kRefused, ""},
      {"VORNLINE 2 CALL 5550100\n", Greeting::kCall, "5550100"},
      {"VORNLINE 3 CALL 5550100\n", Greeting::kRefused, ""},
      {"VORNLINE ", Greeting::kIncomplete, ""},
      {"VORNLINE 1 CALL \n", Greeting::kRefused, ""},
      {"VORNLINE 1 CALL 555 0100\n", Greeting::kRefused, ""},
      {"VORNLINE 1 CALL 5550100\r\n", Greeting::kRefused, ""},
      {"VORNLINE 1 CALL " + std::string(kGreetingMax, '5'), Greeting::kRefused, ""},
      {"VORNLINE 1 CALL " + std::string(kGreetingMax, '5') + "\n", Greeting::kRefused, ""},
  };
  for (const Case& c : cases) {
    std::string number;
    size_t length = 0;
    EXPECT_EQ(ReadGreeting(c.bytes, &number, &length), c.expected) << c.bytes;
    EXPECT_EQ(number, c.number) << c.bytes;
    if (c.expected == Greeting::kCall) {
      EXPECT_EQ(c.bytes[length - 1], '\n') << c.bytes;
    }
  }
}

constexpr int64_t kStep = 10000;  // the pump's turn, as a poll loop's

// The calling machine's line (modem 5550199, 5550100 routed away) and the
// answering machine's line (modem 5550100), with the stream between them.
class JoinedLines : public testing::Test {
 protected:
  // The far line rings at another cadence than this one, so that rings
  // told from there are told apart from this line's.
  static LineConfig FarLine() {
    LineConfig config;
    config.ring_on_us = Sec(1);
    config.ring_off_us = Sec(2);
    return config;
  }
  PhoneLine here, there{FarLine()};
  VirtualModem& caller = here.AddModem("5550199");
  RouteStation& route = here.AddStation<RouteStation>("5550100", "far:5700");
  VirtualModem& callee = there.AddModem("5550100");
  IncomingStation& incoming = there.AddStation<IncomingStation>("tcp1");
  bool open = false;
  int streams = 0;
  // The far end is an older vornmodem: it drops a greeting of version 2 unanswered.
  bool older_far_end = false;
  int64_t now = 0;
  std::string caller_saw, callee_saw;
  // When each RINGING reached the calling program, and each RING the answering one.
  std::vector<int64_t> ringing_at, ring_at;

  // Runs both lines to t; the stream opens when the routed number rings.
  void RunTo(int64_t t) {
    for (; now <= t; now += kStep) {
      here.AdvanceTo(now);
      there.AdvanceTo(now);
      if (route.WantsStream()) {
        route.StreamOpening();
        route.StreamConnected();
        incoming.StreamAccepted(now);
        open = true;
        ++streams;
      }
      if (open) {
        std::string up = route.TakeOutgoing(), down = incoming.TakeOutgoing();
        if (older_far_end && incoming.AwaitingGreeting() && up.rfind(GreetingStart(2), 0) == 0) {
          CloseStream();
          continue;
        }
        if (!up.empty()) incoming.StreamReceived(up, now);
        if (!down.empty()) route.StreamReceived(down, now);
        if (route.WantsClose() || incoming.WantsClose()) CloseStream();
      }
      Collect(caller.ToDte(now), "\r\nRINGING\r\n", &caller_saw, &ringing_at);
      Collect(callee.ToDte(now), "\r\nRING\r\n", &callee_saw, &ring_at);
    }
  }
  void Collect(const std::string& bytes, const std::string& word, std::string* saw, std::vector<int64_t>* at) {
    const size_t before = Count(*saw, word);
    *saw += bytes;
    for (size_t n = Count(*saw, word); n > before; --n) at->push_back(now);
  }
  static size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  void CloseStream() {
    route.StreamClosed(now);
    incoming.StreamClosed(now);
    open = false;
  }
  // Dials, lets it ring once, answers there; returns once both are connected.
  void Connect() {
    caller.FromDte("ATDT5550100\r", now);
    RunTo(now + Sec(2));
    ASSERT_NE(callee_saw.find("RING"), std::string::npos);
    callee.FromDte("ATA\r", now);
    RunTo(now + Sec(4));
    ASSERT_NE(caller_saw.find("CONNECT 38400"), std::string::npos) << caller_saw;
    ASSERT_NE(callee_saw.find("CONNECT 38400"), std::string::npos) << callee_saw;
    caller_saw.clear();
    callee_saw.clear();
  }
};

TEST_F(JoinedLines, ACallCrossesBothWaysAndAHangUpEndsItOnBothLines) {
  Connect();
  // Each write fits the modem's half second of transmit buffer.
  std::string up(3000, '\0'), down(1500, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>(255 - i);
  caller.FromDte(up.substr(0, 1500), now);
  callee.FromDte(down, now);
  RunTo(now + Sec(1));
  caller.FromDte(up.substr(1500), now);
  RunTo(now + Sec(2));
  EXPECT_TRUE(callee_saw == up) << callee_saw.size() << " bytes of " << up.size();
  EXPECT_TRUE(caller_saw == down) << caller_saw.size() << " bytes of " << down.size();
  EXPECT_EQ(streams, 1);

  callee.SetDtr(false, now);  // the answering program is done
  RunTo(now + Sec(1));
  EXPECT_FALSE(open);
  EXPECT_NE(caller_saw.find("NO CARRIER"), std::string::npos) << caller_saw;
  EXPECT_FALSE(route.InCall());
  EXPECT_FALSE(incoming.InCall());
  EXPECT_TRUE(incoming.Idle());
}

TEST_F(JoinedLines, TheRouteServesTheNextCallToo) {
  Connect();
  caller.SetDtr(false, now);
  RunTo(now + Sec(1));
  ASSERT_FALSE(open);
  caller.SetDtr(true, now);
  callee.SetDtr(true, now);
  RunTo(now + Sec(1));
  callee_saw.clear();
  Connect();
  EXPECT_EQ(streams, 2);
}

TEST_F(JoinedLines, ACallerWhoGivesUpWhileItRingsStopsTheRinging) {
  caller.FromDte("ATDT5550100\r", now);
  RunTo(now + Sec(2));
  ASSERT_TRUE(callee.Ringing());
  caller.FromDte("\r", now);  // any key ends the dialling
  RunTo(now + Sec(1));
  EXPECT_FALSE(open);
  EXPECT_FALSE(callee.InCall());
}

TEST_F(JoinedLines, AFarEndThatAnswersWithAnythingElseIsHungUp) {
  caller.FromDte("ATDT5550100\r", now);
  RunTo(now + Sec(2));
  ASSERT_TRUE(open);
  route.StreamReceived("HTTP/1.1 400 Bad Request\r\n", now);
  EXPECT_TRUE(route.WantsClose());
  EXPECT_FALSE(route.InCall());
}

// The calling program hears RINGING when the modem on the other machine
// rings, at that line's cadence: not when the stream opens, a dial time
// earlier, nor at this line's cadence.
TEST_F(JoinedLines, RingingFollowsTheRingsOfTheFarModem) {
  caller.FromDte("ATDT5550100\r", now);
  RunTo(Sec(10.5));
  ASSERT_EQ(ring_at.size(), 3u) << callee_saw;  // at 2, 5 and 8 s
  ASSERT_EQ(ringing_at.size(), ring_at.size()) << caller_saw;
  for (size_t i = 0; i < ring_at.size(); ++i) EXPECT_LE(std::abs(ringing_at[i] - ring_at[i]), kStep) << i;
  EXPECT_GE(ring_at[0], Sec(2));  // this line's dial time, then the far line's
  EXPECT_EQ(streams, 1);
  callee.FromDte("ATA\r", now);
  RunTo(now + Sec(4));
  EXPECT_NE(caller_saw.find("CONNECT 38400"), std::string::npos) << caller_saw;
}

// Calling an older vornmodem: it closes the greeting of version 2 without a
// word; the call goes again in version 1 and connects, the rings timed here.
TEST_F(JoinedLines, AnOlderFarEndIsCalledAgainInTheOldHandshake) {
  older_far_end = true;
  caller.FromDte("ATDT5550100\r", now);
  RunTo(Sec(4));
  EXPECT_EQ(streams, 2);
  ASSERT_EQ(ring_at.size(), 1u) << callee_saw;
  ASSERT_EQ(ringing_at.size(), 1u) << caller_saw;
  EXPECT_LE(std::abs(ringing_at[0] - ring_at[0]), kStep);
  callee.FromDte("ATA\r", now);
  RunTo(now + Sec(4));
  EXPECT_NE(caller_saw.find("CONNECT 38400"), std::string::npos) << caller_saw;
  EXPECT_EQ(streams, 2);
}

// A far number that cannot ring ends the stream with a word: no second call.
TEST_F(JoinedLines, ABusyFarNumberIsNotCalledAgain) {
  there.MarkBusy("5550100");
  caller.FromDte("ATDT5550100\r", now);
  RunTo(Sec(4));
  EXPECT_FALSE(open);
  EXPECT_EQ(streams, 1);
  EXPECT_TRUE(ringing_at.empty()) << caller_saw;
}

// The far machine refuses the caller's key: its modem reports REFUSED at
// once (not NO CARRIER after its wait), and the tool is to tell of it.
TEST(KeyedLines, ACallRefusedForItsKeyIsReportedAsRefused) {
  int64_t wall = 1800000000;
  uint64_t nonce = 1;
  LineKey ours{"s3cret", [&] { return wall; }, [&] { return nonce++; }};
  LineKey theirs{"other", [&] { return wall; }, [&] { return nonce++; }};
  PhoneLine here, there;
  VirtualModem& caller = here.AddModem("5550199");
  RouteStation& route = here.AddStation<RouteStation>("5550100", "far:5700", &ours);
  VirtualModem& callee = there.AddModem("5550100");
  IncomingStation& incoming = there.AddStation<IncomingStation>("tcp1", &theirs);
  caller.FromDte("ATDT5550100\r", 0);
  here.AdvanceTo(Sec(1));
  ASSERT_TRUE(route.WantsStream());
  route.StreamOpening();
  route.StreamConnected();
  incoming.StreamAccepted(Sec(1));
  incoming.StreamReceived(route.TakeOutgoing(), Sec(1));
  EXPECT_TRUE(incoming.WantsClose());
  route.StreamReceived(incoming.TakeOutgoing(), Sec(1));
  EXPECT_TRUE(route.WantsClose());
  route.StreamClosed(Sec(1));
  here.AdvanceTo(Sec(2));
  EXPECT_NE(caller.ToDte(Sec(2)).find("\r\nREFUSED\r\n"), std::string::npos);
  EXPECT_EQ(caller.CurrentMode(), VirtualModem::Mode::kCommand);
  EXPECT_FALSE(route.WantsStream());  // not called again
  EXPECT_NE(route.TakeAlert().find("refused"), std::string::npos);
  EXPECT_NE(incoming.TakeAlert().find("wrong key"), std::string::npos);
  there.AdvanceTo(Sec(5));
  EXPECT_FALSE(callee.InCall());
}

class Stranger : public testing::Test {
 protected:
  PhoneLine line;
  VirtualModem& modem = line.AddModem("5550100");
  IncomingStation& incoming = line.AddStation<IncomingStation>("tcp1");
};

TEST_F(Stranger, SpeakingAnythingElseIsDroppedAndRingsNothing) {
  incoming.StreamAccepted(0);
  incoming.StreamReceived("GET / HTTP/1.0\r\n", 0);
  EXPECT_TRUE(incoming.WantsClose());
  line.AdvanceTo(Sec(5));
  EXPECT_FALSE(modem.InCall());
  EXPECT_TRUE(incoming.TakeOutgoing().empty());
}

TEST_F(Stranger, SayingNothingIsDroppedAfterTheGreetingTime) {
  incoming.StreamAccepted(0);
  incoming.StreamReceived("VORNLINE 1 CALL 555", Sec(1));
  line.AdvanceTo(kGreetingTimeoutUs - 1);
  EXPECT_FALSE(incoming.WantsClose());
  line.AdvanceTo(kGreetingTimeoutUs);
  EXPECT_TRUE(incoming.WantsClose());
  EXPECT_FALSE(modem.InCall());
  // The station serves the next stream afresh, with its own greeting time.
  incoming.StreamClosed(kGreetingTimeoutUs);
  incoming.StreamAccepted(Sec(15));
  line.AdvanceTo(Sec(15) + kGreetingTimeoutUs - 1);
  EXPECT_FALSE(incoming.WantsClose());
  incoming.StreamReceived("VORNLINE 1 CALL 5550100\n", line.Now());
  line.AdvanceTo(Sec(40));
  EXPECT_FALSE(incoming.WantsClose());
  EXPECT_TRUE(modem.Ringing());
}

TEST_F(Stranger, ABusyNumberEndsTheStreamUnanswered) {
  line.MarkBusy("5550100");
  incoming.StreamAccepted(0);
  incoming.StreamReceived("VORNLINE 1 CALL 5550100\n", 0);
  line.AdvanceTo(Sec(2));
  EXPECT_TRUE(incoming.WantsClose());
  EXPECT_TRUE(incoming.TakeOutgoing().empty());
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) std::snprintf(two, sizeof two, "%02x", c), out += two;
  return out;
}

// RFC 4231 cases: a short key, and one longer than the block.
TEST(LineKeyTest, HmacKnownValues) {
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string long_key(131, '\xaa');
  EXPECT_EQ(Hex(HmacSha256(long_key, "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Both machines share a secret; the answering one checks every greeting.
class KeyedStranger : public testing::Test {
 protected:
  int64_t wall = 1800000000;
  uint64_t nonce = 1;
  LineKey key{"open sesame", [this] { return wall; }, [this] { return nonce++; }};
  LineKey other{"close sesame", [this] { return wall; }, [this] { return nonce++; }};
  PhoneLine line;
  VirtualModem& modem = line.AddModem("5550100");
  IncomingStation& incoming = line.AddStation<IncomingStation>("tcp1", &key);
  std::string log;

  void SetUp() override {
    line.SetLogger([this](int64_t, const std::string&, const std::string& what) { log += what + "\n"; });
  }
  std::string said, alert;  // what the station said on the stream and on the tool's standard error
  // One stream that greets with greeting; true when it rang the modem.
  bool Call(const std::string& greeting) {
    incoming.StreamAccepted(line.Now());
    incoming.StreamReceived(greeting, line.Now());
    line.AdvanceTo(line.Now() + Sec(2));
    const bool rang = modem.Ringing() && !incoming.WantsClose();
    said = incoming.TakeOutgoing();
    alert = incoming.TakeAlert();
    incoming.StreamClosed(line.Now());
    line.AdvanceTo(line.Now() + Sec(10));
    return rang;
  }
};

// In both versions of the handshake: a caller of version 2 is told that it
// was refused, one of version 1 hears nothing, as older vornmodems expect.
TEST_F(KeyedStranger, OnlyAGreetingThatProvesTheSecretRings) {
  using modemtest::Greet;
  for (int v : {kLineVersion, kFirstLineVersion}) {
    SCOPED_TRACE(v);
    const std::string right = Greet(v, "5550100", key.Proof(v, "5550100"));
    std::string replayed_proof = key.Proof(v, "5550100");
    std::string tampered = right;
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == '0' ? '1' : '0';
    wall -= kKeyClockSlackSec + 1;
    const std::string stale = Greet(v, "5550100", key.Proof(v, "5550100"));
    wall += kKeyClockSlackSec + 1;
    std::vector<modemtest::GreetingCase> cases = modemtest::KeyCases(key, other, "5550100", v);
    cases.insert(cases.end(), {
        {tampered, false, "wrong key: dropped"},
        {Greet(v, "5550100", key.Proof(v, "5550199")), false, "wrong key: dropped"},  // another number's
        {Greet(v, "5550100", " KEY 1 2 3"), false, "wrong key: dropped"},
        {stale, false, "key out of date"},
        {right, true, ""},
        {right, false, "key used before: dropped"},
        {Greet(v, "5550100", replayed_proof), true, ""},
    });
    for (const modemtest::GreetingCase& c : cases) {
      log.clear();
      EXPECT_EQ(Call(c.greeting), c.rings) << c.greeting;
      if (!c.rings) {
        EXPECT_NE(log.find(c.note), std::string::npos) << c.greeting << log;
        EXPECT_NE(alert.find(c.note), std::string::npos) << c.greeting << alert;
        EXPECT_EQ(said, v == kFirstLineVersion ? "" : ReplyLine(v, kRefusedWord)) << c.greeting;
      } else {
        EXPECT_EQ(said, v == kFirstLineVersion ? "" : ReplyLine(v, kRingWord)) << c.greeting;
        EXPECT_EQ(alert, "");
      }
      EXPECT_EQ(log.find("sesame"), std::string::npos);
      EXPECT_EQ(alert.find("sesame"), std::string::npos);
    }
  }
}

TEST(KeyedLines, ACallerWithTheSecretProvesItAndOneWithoutAnyIsStillTakenByALineWithout) {
  int64_t wall = 1800000000;
  LineKey key{"s3cret", [&] { return wall; }, [] { return 42; }};
  PhoneLine here;
  VirtualModem& caller = here.AddModem("5550199");
  RouteStation& keyed = here.AddStation<RouteStation>("5550100", "far:5700", &key);
  caller.FromDte("ATDT5550100\r", 0);
  here.AdvanceTo(Sec(2));
  const std::string greeting = keyed.TakeOutgoing();
  std::string number, proof;
  size_t length = 0;
  ASSERT_EQ(ReadGreeting(greeting, &number, &length, &proof), Greeting::kCall) << greeting;
  EXPECT_EQ(number, "5550100");
  EXPECT_EQ(greeting.find("s3cret"), std::string::npos);
  EXPECT_EQ(key.Verify(kLineVersion, number, proof), KeyCheck::kOk);
  // A listener without a secret asks for none: the same greeting rings there.
  PhoneLine there;
  VirtualModem& callee = there.AddModem("5550100");
  IncomingStation& open = there.AddStation<IncomingStation>("tcp1");
  open.StreamAccepted(0);
  open.StreamReceived(greeting, 0);
  there.AdvanceTo(Sec(2));
  EXPECT_TRUE(callee.Ringing());
}

}  // namespace
}  // namespace vorn
