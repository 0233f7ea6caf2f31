// The engine on the lines users have: slow ones, deep buffers, a lost
// answer, damage that needs a smaller resend, a carrier that goes, a peer
// that speaks version 1, and a terminal that takes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "link/crc32.h"
#include "link/driver.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/progress.h"
#include "link/session.h"
#include "linkpair.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

constexpr char kHello = 'H';
constexpr char kBye = 'Y';
// What the session's last goodbye is sent as.
constexpr int kLastByes = 3;

using linktest::FrameTypes;
using linktest::MakeSendFile;
using linktest::RandomBytes;
using linktest::ReadFile;
using linktest::RunPair;
using linktest::WireSpec;

// A's line goes the first time lost_now holds: its DCD drops (with dcd; it
// was up till then) or its modem says NO CARRIER; *lost tells it went.
linktest::PairEvents CarrierLoss(bool dcd, bool* lost, std::function<bool(double)> lost_now) {
  return [=](double now, linktest::End* a, linktest::Wire* to_a) {
    if (dcd && a->carrier < 0) a->carrier = 1;
    if (*lost || !lost_now(now)) return;
    *lost = true;
    to_a->Cut();
    if (dcd) a->carrier = 0;
    else to_a->Inject("\r\nNO CARRIER\r\n", now);
  };
}

// A line's rule that loses one frame, the first data frame pick chooses, and
// notes when the message it held goes again (whole or in pieces).
class OneFrameLost {
 public:
  explicit OneFrameLost(std::function<bool(const std::string& body)> pick) : pick_(std::move(pick)) {}
  std::function<bool(const std::string&, double)> Rule() {
    return [this](const std::string& body, double now) { return Take(body, now); };
  }
  bool WentAgain() const { return again_at_ >= 0; }
  double AgainAfterUs() const { return again_at_ - lost_at_; }
  size_t LostBytes() const { return lost_.size(); }

 private:
  bool Take(const std::string& wire_body, double now) {
    // A mapped frame is judged by what it carries.
    std::string body = wire_body;
    if (body[0] == kFrameMapped && !UnmapFrameBody(wire_body, &body)) return false;
    if (lost_.empty()) {
      if ((body[0] != kFrameData && body[0] != kFrameBlockData) || !pick_(body)) return false;
      lost_ = body;
      lost_at_ = now;
      return true;
    }
    const bool again = body == lost_ || (body[0] == kFramePiece && body.compare(1, 2, lost_, 1, 2) == 0);
    if (again_at_ < 0 && again) again_at_ = now;
    return false;
  }
  std::function<bool(const std::string&)> pick_;
  std::string lost_;
  double lost_at_ = -1, again_at_ = -1;
};

class LinkLineTest : public linktest::TwoSidesTest {
 protected:
  SessionSettings Settings(const std::string& recv, int version = kProtocolVersion) const {
    SessionSettings s;
    s.receive_dir = recv;
    s.protocol_version = version;
    return s;
  }
  // A sends a_bytes to B and B sends b_bytes to A, as one file each (none when 0).
  void Make(size_t a_bytes, size_t b_bytes, int version_a = kProtocolVersion, int version_b = kProtocolVersion) {
    for (const std::string& d : {recv_a_, recv_b_}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
    data_a_ = RandomBytes(a_bytes, 1);
    data_b_ = RandomBytes(b_bytes, 2);
    std::vector<SendFile> fa, fb;
    if (a_bytes > 0) fa.push_back(MakeSendFile(send_a_, "A.BIN", data_a_));
    if (b_bytes > 0) fb.push_back(MakeSendFile(send_b_, "B.BIN", data_b_));
    a_ = std::make_unique<LinkSession>(Settings(recv_a_, version_a), fa, 0);
    b_ = std::make_unique<LinkSession>(Settings(recv_b_, version_b), fb, 0);
  }
  void ExpectDelivered() {
    if (!data_a_.empty()) {
      EXPECT_TRUE(ReadFile(recv_b_ + "/A.BIN") == data_a_);
    }
    if (!data_b_.empty()) {
      EXPECT_TRUE(ReadFile(recv_a_ + "/B.BIN") == data_b_);
    }
  }
  // Runs the pair to its end and expects both sides content and the files whole.
  // b_start_us: B starts that late.
  linktest::PairResult RunDelivered(const WireSpec& ab, const WireSpec& ba, double b_start_us = 0) {
    auto r = RunPair(a_.get(), b_.get(), ab, ba, -1, 3600, {}, b_start_us);
    EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
    EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
    ExpectDelivered();
    return r;
  }
  static WireSpec Line(double bps, int64_t buffer = 4096) {
    WireSpec w;
    w.bytes_per_second = bps / 10;
    w.buffer = buffer;
    return w;
  }

  // Runs the pair on 115200 bps with BER 1e-4 and as many bytes dropped (or
  // the faults given), each way with its own faults from seed.
  linktest::PairResult RunNoisy(uint64_t seed, double bit_error_rate = 1e-4, double drop_rate = 1e-4) {
    WireSpec ab = Line(115200);
    ab.bit_error_rate = bit_error_rate;
    ab.drop_rate = drop_rate;
    ab.seed = 2 * seed;
    WireSpec ba = ab;
    ba.seed = 2 * seed + 1;
    return RunDelivered(ab, ba);
  }
  // Runs the pair delivered on 115200 bps with BER 1e-4, each way recorded,
  // the faults from seed (A to B) and the one after it (B to A).
  void RunRecordedAtBer1e4(uint64_t seed, std::string* line_ab, std::string* line_ba) {
    WireSpec ab = Line(115200), ba = Line(115200);
    ab.bit_error_rate = ba.bit_error_rate = 1e-4;
    ab.seed = seed;
    ba.seed = seed + 1;
    ab.record = line_ab;
    ba.record = line_ba;
    RunDelivered(ab, ba);
  }
  // A clean line that loses the bytes from..to (counted from the first written).
  static WireSpec Losing(double bps, int64_t from, int64_t to) {
    WireSpec w = Line(bps);
    w.drop_from = from;
    w.drop_to = to;
    return w;
  }

  std::string data_a_, data_b_;
};

// Each of these takes longer than the silence time (on the slow lines a
// block takes seconds to cross): none is cut off, and on a clean line of any
// speed nothing is counted as an error and no timeout fires on a block that
// was only waiting to cross.
TEST_F(LinkLineTest, CleanLinesOfEverySpeedAndBufferFinishWithoutErrors) {
  struct Case {
    double bps;
    int64_t buffer;
    size_t bytes;
  };
  const Case cases[] = {{300, 4096, 3000},     {300, 65536, 3000},     {2400, 4096, 12000},
                        {2400, 65536, 12000},  {9600, 65536, 40000},   {19200, 4096, 80000},
                        {19200, 65536, 80000}, {115200, 4096, 500000}, {115200, 65536, 500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.bps)) + " bps, buffer " + std::to_string(c.buffer));
    Make(c.bytes, c.bytes);
    auto r = RunPair(a_.get(), b_.get(), Line(c.bps, c.buffer), Line(c.bps, c.buffer));
    ASSERT_EQ(r.status_a, 0) << a_->FailureReason();
    ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
    EXPECT_GT(r.seconds, static_cast<double>(c.bytes) / (c.bps / 10));
    ExpectDelivered();
    for (LinkSession* s : {a_.get(), b_.get()}) {
      EXPECT_EQ(s->Sending().errors, 0);
      EXPECT_EQ(s->Receiving().errors, 0);
      EXPECT_EQ(s->Sender().Resends(), 0);
    }
  }
}

// On a slow line the far side's blocks take up to 8 seconds to cross (the
// block size rule), and an answer may wait behind one: the timeout waits out
// all of it, not a shorter guess.
TEST_F(LinkLineTest, ATimeoutWaitsOutTheFarSidesLongestBlock) {
  ReliableSender sender(0);
  ReliableReceiver far;
  std::vector<std::string> delivered;
  int64_t now = 0;
  auto send = [&](int64_t at) {
    const std::string body = sender.Send(std::string(20, 'm'), at);
    sender.CountLineBytes(static_cast<int64_t>(body.size()), at);
    sender.Written(static_cast<int64_t>(body.size()), sender.LineFree(at));
    return body;
  };
  // The far side measures what it receives over a few stretches and reports it.
  for (; now <= 10000000; now += 1000000) {
    const std::string body = send(now);
    far.OnData(body, now, &delivered);
    far.CountLineBytes(static_cast<int64_t>(body.size()), now);
  }
  ASSERT_TRUE(sender.OnAck(far.MakeAck(true), now));
  ASSERT_TRUE(sender.RateMeasured());
  // A block of the far side that takes 8 seconds at the rate.
  sender.PeerFrameArrived(static_cast<int64_t>(sender.LineRate() * kMaxFrameLineUs / 1e6), now);
  send(now);
  EXPECT_GE(sender.NextTimeout(), now + kMaxFrameLineUs);
}

// From a version 1 peer (no rate in its answers) the rate comes from the
// answers themselves: the answer that gives the first sample switches the
// line clock from the slowest line's guess to it at once.
TEST_F(LinkLineTest, TheFirstRateFromAVersionOnePeersAnswersTimesTheLineAtOnce) {
  ReliableSender sender(0);
  ReliableReceiver far;
  std::vector<std::string> delivered;
  auto send = [&](size_t bytes, int64_t at) {
    const std::string body = sender.Send(std::string(bytes, 'm'), at);
    sender.CountLineBytes(static_cast<int64_t>(body.size()), at);
    sender.Written(static_cast<int64_t>(body.size()), sender.LineFree(at));
    far.OnData(body, at, &delivered);
  };
  send(10, 0);
  ASSERT_TRUE(sender.OnAck(far.MakeAck(false), 500000));
  send(3000, 600000);
  ASSERT_TRUE(sender.OnAck(far.MakeAck(false), 2100000));
  ASSERT_TRUE(sender.RateMeasured());
  // 1000 bytes more cross in half a second at the rate measured (2000 bytes
  // a second), not in the 8 seconds the slowest line would take.
  sender.CountLineBytes(1000, 2100000);
  EXPECT_LT(sender.LineFree(2100000) - 2100000, 1000000) << sender.LineRate();
}

// An answer that names messages missing goes again while nothing more comes
// (each time after twice the wait), not while a frame of the far side's is
// still arriving, and no more once the gap is filled; one that names nothing
// missing never does.
TEST(LinkReceiverTest, AnAnswerNamingMessagesMissingGoesAgainWhileNothingComes) {
  ReliableSender far(0);
  ReliableReceiver receiver;
  std::vector<std::string> delivered;
  const std::string first = far.Send("m0", 0);
  receiver.OnData(far.Send("m1", 0), 1000, &delivered);
  receiver.MakeCompactAck();
  receiver.AckSent(1000);
  EXPECT_FALSE(receiver.RepeatDue(500999));
  EXPECT_TRUE(receiver.RepeatDue(501000));
  receiver.MakeCompactAck();
  receiver.AckSent(501000);
  EXPECT_EQ(receiver.RepeatDeadline(), 1501000);
  // A frame still arriving puts the repeat off by the wait it was set with.
  receiver.DataArriving(1400000);
  EXPECT_EQ(receiver.RepeatDeadline(), 2400000);
  receiver.OnData(first, 2000000, &delivered);
  receiver.MakeCompactAck();
  receiver.AckSent(2000000);
  EXPECT_EQ(receiver.RepeatDeadline(), -1);
  EXPECT_FALSE(receiver.RepeatDue(100000000));
}

// Before anything of ours is answered, the greetings' round trip times what
// is on its way: a first window lost whole times out a second or so after
// it went, not after the seconds the slowest line would take to carry it.
TEST(LinkSenderTest, TheGreetingsRoundTripTimesAFirstWindowLostWhole) {
  ReliableSender sender(0);
  for (int i = 0; i < 6; ++i) {
    const std::string body = sender.Send(std::string(128, 'm'), 0);
    sender.CountLineBytes(static_cast<int64_t>(body.size()) + 4, 0);
    sender.Written(static_cast<int64_t>(body.size()) + 4, sender.LineFree(0));
  }
  // At the slowest line's guess the first of them had not crossed for seconds.
  ASSERT_GT(sender.NextTimeout(), 4000000);
  // Our greeting of 15 bytes was answered 3 ms after it went: 5000 bytes a second at least.
  sender.GreetingAnswered(3000, 15, 3000);
  EXPECT_LT(sender.NextTimeout(), 1500000);
}

// A message whose every copy is lost: while the far side is heard (any of
// its frames) the timeouts keep their length, as the line is alive and only
// the copies or their answers are lost; only a silence slows them down.
TEST_F(LinkLineTest, TimeoutsBackOffOnlyWhileNothingIsHeard) {
  for (bool heard : {true, false}) {
    SCOPED_TRACE(heard ? "the far side is heard" : "silence");
    ReliableSender sender(0);
    const std::string body = sender.Send("lost every time", 0);
    sender.CountLineBytes(static_cast<int64_t>(body.size()), 0);
    sender.Written(static_cast<int64_t>(body.size()), 1000);
    std::vector<int64_t> waits;
    int64_t last = 1000;
    for (int i = 0; i < 4; ++i) {
      const int64_t due = sender.NextTimeout();
      if (heard) sender.PeerHeard(due - 1000);
      std::vector<std::string> bodies;
      ASSERT_TRUE(sender.TakeRetransmit(due, 0, &bodies));
      sender.Written(static_cast<int64_t>(bodies[0].size()), due + 1000);
      waits.push_back(due - last);
      last = due + 1000;
    }
    if (heard) {
      EXPECT_EQ(waits.back(), waits.front());
    } else {
      EXPECT_GE(waits.back(), 2 * waits.front());
    }
  }
}

// At the end of a stream nothing new makes the far side answer: the newest
// message goes again while no answer comes, each time after twice the wait,
// until it is answered.
TEST_F(LinkLineTest, ATailProbeGoesAgainWhileUnansweredWaitingLongerEachTime) {
  ReliableSender sender(0);
  ReliableReceiver far;
  std::vector<std::string> delivered;
  const std::string body = sender.Send("the last message", 0);
  sender.CountLineBytes(static_cast<int64_t>(body.size()), 0);
  sender.Written(static_cast<int64_t>(body.size()), 1000);
  std::vector<int64_t> waits;
  int64_t crossed = 1000;
  std::string probe;
  for (int i = 0; i < 3; ++i) {
    const int64_t due = sender.NextTailProbe();
    ASSERT_GE(due, crossed);
    waits.push_back(due - crossed);
    ASSERT_TRUE(sender.TakeTailProbe(due, &probe));
    crossed = due + 1000;
    sender.Written(static_cast<int64_t>(probe.size()), crossed);
  }
  EXPECT_EQ(sender.Probes(), 3);
  EXPECT_EQ(waits[1], 2 * waits[0]);
  EXPECT_EQ(waits[2], 4 * waits[0]);
  // The far side gets the last copy and answers.
  far.OnData(probe, crossed, &delivered);
  ASSERT_TRUE(sender.OnAck(far.MakeAck(true), crossed + 1000));
  EXPECT_TRUE(sender.AllAcked());
  EXPECT_EQ(sender.NextTailProbe(), -1);
}

// An answer that names a copy missing may have been written before that copy
// came (it waited behind the far side's own bytes): a copy sent again is not
// sent once more for such an answer before a whole round trip has passed.
TEST_F(LinkLineTest, AStaleAnswerDoesNotSendACopyAgainBeforeARoundTrip) {
  constexpr int64_t kAhead = 400000;   // the line clock's crossing, after the write
  constexpr int64_t kAnswer = 450000;  // the answer, after the write
  ReliableSender sender(0);
  ReliableReceiver far;
  std::vector<std::string> delivered;
  std::vector<std::string> bodies;
  auto send = [&](int64_t at) {
    const std::string body = sender.Send("m", at);
    sender.CountLineBytes(static_cast<int64_t>(body.size()), at);
    sender.Written(static_cast<int64_t>(body.size()), at + kAhead);
    return body;
  };
  int64_t t = 0;
  // Answers that always take as long teach the answer time and the round trip.
  for (; t < 8000000; t += 1000000) {
    far.OnData(send(t), t, &delivered);
    ASSERT_TRUE(sender.OnAck(far.MakeAck(true), t + kAnswer));
  }
  send(t);  // lost
  far.OnData(send(t), t, &delivered);
  const std::string names_it_missing = far.MakeAck(true);
  ASSERT_TRUE(sender.OnAck(names_it_missing, t + kAnswer));
  // Known lost (what was written after it came): it goes again at once.
  ASSERT_TRUE(sender.TakeRetransmit(t + kAnswer, 0, &bodies));
  sender.CountLineBytes(static_cast<int64_t>(bodies[0].size()), t + kAnswer);
  sender.Written(static_cast<int64_t>(bodies[0].size()), t + kAnswer + kAhead);
  const int64_t resent_at = t + kAnswer;
  // The same answer once more, as one written before the copy came: after
  // the copy's crossing and the answer time, before a round trip and a quarter.
  const int64_t later = resent_at + kAnswer + kAnswer / 4 - 10000;
  sender.OnAck(names_it_missing, later);
  EXPECT_FALSE(sender.TakeRetransmit(later, 0, &bodies));
  EXPECT_GE(sender.NextTimeout(), later);
  EXPECT_TRUE(sender.TakeRetransmit(resent_at + 2 * kAnswer, 0, &bodies));
}

// Both ways at once, what the line holds of a side's own stays short once its
// rate is known (an answer waits behind all of it), and the line clock that
// decides it knows what the line holds.
TEST_F(LinkLineTest, TheLineHoldsLittleOfOursAndTheLineClockKnowsHowMuch) {
  const double speeds[] = {2400, 9600, 33600, 115200};
  for (double bps : speeds) {
    SCOPED_TRACE(std::to_string(static_cast<int>(bps)) + " bps");
    const size_t bytes = static_cast<size_t>(bps / 10 * 40);
    Make(bytes, bytes);
    const double rate = bps / 10;
    double most_held_s = 0, worst_clock_error_s = 0;
    auto events = [&](double now, linktest::End*, linktest::Wire* to_a) {
      // B's own bytes on their way to A, against what B's clock says.
      if (now < 15e6 || b_->Finished() || !b_->Sender().RateMeasured()) return;
      const double held_s = static_cast<double>(to_a->Queued(now)) / rate;
      const double clock_s = static_cast<double>(b_->Sender().LineFree(static_cast<int64_t>(now)) - now) / 1e6;
      most_held_s = std::max(most_held_s, held_s);
      worst_clock_error_s = std::max(worst_clock_error_s, std::abs(clock_s - held_s));
    };
    auto r = RunPair(a_.get(), b_.get(), Line(bps, 65536), Line(bps, 65536), -1, 3600, events);
    ASSERT_EQ(r.status_a, 0) << a_->FailureReason();
    ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
    ExpectDelivered();
    // Half a second, and the block that went out last with its framing.
    EXPECT_LT(most_held_s, 0.75 + b_->BlockSize() / rate);
    EXPECT_LT(worst_clock_error_s, 0.5);
  }
}

// A line that delivers in jittered bursts, as a relay or a modem does: the
// rate the receiver reports, which paces the far side, is the line's; no
// stretch it measures is a burst high. Taken a little high it fills the
// line's buffers for good and every answer waits behind them; low, it leaves
// the line idle.
TEST_F(LinkLineTest, TheReportedRateIsTheLinesOnABurstyLine) {
  for (double bps : {9600.0, 115200.0}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(bps)) + " bps");
    const double rate = bps / 10;
    const auto bytes = static_cast<size_t>(rate * 90);
    Make(bytes, bytes);
    WireSpec line = Line(bps);
    line.burst_us = 50000;
    WireSpec back = line;
    back.seed = 2;
    double lowest = 1e12, highest = 0;
    auto events = [&](double now, linktest::End*, linktest::Wire*) {
      if (now < 40e6 || a_->Finished()) return;
      lowest = std::min(lowest, a_->Sender().LineRate());
      highest = std::max(highest, a_->Sender().LineRate());
    };
    auto r = RunPair(a_.get(), b_.get(), line, back, -1, 3600, events);
    ASSERT_EQ(r.status_a, 0) << a_->FailureReason();
    ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
    ExpectDelivered();
    EXPECT_LT(highest, 1.005 * rate);
    EXPECT_GT(lowest, 0.98 * rate);
  }
}

// A line's rule that loses the first count frames pick chooses, whole; *lost counts them.
std::function<bool(const std::string&, double)> FirstLost(int count, int* lost,
                                                          std::function<bool(const std::string&)> pick) {
  return [=](const std::string& body, double) {
    if (*lost == count || !pick(body)) return false;
    ++*lost;
    return true;
  };
}

// B's acknowledgement of the end of A's file is lost: A has nothing new to
// send, its tail probe brings the answer, and no one is cut off. Only a
// damaged frame is an error, on the side that could not read it; A's data
// was never named missing.
TEST_F(LinkLineTest, ALostAcknowledgementAt2400IsNoErrorAndCostsNoCutOff) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "lost whole");
    Make(12000, 0);
    int lost = 0;
    WireSpec ba = Line(2400);
    ba.lose_frame = FirstLost(1, &lost, [&](const std::string& body) {
      return (body[0] == kFrameCompactAck || body[0] == kFrameAck) && b_->Receiving().payload_bytes == 12000;
    });
    ba.damage_not_lose = damaged;
    auto r = RunDelivered(Line(2400), ba);
    ASSERT_EQ(lost, 1);
    EXPECT_EQ(a_->Receiving().errors, damaged ? 1 : 0);
    EXPECT_EQ(a_->Sending().errors, 0);
    EXPECT_LT(r.seconds, 12000 / 240.0 + 20);
  }
}

// B's first greetings are lost (its own and its answer to A's), but A
// answers B's data all the same, and an answer tells B that A hears it: A's
// greetings, which say that B's has not come, must still be answered, or A
// waits for it until the silence ends the call.
TEST_F(LinkLineTest, AGreetingLostWhileItsDataIsAnsweredIsSentAgain) {
  Make(20000, 20000);
  int lost = 0;
  WireSpec ba = Line(115200);
  ba.lose_frame = FirstLost(2, &lost, [](const std::string& body) { return body[0] == kHello; });
  auto r = RunDelivered(Line(115200), ba);
  ASSERT_EQ(lost, 2);
  EXPECT_LT(r.seconds, 10);
}

// A's first frames after its greetings are lost (a burst of noise 70 ms long), so the far side's
// first reports show A's line far slower than it is, while B's data comes at
// the full rate and A's answers to it take the little pace A allows itself.
// A must find the line's rate again rather than creep up to it: A's half took
// three times as long as B's here.
TEST_F(LinkLineTest, AStartLostToNoiseDoesNotLeaveDataStarvedBehindAnswers) {
  const size_t bytes = 500000;
  Make(bytes, bytes);
  auto r = RunDelivered(Losing(115200, 90, 890), Line(115200));
  EXPECT_LT(r.seconds, 2 * bytes / 11520.0);
}

// It is sent again as soon as the far side names it missing: the line clock
// does not run ahead of what is really on its way (the guess made before the
// line's rate was known once kept it 8 to 11 seconds ahead here).
TEST_F(LinkLineTest, ADamagedLargeBlockIsSentAgainInSmallerPiecesAtOnce) {
  const size_t bytes = 300000;
  Make(bytes, 0);
  // One byte lost near the end of the file, when the blocks have grown large
  // (inside a block: a flag lost would join two frames, both then lost).
  auto r = RunDelivered(Losing(115200, 299010, 299011), Line(115200));
  EXPECT_EQ(a_->Sending().errors, 1);
  EXPECT_EQ(a_->SplitResends(), 1);
  EXPECT_GE(a_->Version(), 2);
  EXPECT_LT(r.seconds, bytes / 11520.0 + 5);
}

// On a noisy line (so acknowledgements name missing messages) every pairing
// of versions finishes, whichever side is the older, and each side gets only
// frames and messages of the version spoken: compact acknowledgements,
// blocks in frames of their own, mapped blocks and compounds only in version
// 3, pieces never in version 1.
TEST_F(LinkLineTest, EveryPairingOfVersionsFinishesAndSpeaksTheLowerOne) {
  const std::pair<int, int> pairs[] = {{5, 5}, {5, 4}, {4, 5}, {5, 1}, {4, 4}, {4, 3}, {3, 4}, {4, 1}, {1, 4},
                                       {3, 3}, {3, 2}, {2, 3}, {3, 1}, {1, 3}, {2, 1}, {1, 2}};
  for (const auto& [va, vb] : pairs) {
    SCOPED_TRACE("A speaks " + std::to_string(va) + ", B " + std::to_string(vb));
    Make(120000, 90000, va, vb);
    std::string line_ab, line_ba;
    RunRecordedAtBer1e4(5, &line_ab, &line_ba);
    const int spoken = std::min(va, vb);
    EXPECT_EQ(a_->Version(), spoken);
    EXPECT_EQ(b_->Version(), spoken);
    EXPECT_EQ(a_->UnknownFrames() + b_->UnknownFrames(), 0);
    EXPECT_GT(a_->Sending().errors + b_->Sending().errors, 0) << "missing messages were named";
    if (spoken == 1) {
      EXPECT_EQ(a_->SplitResends() + b_->SplitResends(), 0);
    }
    for (const std::string* line : {&line_ab, &line_ba}) {
      std::map<char, int> types = FrameTypes(*line);
      EXPECT_EQ(types[kFrameCompactAck] > 0, spoken >= 3);
      EXPECT_EQ(types[kFrameAck] > 0, spoken < 3);
      EXPECT_EQ(types[kFrameMapped] > 0, spoken >= 3);
      EXPECT_EQ(types[kFrameBlockData] > 0, spoken >= 3);
      if (spoken == 1) {
        EXPECT_EQ(types[kFramePiece], 0);
      }
      EXPECT_EQ(linktest::MessageTypes(*line)['C'] > 0, spoken >= 3);
      EXPECT_EQ(types[kFrameFec] > 0, spoken >= 4);
      EXPECT_EQ(types[linktest::kNoiseTold] > 0, spoken >= 4);
    }
  }
}

// Between two sides of version 8 each times the greetings' round trip from the
// greeting an answer is to, the far side started late or not (a long hop of
// 300 ms each way: 600 ms and the greetings' own time on the line); a side of 8
// falls back to what the other speaks either way round, and its longer
// greeting is read by every older one.
TEST_F(LinkLineTest, GreetingsAreTimedWhenBothSpeakEightAndTheOlderPeerReadsThem) {
  const std::pair<int, int> pairs[] = {{8, 8}, {8, 7}, {7, 8}, {8, 5}, {5, 8}, {8, 1}, {1, 8}};
  for (const auto& [va, vb] : pairs) {
    for (const double late_s : {0.0, 0.45, 2.0}) {
      SCOPED_TRACE("A speaks " + std::to_string(va) + ", B " + std::to_string(vb) + ", B " +
                   std::to_string(late_s) + " s late");
      Make(200000, 200000, va, vb);
      WireSpec ab = Line(115200), ba = Line(115200);
      ab.delay_us = ba.delay_us = 300000;
      RunDelivered(ab, ba, late_s * 1e6);
      const int spoken = std::min(va, vb);
      EXPECT_EQ(a_->Version(), spoken);
      EXPECT_EQ(b_->Version(), spoken);
      EXPECT_EQ(a_->UnknownFrames() + b_->UnknownFrames(), 0);
      if (spoken < 8) continue;
      for (LinkSession* side : {a_.get(), b_.get()}) {
        const int64_t timed = side->Sender().Line().GreetingRoundTrip();
        EXPECT_GE(timed, 600000);
        EXPECT_LT(timed, 620000);
      }
    }
  }
}

// Small files go whole with their offers, and their ok results as runs, only
// between two sides of version 7; a side of 7 falls back to what the other
// speaks either way round, every file whole on a noisy line.
TEST_F(LinkLineTest, SmallFilesGoWholeWithTheirOffersOnlyWhenBothSpeakSeven) {
  const std::pair<int, int> pairs[] = {{7, 7}, {7, 6}, {6, 7}, {7, 5}, {3, 7}, {7, 1}, {1, 7}};
  for (const auto& [va, vb] : pairs) {
    SCOPED_TRACE("A speaks " + std::to_string(va) + ", B " + std::to_string(vb));
    Make(5000, 4000, va, vb);
    std::vector<SendFile> fa = {MakeSendFile(send_a_, "A.BIN", data_a_)}, fb = {MakeSendFile(send_b_, "B.BIN", data_b_)};
    for (int i = 0; i < 20; ++i) {
      fa.push_back(MakeSendFile(send_a_, "SA" + std::to_string(i), RandomBytes(50 + 5 * i, 10 + i)));
      fb.push_back(MakeSendFile(send_b_, "SB" + std::to_string(i), RandomBytes(60 + 4 * i, 40 + i)));
    }
    a_ = std::make_unique<LinkSession>(Settings(recv_a_, va), fa, 0);
    b_ = std::make_unique<LinkSession>(Settings(recv_b_, vb), fb, 0);
    std::string line_ab, line_ba;
    RunRecordedAtBer1e4(7, &line_ab, &line_ba);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(ReadFile(recv_b_ + "/SA" + std::to_string(i)), RandomBytes(50 + 5 * i, 10 + i)) << i;
      EXPECT_EQ(ReadFile(recv_a_ + "/SB" + std::to_string(i)), RandomBytes(60 + 4 * i, 40 + i)) << i;
    }
    const bool seven = std::min(va, vb) >= 7;
    EXPECT_EQ(a_->UnknownFrames() + b_->UnknownFrames(), 0);
    for (const std::string* line : {&line_ab, &line_ba}) {
      std::map<char, int> parts = linktest::MessagePartTypes(*line);
      EXPECT_EQ(parts[kMsgSmallFile] > 0, seven);
      EXPECT_EQ(parts[kMsgResultsOk] > 0, seven);
      if (!seven) {
        EXPECT_GE(parts[kMsgOffer], 21) << "every file offered the long way";
      }
      // The large file goes the long way on every version.
      EXPECT_GE(parts[kMsgStart], 1);
    }
  }
}

// 100 files of 100-300 bytes each way at 2400 bps, every file whole and each
// way at least this share of the line: 63.6% before small files went whole
// with their offers (some 110 line bytes a file beside its own), 86-87% now.
TEST_F(LinkLineTest, ManySmallFilesAt2400FillMostOfTheLineEachWay) {
  constexpr int kFiles = 100;
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const std::string& d : {recv_a_, recv_b_}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
    std::mt19937_64 rng(seed);
    std::vector<SendFile> fa, fb;
    std::vector<std::string> data_a, data_b;
    int64_t payload_a = 0, payload_b = 0;
    for (int i = 0; i < kFiles; ++i) {
      const size_t n = 100 + rng() % 201;
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.BIN", i);
      data_a.push_back(RandomBytes(n, seed * 1000 + static_cast<uint64_t>(i)));
      data_b.push_back(RandomBytes(n, seed * 1000 + 500 + static_cast<uint64_t>(i)));
      fa.push_back(MakeSendFile(send_a_, name, data_a.back()));
      fb.push_back(MakeSendFile(send_b_, name, data_b.back()));
      // Files made one after another are a second or so apart.
      fa.back().mtime_sec = fb.back().mtime_sec = 1700000000 + i / 7;
      payload_a += static_cast<int64_t>(n);
      payload_b += static_cast<int64_t>(n);
    }
    a_ = std::make_unique<LinkSession>(Settings(recv_a_), fa, 0);
    b_ = std::make_unique<LinkSession>(Settings(recv_b_), fb, 0);
    WireSpec ab = Line(2400), ba = Line(2400);
    ab.seed = 2 * seed;
    ba.seed = 2 * seed + 1;
    const auto r = RunDelivered(ab, ba);
    for (int i = 0; i < kFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.BIN", i);
      EXPECT_TRUE(ReadFile(recv_b_ + "/" + name) == data_a[static_cast<size_t>(i)]) << name;
      EXPECT_TRUE(ReadFile(recv_a_ + "/" + name) == data_b[static_cast<size_t>(i)]) << name;
    }
    const double eff_ab = static_cast<double>(payload_a) / (r.seconds * 240);
    const double eff_ba = static_cast<double>(payload_b) / (r.seconds * 240);
    std::printf("2400, %d files of 100-300 B, seed %d: %.1f%% %.1f%% in %.1f s\n", kFiles, static_cast<int>(seed),
                100 * eff_ab, 100 * eff_ba, r.seconds);
    EXPECT_GE(eff_ab, 0.80);
    EXPECT_GE(eff_ba, 0.80);
  }
}

// Where frames start with a flag of their own (a flag right after the one
// that ended the frame before), as offsets into a recorded direction.
std::vector<size_t> LeadFlags(const std::string& line) {
  std::vector<size_t> at;
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '\x7e' && (i == 0 || line[i - 1] == '\x7e')) at.push_back(i);
  return at;
}

// A busy stream needs no flag before its frames (the one that ended the last
// is next to it on the wire); the answers of the far side, each after the
// line lay idle, start with their own.
TEST_F(LinkLineTest, OnlyAFrameAfterAnIdleLineStartsWithAFlag) {
  Make(16384, 0);
  std::string line_ab, line_ba;
  WireSpec ab = Line(2400), ba = Line(2400);
  ab.record = &line_ab;
  ba.record = &line_ba;
  RunDelivered(ab, ba);
  // Only while the line clock is still a guess, in the first window, does a
  // pause of the writer count as an idle line; after the stream, the last
  // answers and goodbyes follow an idle line again.
  const std::vector<size_t> busy = LeadFlags(line_ab);
  EXPECT_GT(line_ab.size(), 16384u);
  const size_t stream_end = line_ab.size() - 64;
  EXPECT_TRUE(std::all_of(busy.begin(), busy.end(), [&](size_t at) { return at < 2048 || at > stream_end; }));
  int answers = 0;
  for (const auto& [type, n] : FrameTypes(line_ba)) answers += n;
  EXPECT_GT(answers, 20);
  EXPECT_GE(LeadFlags(line_ba).size(), static_cast<size_t>(answers) * 3 / 4);
}

// Carrier loss five seconds in ends A at once; what A reports as sent is only
// what B has acknowledged, never more than B received.
TEST_F(LinkLineTest, CarrierLossEndsTheSessionAtOnceAndCountsOnlyWhatWasAcknowledged) {
  for (bool dcd : {true, false}) {
    SCOPED_TRACE(dcd ? "DCD drops" : "the modem says NO CARRIER");
    Make(400000, 0);
    bool lost = false;
    auto events = CarrierLoss(dcd, &lost, [](double now) { return now >= 5e6; });
    auto r = RunPair(a_.get(), b_.get(), Line(115200), Line(115200), -1, 3600, events);
    EXPECT_EQ(r.status_a, 1);
    EXPECT_LT(r.seconds_a, 5.2);
    EXPECT_NE(a_->FailureReason().find("carrier lost"), std::string::npos) << a_->FailureReason();
    EXPECT_GT(a_->Sending().payload_bytes, 10000);
    EXPECT_LE(a_->Sending().payload_bytes, b_->Receiving().payload_bytes);
    EXPECT_NE(SummaryText(*a_, 5000000).find(std::to_string(a_->Sending().payload_bytes) + " bytes sent"),
              std::string::npos);
  }
}

// The far side hangs up the moment its session is over, before its last
// goodbye has crossed: everything was acknowledged both ways, so the carrier's
// end is no failure.
TEST_F(LinkLineTest, CarrierLossAfterEverythingWasAcknowledgedIsASuccess) {
  for (bool dcd : {true, false}) {
    SCOPED_TRACE(dcd ? "DCD drops" : "the modem says NO CARRIER");
    Make(3000, 1500);
    bool lost = false;
    auto events = CarrierLoss(dcd, &lost, [&](double) { return b_->Finished(); });
    // B's goodbye crosses the slower way: A is still waiting for it when B is gone.
    auto r = RunPair(a_.get(), b_.get(), Line(2400), Line(1200), -1, 3600, events);
    ASSERT_TRUE(lost);
    EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
    EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
    ExpectDelivered();
  }
}

// The same when A's modem, back in command mode, only echoes A's goodbyes:
// the far side had everything, so its going is no failure.
TEST_F(LinkLineTest, AnEchoAfterEverythingWasAcknowledgedIsASuccess) {
  Make(3000, 1500);
  std::string written;
  WireSpec ab = Line(2400);
  ab.record = &written;
  size_t echoed = std::string::npos;
  auto events = [&](double now, linktest::End*, linktest::Wire* to_a) {
    if (!b_->Finished()) return;
    if (echoed == std::string::npos) {
      to_a->Cut();
      echoed = written.size();
    }
    to_a->Inject(written.substr(echoed), now);
    echoed = written.size();
  };
  auto r = RunPair(a_.get(), b_.get(), ab, Line(1200), -1, 3600, events);
  ASSERT_NE(echoed, std::string::npos);
  EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
  EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
  ExpectDelivered();
}

// A file goes A to B. A is done first (when B's RESULT comes) and says
// goodbye. Either B is done before A's goodbye comes (the two cross: B says
// goodbye once, then its last three on A's), or, the acknowledgement of its
// RESULT lost, after (its last three only). A ends on any of the last three;
// only when all are lost does it wait out its linger, 30 s of silence (or of
// nothing new), content.
TEST_F(LinkLineTest, TheLastGoodbyeGoesThreeTimes) {
  struct Case {
    bool ack_lost;  // A's acknowledgement of B's RESULT
    int lost;       // of B's goodbyes, the first ones
    int byes_b;     // B sends
    double a_after_b_min_s, a_after_b_max_s;
  };
  const Case cases[] = {{false, 0, 1 + kLastByes, 0, 0.1}, {false, kLastByes, 1 + kLastByes, 0, 0.1},
                        {false, 1 + kLastByes, 1 + kLastByes, 25, 30.1}, {true, kLastByes - 1, kLastByes, 0, 0.1},
                        {true, kLastByes, kLastByes, 25, 30.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ack_lost ? "RESULT's acknowledgement lost, " : "goodbyes cross, ") +
                 std::to_string(c.lost) + " of B's goodbyes lost");
    Make(3000, 0);
    bool ack_lost = false;
    WireSpec ab = Line(115200);
    ab.lose_frame = [&](const std::string&, double) {
      if (!c.ack_lost || ack_lost || a_->Reports()[0].outcome != Outcome::kDone) return false;
      return ack_lost = true;
    };
    int byes_b = 0;
    WireSpec ba = Line(115200);
    ba.lose_frame = [&](const std::string& body, double) { return body[0] == kBye && ++byes_b <= c.lost; };
    auto r = RunDelivered(ab, ba);
    EXPECT_EQ(ack_lost, c.ack_lost);
    EXPECT_EQ(byes_b, c.byes_b);
    EXPECT_GE(r.seconds_a - r.seconds_b, c.a_after_b_min_s);
    EXPECT_LE(r.seconds_a - r.seconds_b, c.a_after_b_max_s);
  }
}

// Done, a side stays while the far side may still need its answers: here A
// has everything, but for 12 s all that either side sends is lost, the
// acknowledgement of B's RESULT with it. B's resends, backed off, come after
// more than 10 s of silence, and A must still be there to answer them.
TEST_F(LinkLineTest, ADoneSideWaitsForAFarSideThatStillNeedsItsAnswers) {
  Make(3000, 0);
  double outage_from = -1;
  auto outage = [&](const std::string&, double now) {
    if (outage_from < 0 && a_->Reports()[0].outcome == Outcome::kDone) outage_from = now;
    return outage_from >= 0 && now < outage_from + 12e6;
  };
  WireSpec ab = Line(115200), ba = Line(115200);
  ab.lose_frame = ba.lose_frame = outage;
  auto r = RunDelivered(ab, ba);
  ASSERT_GE(outage_from, 0);
  EXPECT_GT(r.seconds_a, outage_from / 1e6 + 12);
  EXPECT_LT(r.seconds_b, outage_from / 1e6 + kSilenceLimitUs / 1e6);
}

// The line keeps its order: once a message written after a lost one has
// come, the lost one has left the line, and when the far side names it
// missing it goes again at once, whatever the line clock says (before the
// line's rate is known it runs seconds ahead). Here the first block is lost:
// it goes again as soon as the next one has crossed and been answered (at
// 115200 bps without the rule 70 ms after its loss instead of 28, and 2 s
// after it without the bound on the clock; at 9600 bps 2.3 s instead of 0.33).
TEST_F(LinkLineTest, AMessageLostBeforeOneThatCameGoesAgainAsSoonAsNamedMissing) {
  for (double bps : {115200.0, 9600.0}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(bps)) + " bps");
    Make(static_cast<size_t>(bps), 0);
    OneFrameLost first_block([](const std::string& body) { return body.size() > 100; });
    WireSpec ab = Line(bps);
    ab.lose_frame = first_block.Rule();
    RunDelivered(ab, Line(bps));
    ASSERT_TRUE(first_block.WentAgain());
    // It, the next one and the answer cross in less than three of its frame times.
    const double frame_us = static_cast<double>(first_block.LostBytes()) * 1e6 / (bps / 10);
    EXPECT_LT(first_block.AgainAfterUs(), 3 * frame_us);
  }
}

// What has left the line bounds when each message on its way will have
// crossed: before the line's rate is known the clock takes the line for the
// slowest, up to 8 s ahead, and a lost last message (no later one to show
// the gap: here the END, alone or packed with the last block) would wait that long for its
// probe (8.05 s in each of these without the bound; 0.1-1.7 s with it).
TEST_F(LinkLineTest, ALastMessageLostBeforeTheRateIsKnownIsNotHeldByTheClocksGuess) {
  struct Case {
    double bps;
    size_t bytes;
  };
  const Case cases[] = {{115200, 300}, {115200, 1000}, {9600, 300}, {2400, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.bps)) + " bps, " + std::to_string(c.bytes) + " bytes");
    Make(c.bytes, 0);
    // The frame that carries the file's END (its size and CRC close the frame):
    // alone, or packed with the last block.
    std::string end_fields;
    PutU64(&end_fields, c.bytes);
    PutU32(&end_fields, Crc32(0, data_a_.data(), data_a_.size()));
    OneFrameLost end([&](const std::string& body) {
      return body.size() > end_fields.size() &&
             body.compare(body.size() - end_fields.size(), end_fields.size(), end_fields) == 0;
    });
    WireSpec ab = Line(c.bps);
    ab.lose_frame = end.Rule();
    RunDelivered(ab, Line(c.bps));
    ASSERT_TRUE(end.WentAgain());
    EXPECT_LT(end.AgainAfterUs(), 3e6);
  }
}

// The words "NO CARRIER" inside a file are data, not the modem.
TEST_F(LinkLineTest, NoCarrierInsideAFileIsData) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\r\nNO CARRIER\r\n";
  Make(0, 0);
  a_ = std::make_unique<LinkSession>(Settings(recv_a_), std::vector<SendFile>{MakeSendFile(send_a_, "LOG", text)}, 0);
  auto r = RunPair(a_.get(), b_.get(), Line(115200), Line(115200));
  EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
  EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
  EXPECT_EQ(ReadFile(recv_b_ + "/LOG"), text);
}

// The modem's words inside a file stay data on a line that damages frames
// too: a frame thrown away with "OK" in it is followed by good frames of the
// far side's, so the words were never the modem's.
TEST_F(LinkLineTest, ModemWordsInsideDamagedFramesAreDataWhileTheFarSideIsHeard) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "\r\nOK\r\n" : i % 3 == 1 ? "\r\nERROR\r\n" : "\r\nNO CARRIER\r\n";
  Make(0, 0);
  a_ = std::make_unique<LinkSession>(Settings(recv_a_), std::vector<SendFile>{MakeSendFile(send_a_, "LOG", text)}, 0);
  WireSpec noisy = Line(115200);
  noisy.bit_error_rate = 3e-5;
  auto r = RunPair(a_.get(), b_.get(), noisy, Line(115200));
  EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
  EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
  EXPECT_EQ(ReadFile(recv_b_ + "/LOG"), text);
  EXPECT_GT(b_->Receiving().errors, 0) << "frames holding the words came damaged";
}

// The call drops while a block is crossing a slow line: the modem's NO
// CARRIER comes in the middle of a frame, and nothing follows it (the line
// is dead). The words stand once no good frame follows them: the session
// ends within seconds, not after the 30 seconds of silence, and what was
// being received is not kept.
TEST_F(LinkLineTest, NoCarrierInTheMiddleOfAFrameEndsTheSessionWithinSeconds) {
  Make(0, 60000);
  bool lost = false;
  constexpr double kLossUs = 20.3e6;
  auto events = CarrierLoss(false, &lost, [](double now) { return now >= kLossUs; });
  auto r = RunPair(a_.get(), b_.get(), Line(2400), Line(2400), -1, 3600, events);
  ASSERT_TRUE(lost);
  EXPECT_EQ(r.status_a, 1);
  EXPECT_LT(r.seconds_a, kLossUs / 1e6 + kModemWordsGraceUs / 1e6 + 0.5);
  EXPECT_NE(a_->FailureReason().find("NO CARRIER"), std::string::npos) << a_->FailureReason();
  EXPECT_GT(a_->Receiving().payload_bytes, 0);
  EXPECT_FALSE(linktest::Exists(recv_a_ + "/B.BIN"));
  EXPECT_TRUE(std::filesystem::is_empty(recv_a_)) << "no partial is left";
}

// The far side is gone and A's modem is back in command mode with echo on
// (after the far modem's +++ and ATH0, or its own escape): every byte A
// writes comes back, and with answers to what the modem takes for command
// lines; or the line simply echoes (a pseudo-terminal's far end). A's own
// frames are never taken for the far side's: the session ends at once,
// and A's own file is neither received nor reported sent.
TEST_F(LinkLineTest, AModemThatEchoesOurFramesEndsTheSessionAndNothingOfOursIsReceived) {
  struct Case {
    const char* name;
    const char* answer;  // after each carriage return of ours, as a modem in command mode
  } cases[] = {{"the modem echoes and answers ERROR", "\r\nERROR\r\n"}, {"the line only echoes", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(200000, 200000);
    std::string written;  // what A writes
    WireSpec ab = Line(115200), ba = Line(115200);
    ab.record = &written;
    constexpr double kGoneUs = 5.05e6;
    size_t echoed = std::string::npos;
    auto events = [&](double now, linktest::End*, linktest::Wire* to_a) {
      if (now < kGoneUs) return;
      if (echoed == std::string::npos) {
        to_a->Cut();  // the far side is gone: only the modem's bytes come
        echoed = written.size();
      }
      std::string back;
      for (; echoed < written.size(); ++echoed) {
        back.push_back(written[echoed]);
        if (written[echoed] == '\r') back += c.answer;
      }
      to_a->Inject(back, now);
    };
    auto r = RunPair(a_.get(), b_.get(), ab, ba, -1, 60, events);
    EXPECT_EQ(r.status_a, 1);
    // Answers spoil most echoed frames: then the words end it, after their grace.
    EXPECT_LT(r.seconds_a, (kGoneUs + kModemWordsGraceUs) / 1e6 + 0.5);
    EXPECT_NE(a_->FailureReason().find("the far side is gone"), std::string::npos) << a_->FailureReason();
    EXPECT_FALSE(linktest::Exists(recv_a_ + "/A.BIN"));
    for (const FileReport& f : a_->Reports()) EXPECT_NE(f.outcome, Outcome::kDone) << f.name;
  }
}

// A line that loops back from the first byte: the greeting that comes back
// bears our own number. The session ends at once, receiving nothing.
TEST_F(LinkLineTest, ALineThatLoopsBackFromTheFirstByteEndsAtOnce) {
  Make(5000, 0);
  linktest::Clock clock;
  linktest::Wire loop(Line(9600));
  linktest::End end(&clock, &loop, &loop);
  LinkPump pump(a_.get(), &end);
  for (; clock.now < 60e6 && !a_->Finished(); clock.now += 10000) pump.Step();
  EXPECT_LT(clock.now, 0.5e6);
  EXPECT_EQ(a_->FailureReason(), kLineEchoes);
  EXPECT_EQ(a_->ExitStatus(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(recv_a_));
  ASSERT_EQ(a_->Reports().size(), 1u);
  EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kFailed);
}

// One side run by the program's own loop (RunLink) with its display, the
// other stepped inside the line's waits; a signal can be set to arrive, and
// the far side's modem can hang up.
class PeerLine : public LinkLine {
 public:
  PeerLine(LinkSession* peer, const WireSpec& spec)
      : to_peer_(spec), from_peer_(spec), peer_end_(&clock_, &to_peer_, &from_peer_), pump_(peer, &peer_end_),
        peer_(peer) {}
  int64_t NowMicros() override { return static_cast<int64_t>(clock_.now); }
  int64_t ReadSome(uint8_t* b, int64_t n) override {
    const int64_t got = from_peer_.Read(b, n, clock_.now);
    if (got > 0) ++reads;
    return got;
  }
  int64_t WriteSome(const uint8_t* d, int64_t n) override { return to_peer_.Write(d, n, clock_.now); }
  int Wait(int64_t deadline_us, bool) override {
    double next = HangUpBy(Earliest(StepPeer(static_cast<double>(deadline_us)), from_peer_.NextArrival()),
                           static_cast<double>(deadline_us));
    next = Earliest(next, signal_at_us);
    clock_.now = std::max(std::ceil(next), clock_.now + 1);
    if (signal_at_us >= 0 && clock_.now >= signal_at_us) return kWakeSignal;
    return kWakeDeadline;
  }
  // The far side goes on meanwhile; what it sends waits.
  void Pause(int64_t until_us) override {
    const auto until = static_cast<double>(until_us);
    while (clock_.now < until) clock_.now = std::max(std::ceil(HangUpBy(StepPeer(until), until)), clock_.now + 1);
  }
  // DCD: carrier_at_start (-1: no modem lines) until carrier_up_at_us, up
  // from then, down from hang_up_at_us on.
  int Carrier() override {
    if (HungUp()) return 0;
    return carrier_up_at_us >= 0 && clock_.now >= carrier_up_at_us ? 1 : carrier_at_start;
  }
  double signal_at_us = -1;
  int carrier_at_start = -1;
  double carrier_up_at_us = -1, hang_up_at_us = -1;
  int64_t reads = 0;  // that took any bytes

 private:
  bool HungUp() const { return hang_up_at_us >= 0 && clock_.now >= hang_up_at_us; }
  static double Earliest(double next, double t) { return t >= 0 && t < next ? t : next; }
  // Steps the far side; when it is next due (its deadline, or bytes reaching
  // it), by limit at the latest.
  double StepPeer(double limit) {
    while (!HungUp() && !peer_->Finished() && pump_.Step()) {
    }
    double next = limit;
    if (!HungUp() && !peer_->Finished()) next = Earliest(next, static_cast<double>(peer_->NextDeadline(NowMicros())));
    return Earliest(next, to_peer_.NextArrival());
  }
  // The far side hangs up before anything else comes (next): nothing crosses
  // from then on, and no wait wakes for it (DCD is no input), so it lasts to limit.
  double HangUpBy(double next, double limit) {
    if (hang_up_at_us < 0 || next < hang_up_at_us) return next;
    to_peer_.Cut();
    from_peer_.Cut();
    return limit;
  }
  linktest::Clock clock_;
  linktest::Wire to_peer_, from_peer_;
  linktest::End peer_end_;
  LinkPump pump_;
  LinkSession* peer_;
};

TEST_F(LinkLineTest, AStoppedTerminalCostsDisplayUpdatesNotLineTimeAndASignalStillEndsTheSession) {
  auto run = [&](bool stopped, double signal_at_us) {
    Make(200000, 100000);
    PeerLine line(b_.get(), Line(115200));
    line.signal_at_us = signal_at_us;
    sim_.SetConsoleStopped(stopped);
    ProgressDisplay display(true);
    RunLink(a_.get(), &line, [&](int64_t now) { display.Show(*a_, now); });
    return std::make_pair(line.NowMicros() / 1e6, display.Dropped());
  };
  const auto open = run(false, -1);
  const auto stopped = run(true, -1);
  EXPECT_EQ(a_->ExitStatus(), 0) << a_->FailureReason();
  ExpectDelivered();
  EXPECT_EQ(open.second, 0);
  EXPECT_GT(stopped.second, 10);
  EXPECT_NEAR(stopped.first, open.first, 0.01 * open.first);

  const auto signalled = run(true, 3e6);
  EXPECT_EQ(a_->ExitStatus(), 1);
  EXPECT_EQ(a_->FailureReason(), "stopped by a signal");
  EXPECT_LT(signalled.first, 3.1);
}

// The closing lines wait for a stopped terminal a while, never for ever, and
// not at all once a signal has come. On one that takes them, the rate they
// show is the session's: its payload over its time (on a 2400 bps line never
// more than the line carries, whatever the last seconds' acknowledgements did).
TEST_F(LinkLineTest, TheClosingLinesWaitForAStoppedTerminalOnlyAWhileAndShowTheSessionsRate) {
  Make(30000, 0);
  PeerLine line(b_.get(), Line(2400));
  ProgressDisplay display(true);
  RunLink(a_.get(), &line, [&](int64_t now) { display.Show(*a_, now); });
  ASSERT_EQ(a_->ExitStatus(), 0) << a_->FailureReason();
  const int64_t elapsed = line.NowMicros();
  display.Finish(*a_, elapsed);
  const std::string shown = sim_.ConsoleText();
  const std::string last = shown.substr(shown.rfind("Send "));
  const int64_t cps = int64_t{30000} * 1000000 / elapsed;
  EXPECT_LE(cps, 240);
  EXPECT_NE(last.find(" " + std::to_string(cps) + " cps"), std::string::npos) << last;
  EXPECT_NE(shown.find("30000 bytes sent"), std::string::npos);

  sim_.SetConsoleStopped(true);
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "a signal has come" : "no signal");
    const int64_t from = TheClock().MonotonicMicros();
    if (signalled) sim_.AddSignal(from, 15);
    ProgressDisplay stopped(true);
    stopped.Finish(*a_, elapsed);
    const int64_t waited = TheClock().MonotonicMicros() - from;
    EXPECT_LE(waited, signalled ? 0 : kClosingWriteUs);
    if (!signalled) {
      EXPECT_GE(waited, kClosingWriteUs);
    }
  }
}

// This line hands its bytes over one at a time, as a fast one may: the loop
// lets them gather a moment instead of waking for each (here 5700 reads a
// second, at 115200 bps a fifth of a core in the program), and the transfer
// takes no longer for it.
TEST_F(LinkLineTest, BytesThatComeOneAtATimeAreReadAFewAtATime) {
  Make(200000, 100000);
  PeerLine line(b_.get(), Line(115200));
  RunLink(a_.get(), &line, [](int64_t) {});
  EXPECT_EQ(a_->ExitStatus(), 0) << a_->FailureReason();
  ExpectDelivered();
  const double seconds = static_cast<double>(line.NowMicros()) / 1e6;
  EXPECT_LT(static_cast<double>(line.reads) / seconds, 2500);
  EXPECT_LT(seconds, 200000 / (0.95 * 11520));
}

// DCD through the program's own loop. A line whose DCD is down from the
// start (a cable without it) has lost no carrier: the files go. A carrier
// that drops ends the session within a second, though nothing else happens
// then: the far side is gone with it, and A, which only receives, has
// nothing due before the silence limit.
TEST_F(LinkLineTest, DcdDownFromTheStartIsNoLossAndADropEndsTheSessionWithinASecond) {
  constexpr double kHangUpUs = 5e6;
  struct Case {
    const char* what;
    int carrier_at_start;
    double carrier_up_at_us;
    bool hang_up;
  };
  const Case cases[] = {{"down from the start and for good", 0, -1, false},
                        {"up from the start, then dropped", 1, -1, true},
                        {"down at the start, up a second later, then dropped", 0, 1e6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(0, 400000);
    PeerLine line(b_.get(), Line(115200));
    line.carrier_at_start = c.carrier_at_start;
    line.carrier_up_at_us = c.carrier_up_at_us;
    if (c.hang_up) line.hang_up_at_us = kHangUpUs;
    RunLink(a_.get(), &line, [](int64_t) {});
    if (!c.hang_up) {
      EXPECT_EQ(a_->ExitStatus(), 0) << a_->FailureReason();
      ExpectDelivered();
      continue;
    }
    EXPECT_EQ(a_->ExitStatus(), 1);
    EXPECT_NE(a_->FailureReason().find("carrier lost"), std::string::npos) << a_->FailureReason();
    EXPECT_GT(a_->Receiving().payload_bytes, 10000);
    EXPECT_LT((line.NowMicros() - kHangUpUs) / 1e6, 1.05);
  }
}

// On a noisy line a side whose first blocks wait long for repair sends little
// for a while; its pace must not settle at what it managed then. These seeds
// took 450-500 s (one side stuck near a tenth of the line) where the others take
// about 100.
TEST_F(LinkLineTest, ASlowStartOnANoisyLineDoesNotHoldThePaceLowForGood) {
  for (uint64_t seed : {2, 4, 6}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Make(524288, 524288);
    EXPECT_LT(RunNoisy(seed).seconds, 180);
  }
}

// The line keeps its order: a block named missing while a later one sent once
// has been acknowledged was lost, and goes again at once, whatever the line
// clock says (before the rate is known it runs seconds ahead). These took
// 46-48 s while the repairs waited for the clock; at 70% of the line, 32-33 s.
TEST_F(LinkLineTest, ABlockNamedMissingBehindOneThatCrossedIsSentAgainAtOnce) {
  const size_t bytes = 262144;
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Make(bytes, bytes);
    EXPECT_LT(RunNoisy(seed).seconds, bytes / (0.62 * 11520));
  }
}

// Damage is put right where it arrives, and only on a line that damages
// bytes: there most damaged frames need not go again (which pairings of
// versions send parity, the table of pairings above shows).
TEST_F(LinkLineTest, ParityMendsMostDamageAndACleanLineCarriesNone) {
  struct Case {
    int version_a, version_b;
    double ber;
  } cases[] = {{4, 4, 1e-4}, {4, 3, 1e-4}, {4, 4, 0}};
  int64_t named_missing[2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "A " << c.version_a << ", B " << c.version_b << ", BER " << c.ber);
    Make(100000, 100000, c.version_a, c.version_b);
    std::string line_ab, line_ba;
    WireSpec ab = Line(115200), ba = Line(115200);
    ab.bit_error_rate = ba.bit_error_rate = c.ber;
    ab.seed = 5;
    ba.seed = 6;
    ab.record = &line_ab;
    ba.record = &line_ba;
    RunDelivered(ab, ba);
    const bool parity = c.version_a == 4 && c.version_b == 4 && c.ber > 0;
    for (const std::string* line : {&line_ab, &line_ba}) {
      std::map<char, int> types = FrameTypes(*line);
      EXPECT_EQ(types[kFrameFec] > 0, parity);
      EXPECT_EQ(types[linktest::kDamageTold] > 0, parity);
    }
    EXPECT_EQ(a_->Receiving().errors + b_->Receiving().errors > 0, c.ber > 0);
    if (c.ber > 0 && c.version_a == c.version_b + 1) named_missing[1] = a_->Sending().errors + b_->Sending().errors;
    if (parity) named_missing[0] = a_->Sending().errors + b_->Sending().errors;
  }
  // Bit errors are put right; what is still named missing is mostly damage
  // parity cannot mend (a byte that became a flag, an escape or XOFF).
  EXPECT_LT(3 * named_missing[0], named_missing[1]) << named_missing[0] << " " << named_missing[1];
}

// A side wakes for a deadline only to act: none stays due while nothing can
// go. A tail probe fell due while the pace held new data back, and the
// program's loop woke again at once, for as long as the pace held it.
TEST_F(LinkLineTest, OnANoisyLineASideWakesForADeadlineOnlyToAct) {
  struct Case {
    double bit_error_rate, drop_rate;
    uint64_t seed;
  };
  for (const Case& c : {Case{1e-4, 1e-4, 1}, Case{1e-3, 0, 1}, Case{1e-3, 0, 2}}) {
    SCOPED_TRACE("BER " + std::to_string(c.bit_error_rate) + " seed " + std::to_string(c.seed));
    Make(131072, 131072);
    const auto r = RunNoisy(c.seed, c.bit_error_rate, c.drop_rate);
    EXPECT_LE(r.idle_wakes, r.seconds);
  }
}

// On such a line (BER 1e-3) a side's first frames may be lost and its first
// rate taken from little more than answers, far below the line's. While
// starting, the line clock at that rate must not hold its queue to half a
// second of it, or it writes no faster than the rate it is to find: A took
// 24.8 s on one such line.
TEST_F(LinkLineTest, AFirstRateTakenFromAnswersAloneIsLeftBehindWhileStarting) {
  // Where the noise falls decides much of such a start (a frame or a greeting
  // more or less lost in the first second): on most of ten lines, not on one.
  const size_t bytes = 131072;
  int slow = 0;
  for (uint64_t seed = 20; seed < 30; ++seed) {
    Make(bytes, bytes);
    WireSpec ab = Line(115200);
    ab.bit_error_rate = 1e-3;
    ab.seed = seed;
    WireSpec ba = ab;
    ba.seed = seed * 7919 + 1;
    const double seconds = RunDelivered(ab, ba).seconds;
    std::printf("seed %d: %.1f s\n", static_cast<int>(seed), seconds);
    slow += seconds >= bytes / (0.5 * 11520);
  }
  EXPECT_LE(slow, 2);
}

// At BER 1e-3 most of the first frames are lost, greetings and answers
// among them, on some seeds all that one side sent first, or the one answer
// that named them missing. A side then sat idle for seconds (its first
// timeout timed on the slowest line, nothing saying the answer again) and its
// pace started from the far side's report of what little had come, doubling
// back over many rounds: seeds 5 and 6 took 24 s (47%) where most take
// about 13. Today 74.0-86.1% over the twelve seeds.
TEST_F(LinkLineTest, AtBer1e3NoSeedIsHeldBackByItsFirstFramesLost) {
  const size_t bytes = 131072;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    Make(bytes, bytes);
    const auto r = RunNoisy(seed, 1e-3, 0);
    const double efficiency = static_cast<double>(bytes) / (r.seconds * 11520);
    std::printf("115200, BER 1e-3, seed %d: %.1f%% in %.1f s\n", static_cast<int>(seed), 100 * efficiency, r.seconds);
    EXPECT_GT(efficiency, 0.70) << "seed " << seed;
  }
}

// The simulated wire's own faults: a delayed byte arrives its delay after it
// crossed and holds no room on its way; a burst garbles a stretch of bytes
// and nothing outside one.
TEST(LinkWireTest, ADelayedByteArrivesLateAndHoldsNoRoomOnItsWay) {
  WireSpec spec;
  spec.bytes_per_second = 1000;
  spec.buffer = 50;
  spec.delay_us = 300000;
  linktest::Wire wire(spec);
  const std::string data(200, 'x');
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  EXPECT_EQ(wire.Write(bytes, 200, 0), 50);
  EXPECT_DOUBLE_EQ(wire.NextArrival(), 301000);
  EXPECT_EQ(wire.Queued(25500), 25);
  EXPECT_DOUBLE_EQ(wire.NextCrossing(25500), 26000);
  // All 50 crossed by 50 ms: the line takes 50 more though none has arrived.
  EXPECT_EQ(wire.Write(bytes, 200, 100000), 50);
  uint8_t buf[200];
  EXPECT_EQ(wire.Read(buf, 200, 300999), 0);
  EXPECT_EQ(wire.Read(buf, 200, 301000), 1);
  EXPECT_EQ(wire.Read(buf, 200, 450000), 99);
  // Arrived bytes that nobody reads hold their room again.
  EXPECT_EQ(wire.Write(bytes, 200, 500000), 50);
  EXPECT_EQ(wire.Write(bytes, 200, 900000), 0);
}

TEST(LinkWireTest, NoiseBurstsGarbleStretchesOfTheirLengthAndNothingBetween) {
  WireSpec spec;
  spec.bytes_per_second = 10000;
  spec.buffer = 1 << 30;
  spec.noise_bursts_per_second = 1;
  spec.noise_burst_us = 20000;  // 200 bytes
  spec.noise_burst_garble = 0.5;
  linktest::Wire wire(spec);
  const std::string sent(600000, '\0');  // a minute of line
  wire.Write(reinterpret_cast<const uint8_t*>(sent.data()), static_cast<int64_t>(sent.size()), 0);
  std::string got(sent.size(), '\0');
  ASSERT_EQ(wire.Read(reinterpret_cast<uint8_t*>(got.data()), static_cast<int64_t>(got.size()), 1e9),
            static_cast<int64_t>(sent.size()));
  // Garbled bytes gather in stretches no longer than a burst.
  int stretches = 0;
  int64_t damaged = 0;
  size_t stretch_start = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == 0) continue;
    ++damaged;
    if (stretches == 0 || i - stretch_start >= 200) {
      ++stretches;
      stretch_start = i;
    }
  }
  const int64_t bursts = wire.Noise().Bursts();
  EXPECT_GT(bursts, 40);
  EXPECT_LT(bursts, 80);
  EXPECT_GE(stretches, bursts - 2);  // a burst may miss by chance, or two touch
  EXPECT_LE(stretches, bursts + 1);
  // Half of each burst's 200 bytes; a random byte may be the one sent.
  EXPECT_NEAR(static_cast<double>(damaged) / static_cast<double>(bursts), 100 * 255.0 / 256, 15);
  EXPECT_LE(damaged, wire.Noise().Garbled());
  EXPECT_GE(static_cast<double>(damaged), 0.98 * static_cast<double>(wire.Noise().Garbled()));
}

// The lines of modem pairs and long hops: each way at once, every file
// whole and each direction at least floor of its own rate. The floors lie
// well below what the engine does today (see each case), so that they catch
// a step back without pinning today's figures.
struct FaultyLine {
  const char* name;
  double bps_ab, bps_ba;
  double delay_ms;
  double bursts_per_second, burst_ms;
  double floor;  // of each direction's efficiency
  double far_late_s = 0;  // B starts this late
};

class LinkFaultyLineTest : public LinkLineTest {
 protected:
  // Runs a line for about line_seconds of each direction's rate, on seed.
  void RunFaulty(const FaultyLine& c, double line_seconds, uint64_t seed) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    const double rate_ab = c.bps_ab / 10, rate_ba = c.bps_ba / 10;
    Make(static_cast<size_t>(rate_ab * line_seconds), static_cast<size_t>(rate_ba * line_seconds));
    WireSpec ab = Line(c.bps_ab), ba = Line(c.bps_ba);
    for (WireSpec* w : {&ab, &ba}) {
      w->delay_us = c.delay_ms * 1000;
      w->noise_bursts_per_second = c.bursts_per_second;
      w->noise_burst_us = c.burst_ms * 1000;
    }
    ab.seed = 2 * seed;
    ba.seed = 2 * seed + 1;
    const auto r = RunDelivered(ab, ba, c.far_late_s * 1e6);
    const double eff_ab = static_cast<double>(data_a_.size()) / (r.seconds * rate_ab);
    const double eff_ba = static_cast<double>(data_b_.size()) / (r.seconds * rate_ba);
    std::printf("%s, seed %d: %.1f%% %.1f%% in %.1f s\n", c.name, static_cast<int>(seed), 100 * eff_ab,
                100 * eff_ba, r.seconds);
    EXPECT_GE(eff_ab, c.floor);
    EXPECT_GE(eff_ba, c.floor);
  }
};

// Today, 90 s of line each way: 93.8% at 115200 with 300 ms, 90.6% with 500
// ms, 93.0% at 9600 with 300 ms, 95.8% at 33600 with 150 ms (before the
// start-up of long round trips 88.3%, 64.9%, 92.6% and 94.6%: what may be in
// flight grew slowly to the line's bandwidth-delay product).
TEST_F(LinkFaultyLineTest, LongRoundTripsFinishWholeAndFillMostOfTheLine) {
  const FaultyLine lines[] = {{"115200, 300 ms each way", 115200, 115200, 300, 0, 0, 0.91},
                              {"115200, 500 ms each way", 115200, 115200, 500, 0, 0, 0.87},
                              {"9600, 300 ms each way", 9600, 9600, 300, 0, 0, 0.925},
                              {"33600, 150 ms each way", 33600, 33600, 150, 0, 0, 0.95}};
  for (const FaultyLine& c : lines) RunFaulty(c, 90, 1);
}

// A far side that starts late answers an earlier greeting of ours: a short
// line must not be taken for a long hop for it (a start-up there made 81% at
// 2400 with B a second late). Today 90.6-96.1%, the late start included.
TEST_F(LinkFaultyLineTest, AShortLineWhoseFarSideStartsLateIsNoLongHop) {
  const FaultyLine lines[] = {{"2400, B 0.3 s late", 2400, 2400, 0, 0, 0, 0.89, 0.3},
                              {"2400, B 1 s late", 2400, 2400, 0, 0, 0, 0.89, 1.0},
                              {"2400, B 3 s late", 2400, 2400, 0, 0, 0, 0.89, 3.0},
                              {"9600, B 1 s late", 9600, 9600, 0, 0, 0, 0.90, 1.0},
                              {"33600, B 0.3 s late", 33600, 33600, 0, 0, 0, 0.88, 0.3},
                              {"33600, B 3 s late", 33600, 33600, 0, 0, 0, 0.90, 3.0}};
  for (const FaultyLine& c : lines) RunFaulty(c, 60, 1);
}

// A far side that starts late (as the transfer programs do, started by the
// answering and the calling program at different moments) has one side's
// greeting cross the far side's answer: each side must still time the round
// trip from the greeting the answer is to, and start up. Today 93.4, 92.8,
// 91.8, 90.3, 89.5, 87.6, 92.7 and 95.6% (the late start counted in); timed
// from our last greeting before the far side's first, 76.6, 75.8, 75.2, 44.3,
// 43.5, 60.7, 92.7 and 91.8%.
TEST_F(LinkFaultyLineTest, ALongHopWhoseFarSideStartsLateStillStartsUp) {
  const FaultyLine lines[] = {{"115200, 300 ms, B 0.35 s late", 115200, 115200, 300, 0, 0, 0.91, 0.35},
                              {"115200, 300 ms, B 1 s late", 115200, 115200, 300, 0, 0, 0.90, 1.0},
                              {"115200, 300 ms, B 2 s late", 115200, 115200, 300, 0, 0, 0.89, 2.0},
                              {"115200, 500 ms, B 0.5 s late", 115200, 115200, 500, 0, 0, 0.88, 0.5},
                              {"115200, 500 ms, B 1.3 s late", 115200, 115200, 500, 0, 0, 0.87, 1.3},
                              {"115200, 500 ms, B 3.5 s late", 115200, 115200, 500, 0, 0, 0.85, 3.5},
                              {"9600, 300 ms, B 0.6 s late", 9600, 9600, 300, 0, 0, 0.91, 0.6},
                              {"33600, 150 ms, B 0.2 s late", 33600, 33600, 150, 0, 0, 0.94, 0.2},
                              // The slower way's early hold is for a line with no hop: held
                              // over one, a rate taken low while the far side waits stays low.
                              {"115200, 300 ms, B 0.7 s late", 115200, 115200, 300, 0, 0, 0.85, 0.7},
                              {"115200, 100 ms, B 0.5 s late", 115200, 115200, 100, 0, 0, 0.915, 0.5}};
  for (const FaultyLine& c : lines) RunFaulty(c, 90, 1);
}

// On a long round trip what may be in flight reaches the line's
// bandwidth-delay product within a few round trips of the first answer, and
// is never less than that after it while the line is clean. The start-up
// that gets it there runs only on a long hop (not on a line that is only
// slow, where the first window fills it) and ends at the first loss.
TEST_F(LinkFaultyLineTest, WhatMayBeInFlightReachesTheLinesProductWithinAFewRoundTrips) {
  struct Case {
    const char* name;
    double bps, delay_ms, bit_error_rate;
    bool starts_up;
  } cases[] = {{"115200, 500 ms", 115200, 500, 0, true},   {"115200, 300 ms", 115200, 300, 0, true},
               {"33600, 150 ms", 33600, 150, 0, true},     {"115200", 115200, 0, 0, false},
               {"2400", 2400, 0, 0, false},                {"9600", 9600, 0, 0, false},
               {"115200, 300 ms, BER 1e-4", 115200, 300, 1e-4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double rate = c.bps / 10;
    Make(static_cast<size_t>(rate * 30), static_cast<size_t>(rate * 30));
    WireSpec ab = Line(c.bps), ba = Line(c.bps);
    ab.delay_us = ba.delay_us = c.delay_ms * 1000;
    ab.bit_error_rate = ba.bit_error_rate = c.bit_error_rate;
    ab.seed = 3;
    ba.seed = 4;
    const auto product = static_cast<int64_t>(rate * 2 * c.delay_ms / 1000);
    double first_answer = -1, reached = -1, fell = -1, start_up_ended = -1;
    bool started_up = false;
    auto events = [&](double now, linktest::End*, linktest::Wire*) {
      const ReliableSender& sender = a_->Sender();
      const bool starting = sender.Line().LongStartUp();
      started_up |= starting;
      if (started_up && !starting && start_up_ended < 0) start_up_ended = now;
      if (a_->Finished() || a_->Sending().payload_bytes == 0) return;
      if (first_answer < 0) first_answer = now;
      if (reached < 0 && sender.WindowBytes() >= product) reached = now;
      if (reached >= 0 && fell < 0 && sender.WindowBytes() < product)
        fell = now;
    };
    RunPair(a_.get(), b_.get(), ab, ba, -1, 3600, events);
    ExpectDelivered();
    EXPECT_EQ(started_up, c.starts_up);
    if (c.bit_error_rate > 0) {
      // The first loss ends it within seconds.
      EXPECT_GE(start_up_ended, 0);
      EXPECT_LT(start_up_ended, 10e6);
      continue;
    }
    if (!c.starts_up) continue;
    const double round_trip_us = 2 * c.delay_ms * 1000;
    ASSERT_GE(reached, 0);
    EXPECT_LT(reached - first_answer, 5 * round_trip_us) << (reached - first_answer) / 1e6 << " s";
    EXPECT_LT(fell, 0) << "fell below at " << fell / 1e6 << " s";
  }
}

// Each way of its own rate, with the slower way's answers crossing between
// its frames from the start, while the faster side still waits for them:
// 96.2% at 56000/33600 either way round, 91.3-92.0% at 115200/9600 (95.1-95.2%
// and 88.1-89.4% while the slower way held its queue and shortened its blocks
// only once its own pace had settled, some 10 s in). At 33600/4800 88.9-91.4%
// as before: the slow way's first blocks alone take over a quarter second to
// cross, which is taken for a hop. What is left is mostly the fast side's
// start, its first rate taken from its first window.
TEST_F(LinkFaultyLineTest, ALopsidedLineCarriesEachWayNearItsOwnRate) {
  const FaultyLine lines[] = {{"56000 one way, 33600 back", 56000, 33600, 0, 0, 0, 0.955},
                              {"33600 one way, 56000 back", 33600, 56000, 0, 0, 0, 0.955},
                              {"115200 one way, 9600 back", 115200, 9600, 0, 0, 0, 0.90},
                              {"9600 one way, 115200 back", 9600, 115200, 0, 0, 0, 0.90},
                              {"33600 one way, 4800 back", 33600, 4800, 0, 0, 0, 0.86},
                              {"4800 one way, 33600 back", 4800, 33600, 0, 0, 0, 0.86}};
  uint64_t seed = 1;
  for (const FaultyLine& c : lines) RunFaulty(c, 90, seed++);
}

// Today 76.9-79.0%: a burst destroys most of a frame's codewords at once, so
// frames go plain (parity chosen for scattered damage cost 2-4 points) in
// blocks sized by how often the line strikes.
TEST_F(LinkFaultyLineTest, NoiseBurstsAreMendedOrSentAgainAndNothingIsLost) {
  const FaultyLine lines[] = {{"9600, bursts 0.5/s of 20 ms", 9600, 9600, 0, 0.5, 20, 0.76},
                              {"33600, bursts 1/s of 50 ms", 33600, 33600, 0, 1, 50, 0.775}};
  for (const FaultyLine& c : lines)
    for (uint64_t seed : {1, 2}) RunFaulty(c, 90, seed);
}

}  // namespace
}  // namespace vorn
