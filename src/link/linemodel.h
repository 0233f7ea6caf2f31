// The line as the sender measures it. This module owns the rate samples and
// the rate, the queue model (what of ours is still crossing), the round-trip
// time (RTT) and the timeouts drawn from them; the sender (channel.h) keeps the
// numbering, what is in flight and the resends, and the pacer (pacer.h) reads it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace vorn {

// No data frame takes longer than this to cross the line: a sender keeps its
// blocks below it, so an answer never waits longer behind one of the far side's.
constexpr int64_t kMaxFrameLineUs = 8000000;
// The receiver measures what it receives over stretches this long; the sender
// judges what it writes over as long, to compare the two.
constexpr int64_t kRateStretchUs = 2000000;

// The smoothed round-trip time and its variation, as RFC 6298 keeps SRTT
// and RTTVAR (gains 1/8 and 1/4, the first sample R giving SRTT = R and
// RTTVAR = R/2), from the time a message left the line to its
// acknowledgement; beside them the whole round trip from writing it,
// smoothed by 1/8 too, that a queue on the line makes the longer.
class RttEstimate {
 public:
  explicit RttEstimate(int64_t first_guess_us) : srtt_us_(first_guess_us), rttvar_us_(first_guess_us / 2) {}
  // One message's answer: sample_us from its leaving the line, whole_us from writing it.
  void Sample(int64_t sample_us, int64_t whole_us) {
    round_trip_us_ = known_ ? round_trip_us_ + (whole_us - round_trip_us_) / 8 : whole_us;
    if (!known_) {
      srtt_us_ = sample_us;
      rttvar_us_ = sample_us / 2;
      known_ = true;
    } else {
      rttvar_us_ += (std::abs(sample_us - srtt_us_) - rttvar_us_) / 4;
      srtt_us_ += (sample_us - srtt_us_) / 8;
    }
  }
  // Before the first sample: a round trip known to take no longer than guess_us lowers the first guess.
  void Guess(int64_t guess_us) {
    if (known_ || guess_us >= srtt_us_) return;
    srtt_us_ = guess_us;
    rttvar_us_ = guess_us / 2;
  }
  // Whether a sample has come (before it, SRTT and RTTVAR are the first guess).
  bool Known() const { return known_; }
  int64_t Srtt() const { return srtt_us_; }
  int64_t Rttvar() const { return rttvar_us_; }
  // The whole round trip, from writing a message (0 before a sample).
  int64_t RoundTrip() const { return round_trip_us_; }

 private:
  int64_t srtt_us_;
  int64_t rttvar_us_;
  bool known_ = false;
  int64_t round_trip_us_ = 0;
};

// The queue model: a fluid queue of our bytes drained at the line's rate, so
// that the sender knows when what it wrote will have crossed. Until the rate
// is measured the line is taken for the slowest, and what was written is kept
// to be timed again at the rate once it is known.
class QueueModel {
 public:
  bool Measured() const { return measured_; }
  // Bytes written before the rate is measured, timed at rate (a floor).
  void WriteUnmeasured(int64_t bytes, int64_t now_us, double rate);
  // Bytes written once it is, after Drain to now.
  void Write(int64_t bytes) { queue_ += static_cast<double>(bytes); }
  // The queue brought up to now at rate.
  void Drain(int64_t now_us, double rate);
  // The rate is known now: what was written before goes through the queue at
  // it. For each count of bytes written up to an unmeasured write, when they cross.
  std::map<int64_t, int64_t> Measure(double rate);
  // Never more queued than most_bytes (measured), or free no later than by_us (not yet).
  void Bound(double most_bytes);
  void BoundUnmeasured(int64_t by_us);
  // When what has been written will have crossed.
  int64_t FreeAt(int64_t now_us, double rate) const;

 private:
  bool measured_ = false;
  double queue_ = 0;  // bytes still to cross at at_us_
  int64_t at_us_ = 0;
  int64_t unmeasured_free_us_ = 0;
  std::vector<std::pair<int64_t, int64_t>> unmeasured_writes_;  // (when, bytes)
};

// What the acknowledgements and the far side's reports tell of the line this
// way: its rate, the queue on it, the RTT, and the timeouts that follow.
class LineModel {
 public:
  LineModel();

  // The rate, in bytes a second. Delivery-rate estimation as BBR does it: each
  // message keeps what had been delivered (and when) as it was written, and its
  // acknowledgement gives a sample of the bytes delivered since over the time
  // since; the rate is the largest sample of the last ten seconds (BBR's
  // windowed maximum, over time rather than rounds). Unlike BBR, samples under
  // a second are thrown away, and none counts above the rate the far side says
  // it receives at, which is the surer figure.
  double Rate() const { return rate_; }
  bool RateMeasured() const { return !rate_samples_.empty() || reported_rate_ > 0; }
  // A message goes: until the rate is measured, marks what this side writes.
  void MarkSend(int64_t now_us);
  // The rate the far side says it receives at.
  void RateReported(uint32_t reported, int64_t now_us);
  // A message acknowledged: every byte up to written_after delivered; the
  // line keeps its order, so all before first_written_after has left it.
  void Delivered(int64_t written_after, int64_t first_written_after);
  // The newest message an acknowledgement covered, written at sent_us, with
  // what had been delivered as it was written (and when the newest message
  // delivered by then had been written).
  void Answered(int64_t delivered_before, int64_t delivered_time_before, int64_t delivered_sent_before,
                int64_t sent_us, int64_t now_us);
  // When the newest message known delivered had been written (-1 before one is).
  int64_t DeliveredSentTime() const { return delivered_sent_us_; }

  // The start-up of a long round trip (the greetings took long to go round,
  // not only long to cross a slow line), until the first loss: the pace
  // holds nothing back, and the window grows by every byte delivered, so
  // what may be in flight doubles each round trip from the first answer on.
  // It ends once a round trip exceeds the least one by more than the frames
  // both ways explain (a queue has formed: the line is full). Each answer in
  // it gives a delivery-rate sample as BBR takes it (the bytes delivered since
  // the message was written, over the longer of the spans of writing and of
  // answering), whatever the far side reports; until a loss the best stays a
  // floor of the rate, after the start-up only until the far side's reports
  // have caught up with it (answers bunched behind the far side's data may
  // make a sample higher than the line's rate).
  bool LongStartUp() const { return start_ == StartUp::kClean && LongRoundTrip(); }
  // No hop to speak of: the least round trip of a message sent once, from
  // writing it to its answer, came under a quarter of a second (a late far
  // side can make the greetings miss a long hop, never its answers this).
  bool NoHop() const;
  // The far side answered our greeting of line_bytes round_trip_us after it
  // went. Until our data is answered, the line is taken to carry at least
  // those bytes in that time, and answers to take no longer (where that is
  // less than the first guesses): a first window lost whole would otherwise
  // wait for a timeout timed on the slowest line.
  void GreetingAnswered(int64_t round_trip_us, int64_t line_bytes, int64_t now_us);
  // The least rate the greetings showed, 0 before they have.
  double GreetingRate() const { return greeting_rate_; }
  // The greetings' round trip as last told, -1 before.
  int64_t GreetingRoundTrip() const { return greeting_round_trip_us_; }
  // A message was named missing or timed out.
  void LossSeen() { start_ = StartUp::kLost; }
  // A message sent once (a frame of line_bytes) answered, whole_us after it was written.
  void RoundTripSampled(int64_t whole_us, int64_t line_bytes);
  int64_t WrittenTotal() const { return written_total_; }
  int64_t DeliveredTotal() const { return delivered_; }
  int64_t DeliveredTime() const { return delivered_time_; }
  // Every byte up to here has left the line (crossed, or was lost).
  int64_t Crossed() const { return crossed_; }

  // The queue model. Every byte this side writes (any frame).
  void CountLineBytes(int64_t line_bytes, int64_t now_us);
  // When what has been written will have crossed.
  int64_t LineFree(int64_t now_us) const;
  // Brings the queue model up to now. True the first time the rate is known:
  // *crossing then says when the bytes written up to each earlier write cross.
  bool Settle(int64_t now_us, std::map<int64_t, int64_t>* crossing);
  // The far side's first report showed the line slower than this side wrote.
  bool LineHeldBack() const { return line_held_back_; }
  // After an acknowledgement: the queue and the rate bounded by what has left
  // the line. The least rate the line is known to carry, 0 when none is known.
  double KeepHonest(int64_t now_us);
  // When bytes written up to written will have crossed at rate, at the latest.
  int64_t CrossedBy(int64_t written, double rate, int64_t now_us) const;

  // How long an answer may wait behind one of the far side's own frames (the
  // largest of late at the rate; 0 before the rate is measured).
  int64_t PeerFrameUs() const;
  // The far side's data frames (their line bytes): an answer may wait behind them.
  void PeerFrameArrived(int64_t line_bytes, int64_t now_us);
  void PeerFrameArriving(int64_t now_us) { last_peer_data_us_ = now_us; }
  int64_t LastPeerData() const { return last_peer_data_us_; }
  int64_t HeardTotal() const { return heard_total_; }
  // True while the far side's data keeps coming and not yet a window's worth
  // of it (and one frame more) since heard_before: an answer may be behind it.
  bool AnswerMayWait(int64_t heard_before) const;

  // RTT and timeouts.
  RttEstimate& Rtt() { return rtt_; }
  const RttEstimate& Rtt() const { return rtt_; }
  // What may be on its way: twice the rate times the RTT, as BBR's
  // congestion window is twice the bandwidth-delay product (here with slack).
  // Before the rate is measured, the first window; in the start-up of a long
  // round trip, the first window and every byte delivered since.
  int64_t WindowBytes() const;
  // The retransmission timeout (RTO) after backoff doublings. RFC 6298's
  // SRTT + 4 RTTVAR with its one-second floor, but never under twice SRTT, and
  // with a margin and the time an answer may wait behind one of the far side's
  // frames; the doubling stops at ten seconds (or twice the plain timeout).
  int64_t Rto(int backoff) const;
  // How long after its copy left the line a message named missing waits.
  int64_t NakWait() const;
  // How long after it was written a copy named missing waits, unless known lost.
  int64_t RoundTripWait() const;

  // Of every byte this side sends, the share the far side last said comes damaged.
  void PeerNoiseSaid(double noise) {
    peer_noise_ = noise;
    peer_noise_known_ = true;
  }
  double PeerNoise() const { return peer_noise_; }
  bool PeerNoiseKnown() const { return peer_noise_known_; }

 private:
  // Bytes a second this side has written lately; 0 when too little time is known.
  double RecentWriteRate(int64_t now_us) const;

  enum class StartUp { kClean, kFilled, kLost };
  // The start-up's floor of the rate, while it holds.
  double StartFloor() const;
  // The greetings and the data took long to go round, even beyond the
  // greetings' time on the line at the rate the start-up's best sample shows:
  // the line is a long hop.
  bool LongRoundTrip() const;
  void TakeStartSample(int64_t delivered_before, int64_t delivered_time_before, int64_t delivered_sent_before,
                       int64_t sent_us, int64_t now_us);

  RttEstimate rtt_;
  double rate_;
  StartUp start_ = StartUp::kClean;
  double start_rate_ = 0;  // the best delivery-rate sample of the start-up
  int64_t least_round_trip_us_ = -1;
  int64_t delivered_sent_us_ = -1;
  int64_t start_window_ = 0;  // bytes delivered in the start-up: its window beyond the first
  int64_t greeting_round_trip_us_ = -1;
  int64_t greeting_bytes_ = 0;
  double greeting_rate_ = 0;
  double reported_rate_ = 0;  // what the far side says it receives, when it says
  // The least rate the line is known to carry: crossed_ since the first byte went.
  double least_rate_ = 0;
  std::deque<std::pair<int64_t, double>> rate_samples_;  // (when, bytes a second)
  // (when, bytes written before) at the recent sends, until the rate is measured.
  std::deque<std::pair<int64_t, int64_t>> write_marks_;
  int64_t written_total_ = 0;
  int64_t first_write_us_ = 0;
  int64_t delivered_ = 0;  // line bytes known to have crossed
  int64_t delivered_time_ = -1;
  int64_t crossed_ = 0;
  bool line_held_back_ = false;
  QueueModel queue_;
  int64_t heard_total_ = 0;  // line bytes of the far side's data frames
  int64_t last_peer_data_us_ = -1;
  double largest_peer_frame_ = 0;  // of late, slowly forgotten
  double peer_noise_ = 0;
  bool peer_noise_known_ = false;
};

}  // namespace vorn
