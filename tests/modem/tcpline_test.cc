// Lines between machines in simulated time: two phone lines whose stream
// stations are joined by a pump that moves the stream's bytes as the tool's
// sockets would, so a whole call crosses from one line to the other.
#include "modem/tcpline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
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
      {"VORNLINE 3 CALL 5550100\n", Greeting::kRefused, ""},  // a private line's greeting has its nonce
      {"VORNLINE 3 CALL 5550100 NONCE " + std::string(32, 'a') + "\n", Greeting::kCall, "5550100"},
      {"VORNLINE 3 CALL 5550100 NONCE " + std::string(31, 'a') + "\n", Greeting::kRefused, ""},
      {"VORNLINE 3 CALL 5550100 KEY 1 2 3\n", Greeting::kRefused, ""},
      {"VORNLINE 4 CALL 5550100\n", Greeting::kRefused, ""},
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
  JoinedLines() = default;
  // The machines' secrets, kept by the test (null: none).
  JoinedLines(LineKey* here_key, LineKey* there_key) : here_key_(here_key), there_key_(there_key) {}
  LineKey* here_key_ = nullptr;
  LineKey* there_key_ = nullptr;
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
  RouteStation& route = here.AddStation<RouteStation>("5550100", "far:5700", here_key_);
  VirtualModem& callee = there.AddModem("5550100");
  IncomingStation& incoming = there.AddStation<IncomingStation>("tcp1", there_key_);
  // Everything that crossed the stream each way, and what the network does to the bytes going up.
  std::string wire_up, wire_down;
  std::function<void(std::string*)> network_up;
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
        std::string up = route.TakeOutgoing(now), down = incoming.TakeOutgoing(now);
        if (older_far_end && incoming.AwaitingGreeting() && up.rfind(GreetingStart(2), 0) == 0) {
          CloseStream();
          continue;
        }
        if (network_up && !up.empty()) network_up(&up);
        wire_up += up;
        wire_down += down;
        if (!up.empty()) incoming.StreamReceived(up, now);
        if (!down.empty()) route.StreamReceived(down, now);
        if (route.WantsClose() || incoming.WantsClose()) {
          // What a side said last is written before its stream is closed.
          const std::string last_up = route.TakeOutgoing(now), last_down = incoming.TakeOutgoing(now);
          if (!last_up.empty()) incoming.StreamReceived(last_up, now);
          if (!last_down.empty()) route.StreamReceived(last_down, now);
          CloseStream();
        }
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
    RunTo(now + Sec(3));  // the far line rings after both dial times (and a private line's handshake)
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
  // Steps of 7 run through all 256 byte values before repeating, as does counting down from 255,
  // so control characters and NUL must cross unchanged too.
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>(255 - i);
  // At ten bits a byte, 38400 bit/s is 3840 bytes a second and half a second holds 1920. A write
  // of 1500 fits, the whole 3000 would not, hence the second half a second later on.
  caller.FromDte(up.substr(0, 1500), now);
  callee.FromDte(down, now);
  RunTo(now + Sec(1));
  caller.FromDte(up.substr(1500), now);
  RunTo(now + Sec(2));
  EXPECT_TRUE(callee_saw == up) << callee_saw.size() << " bytes of " << up.size();
  EXPECT_TRUE(caller_saw == down) << caller_saw.size() << " bytes of " << down.size();
  EXPECT_EQ(streams, 1);

  // The hang-up has to travel: the incoming station asks for a close, the pump closes the stream,
  // and the route then ends the caller's call with NO CARRIER.
  callee.SetDtr(false, now);  // the answering program is done
  RunTo(now + Sec(1));
  EXPECT_FALSE(open);
  EXPECT_NE(caller_saw.find("NO CARRIER"), std::string::npos) << caller_saw;
  EXPECT_FALSE(route.InCall());
  EXPECT_FALSE(incoming.InCall());
  EXPECT_TRUE(incoming.Idle());
}

// The bytes of a write cross at the line's speed, not as fast as the
// program wrote them: the far program never gets more than the line carried.
TEST_F(JoinedLines, TheFarProgramGetsTheBytesAtTheLinesSpeed) {
  Connect();
  const int64_t start = now;
  const int64_t up = 1500, down = 1000;
  caller.FromDte(std::string(up, 'u'), now);
  callee.FromDte(std::string(down, 'd'), now);
  const int64_t bytes_per_second = 38400 / 10;
  for (int64_t t : {Sec(0.1), Sec(0.25), Sec(0.37)}) {
    RunTo(start + t);
    const int64_t carried = t * bytes_per_second / kMicrosPerSecond;
    // A turn of the pump late at most, and never ahead of the line.
    for (const auto& [saw, sent] : {std::pair{&callee_saw, up}, std::pair{&caller_saw, down}}) {
      const int64_t due = std::min(carried, sent);
      EXPECT_LE(static_cast<int64_t>(saw->size()), due) << t;
      EXPECT_GE(static_cast<int64_t>(saw->size()), due - 2 * kStep * bytes_per_second / kMicrosPerSecond) << t;
    }
  }
  RunTo(now + Sec(0.5));
  EXPECT_EQ(callee_saw, std::string(1500, 'u'));
  EXPECT_EQ(caller_saw, std::string(1000, 'd'));
}

TEST_F(JoinedLines, TheRouteServesTheNextCallToo) {
  Connect();
  caller.SetDtr(false, now);
  RunTo(now + Sec(1));
  ASSERT_FALSE(open);
  caller.SetDtr(true, now);
  callee.SetDtr(true, now);
  RunTo(now + Sec(1));
  // Connect looks for RING anywhere in callee_saw, so text from before the second call must not be
  // there.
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
  // Handed straight to the route, past the pump, as if the far end had sent it. The checks follow
  // without a turn in between, so the route must give up on receipt.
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

// One line with no pump: the test itself plays the far end of the stream by calling the station
// directly.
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
  EXPECT_TRUE(incoming.TakeOutgoing(line.Now()).empty());
}

TEST_F(Stranger, SayingNothingIsDroppedAfterTheGreetingTime) {
  incoming.StreamAccepted(0);
  incoming.StreamReceived("VORNLINE 1 CALL 555", Sec(1));
  // The limit runs from the accept at 0. The partial greeting at 1 s does not extend it: one
  // microsecond early the station still waits, and on the limit it wants to close.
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
  // The whole greeting comes a microsecond before the second limit, and from then on the stream
  // must stay open while the modem rings.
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
  EXPECT_TRUE(incoming.TakeOutgoing(line.Now()).empty());
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  // Taken as unsigned char because a negative char would widen to ffffff80 and the like, and two
  // would then keep just the leading ff. Its three bytes hold two digits and the NUL.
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

LineKey* SharedSecret() {
  static LineKey key{"open sesame"};
  return &key;
}
LineKey* OtherSecret() {
  static LineKey key{"close sesame"};
  return &key;
}

// Both machines hold the same secret: the line is private.
class PrivateLines : public JoinedLines {
 protected:
  PrivateLines() : JoinedLines(SharedSecret(), SharedSecret()) {}
  void SetUp() override {
    for (PhoneLine* line : {&here, &there})
      line->SetLogger([this](int64_t, const std::string& number, const std::string& what) {
        log += number + " " + what + "\n";
      });
  }
  std::string log;
  // Bytes of a call that a reader of the network would know.
  static std::string Payload(const std::string& word, size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += word + std::to_string(bytes.size()) + " ";
    return bytes.substr(0, size);
  }
};

TEST_F(PrivateLines, ACallCrossesBothWaysSealedAndRingsAsBefore) {
  caller.FromDte("ATDT5550100\r", now);
  RunTo(Sec(4));
  ASSERT_EQ(ring_at.size(), 1u) << callee_saw << log;
  ASSERT_EQ(ringing_at.size(), 1u) << caller_saw;
  EXPECT_LE(std::abs(ringing_at[0] - ring_at[0]), kStep);
  callee.FromDte("ATA\r", now);
  RunTo(now + Sec(4));
  ASSERT_NE(caller_saw.find("CONNECT 38400"), std::string::npos) << caller_saw << log;
  caller_saw.clear();
  callee_saw.clear();
  const std::string up = Payload("FILE-NAME-UP.TXT ", 1500), down = Payload("SECRET-CONTENTS-DOWN ", 1500);
  caller.FromDte(up, now);
  callee.FromDte(down, now);
  RunTo(now + Sec(2));
  EXPECT_TRUE(callee_saw == up) << callee_saw.size() << " bytes of " << up.size();
  EXPECT_TRUE(caller_saw == down) << caller_saw.size() << " bytes of " << down.size();
  EXPECT_EQ(streams, 1);
  // The network saw only the handshake in the clear: no call bytes, no rings, no answer.
  EXPECT_EQ(wire_up.find("FILE-NAME-UP"), std::string::npos);
  EXPECT_EQ(wire_down.find("SECRET-CONTENTS"), std::string::npos);
  for (const char* word : {"RING", "ANSWER"}) EXPECT_EQ(wire_down.find(word), std::string::npos) << word;
  EXPECT_EQ(wire_up.find("sesame"), std::string::npos);
  EXPECT_EQ(wire_up.rfind("VORNLINE 3 CALL 5550100 NONCE ", 0), 0u) << wire_up.substr(0, 80);
  callee.SetDtr(false, now);
  RunTo(now + Sec(1));
  EXPECT_FALSE(open);
  EXPECT_NE(caller_saw.find("NO CARRIER"), std::string::npos) << caller_saw;
}

// A byte changed, lost or played again on the network ends the call on both
// lines, and the transcript says why.
TEST_F(PrivateLines, ABytePutWrongOnTheNetworkHangsTheCallUp) {
  struct Case {
    const char* name;
    std::function<void(std::string* bytes, const std::string& before)> network;
  };
  const Case cases[] = {
      {"changed", [](std::string* b, const std::string&) { (*b)[b->size() / 2] ^= 0x20; }},
      {"lost", [](std::string* b, const std::string&) { b->erase(b->size() / 2, 1); }},
      {"played again", [](std::string* b, const std::string& before) { *b = before + *b; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    log.clear();
    std::string before;
    bool done = false;
    network_up = [&](std::string* bytes) {
      // Once, on a chunk of the call's own bytes after one went through unharmed.
      if (!done && !before.empty()) {
        c.network(bytes, before);
        done = true;
      }
      if (before.empty()) before = *bytes;
    };
    caller.FromDte(Payload("up ", 700), now);
    RunTo(now + Sec(0.5));
    caller.FromDte(Payload("more ", 700), now);
    RunTo(now + Sec(0.5));
    caller.FromDte(Payload("and more ", 700), now);  // what follows a lost byte shows it
    RunTo(now + Sec(1));
    network_up = nullptr;
    EXPECT_TRUE(done);
    EXPECT_FALSE(open);
    EXPECT_NE(log.find("tcp1 the private line's bytes were changed, lost or replayed on the way: hung up"),
              std::string::npos)
        << log;
    EXPECT_NE(incoming.TakeAlert().find("changed, lost or replayed"), std::string::npos);
    EXPECT_FALSE(callee.InCall());
    RunTo(now + Sec(1));
    EXPECT_NE(caller_saw.find("NO CARRIER"), std::string::npos) << caller_saw;
    caller.SetDtr(false, now);
    callee.SetDtr(false, now);
    RunTo(now + Sec(1));
    caller.SetDtr(true, now);
    callee.SetDtr(true, now);
    RunTo(now + Sec(1));
    caller_saw.clear();
    callee_saw.clear();
  }
}

// The two machines hold other secrets: the caller's modem reports REFUSED at
// once (not NO CARRIER after its wait), it is not called again, and both tools tell of it.
class MismatchedLines : public JoinedLines {
 protected:
  MismatchedLines() : JoinedLines(SharedSecret(), OtherSecret()) {}
};

TEST_F(MismatchedLines, ACallerWithAnotherSecretIsRefused) {
  caller.FromDte("ATDT5550100\r", now);
  RunTo(Sec(3));
  EXPECT_FALSE(open);
  EXPECT_EQ(streams, 1);
  EXPECT_NE(caller_saw.find("\r\nREFUSED\r\n"), std::string::npos) << caller_saw;
  EXPECT_EQ(caller.CurrentMode(), VirtualModem::Mode::kCommand);
  EXPECT_NE(route.TakeAlert().find("refused"), std::string::npos);
  EXPECT_NE(incoming.TakeAlert().find("wrong key"), std::string::npos);
  EXPECT_TRUE(ring_at.empty()) << callee_saw;
}

// A caller with a secret against an older listener, or one without a secret:
// never a plain line in its place.
class PrivateCallerOnly : public JoinedLines {
 protected:
  PrivateCallerOnly() : JoinedLines(SharedSecret(), nullptr) {}
};

TEST_F(PrivateCallerOnly, NoPlainLineInPlaceOfAPrivateOne) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older);
    older_far_end = older;
    const int before = streams;
    caller.FromDte("ATDT5550100\r", now);
    RunTo(now + Sec(3));
    EXPECT_FALSE(open);
    EXPECT_EQ(streams, before + 1);  // not called again in an older form
    EXPECT_TRUE(ring_at.empty()) << callee_saw;
    if (!older) {
      EXPECT_NE(incoming.TakeAlert().find("no --secret here"), std::string::npos);
    }
    RunTo(now + Sec(60));  // the caller's modem gives up
    caller_saw.clear();
  }
}

// A listener with a secret: what a stream says and what it gets.
class KeyedStranger : public testing::Test {
 protected:
  PhoneLine line;
  VirtualModem& modem = line.AddModem("5550100");
  IncomingStation& incoming = line.AddStation<IncomingStation>("tcp1", SharedSecret());
  std::string log, said, alert;  // the transcript, what went on the stream, what went to standard error

  void SetUp() override {
    line.SetLogger([this](int64_t, const std::string&, const std::string& what) { log += what + "\n"; });
  }
  // A stream that says each of lines in turn, after the listener's last answer.
  bool Call(const std::vector<std::function<std::string(const std::string&)>>& lines) {
    incoming.StreamAccepted(line.Now());
    said.clear();
    for (const auto& next : lines) {
      incoming.StreamReceived(next(said), line.Now());
      said = incoming.TakeOutgoing(line.Now());
    }
    line.AdvanceTo(line.Now() + Sec(2));
    const bool rang = modem.Ringing() && !incoming.WantsClose();
    alert = incoming.TakeAlert();
    incoming.StreamClosed(line.Now());
    line.AdvanceTo(line.Now() + Sec(10));
    return rang;
  }
};

TEST_F(KeyedStranger, CallersOfTheOldFormsAreRefused) {
  for (const modemtest::GreetingCase& c : modemtest::OldFormCases("5550100")) {
    log.clear();
    EXPECT_FALSE(Call({[&](const std::string&) { return c.greeting; }})) << c.greeting;
    EXPECT_NE(log.find(c.note), std::string::npos) << c.greeting << log;
    EXPECT_NE(alert.find(c.note), std::string::npos) << c.greeting << alert;
    // A caller of version 2 is told it was refused; one of version 1 hears nothing, as older ones expect.
    EXPECT_EQ(said, c.greeting.rfind(GreetingStart(1), 0) == 0 ? "" : ReplyLine(2, kRefusedWord)) << c.greeting;
    EXPECT_EQ(log.find("sesame"), std::string::npos);
  }
}

// The proof is over the listener's fresh nonce: a proof made for another
// stream, or by another secret, does not ring, and a good one does.
TEST_F(KeyedStranger, OnlyAProofOverThisStreamsNonceRings) {
  modemtest::HandCaller hand{"5550100"};
  auto greeting = [&](const std::string&) { return hand.Greeting(); };
  auto proof_by = [&](const std::string& secret) {
    return [&hand, secret](const std::string& said) { return hand.Proof(secret, said); };
  };
  EXPECT_TRUE(Call({greeting, proof_by("open sesame")})) << log;
  log.clear();
  EXPECT_FALSE(Call({greeting, proof_by("close sesame")}));
  EXPECT_NE(log.find("wrong key: dropped"), std::string::npos) << log;
  EXPECT_EQ(said, ReplyLine(3, kRefusedWord));
  // The whole of a recorded good handshake, played to the listener after a restart.
  PhoneLine first;
  VirtualModem& first_modem = first.AddModem("5550100");
  IncomingStation& listener = first.AddStation<IncomingStation>("tcp1", SharedSecret());
  listener.StreamAccepted(0);
  listener.StreamReceived(hand.Greeting(), 0);
  const std::string recorded_proof = hand.Proof("open sesame", listener.TakeOutgoing(0));
  listener.StreamReceived(recorded_proof, 0);
  first.AdvanceTo(Sec(2));
  ASSERT_TRUE(first_modem.Ringing());
  log.clear();
  EXPECT_FALSE(Call({greeting, [&](const std::string&) { return recorded_proof; }}));
  EXPECT_NE(log.find("wrong key: dropped"), std::string::npos) << log;
  EXPECT_NE(alert.find("wrong key"), std::string::npos);
}

TEST_F(KeyedStranger, AProofThatNeverComesIsDroppedAfterTheGreetingTime) {
  modemtest::HandCaller hand{"5550100"};
  incoming.StreamAccepted(0);
  incoming.StreamReceived(hand.Greeting() + "VORNLINE 3 KEY 12", Sec(1));
  line.AdvanceTo(kGreetingTimeoutUs);
  EXPECT_TRUE(incoming.WantsClose());
  EXPECT_FALSE(modem.Ringing());
  EXPECT_NE(log.find("no greeting: dropped"), std::string::npos) << log;
}

// A listener without a secret takes the older forms as before, an older
// caller's proof ignored.
TEST_F(Stranger, ALineWithoutASecretTakesTheOldForms) {
  for (const modemtest::GreetingCase& c : modemtest::OldFormCases("5550100")) {
    SCOPED_TRACE(c.greeting);
    incoming.StreamAccepted(line.Now());
    incoming.StreamReceived(c.greeting, line.Now());
    line.AdvanceTo(line.Now() + Sec(2));
    EXPECT_TRUE(modem.Ringing());
    EXPECT_FALSE(incoming.WantsClose());
    incoming.StreamClosed(line.Now());
    line.AdvanceTo(line.Now() + Sec(10));
  }
}

}  // namespace
}  // namespace vorn
