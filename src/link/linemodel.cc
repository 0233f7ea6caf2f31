#include "link/linemodel.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr int64_t kMinRtoUs = 1000000;
// Timeouts back off to at most this, or twice the plain timeout on a slower line.
constexpr int64_t kMaxBackedOffRtoUs = 10000000;
constexpr int64_t kRtoMarginUs = 250000;
// A message named missing is sent again only when its last copy has had time to arrive.
constexpr int64_t kNakGraceUs = 50000;
// The round-trip time (RTT) assumed before the first is measured.
constexpr int64_t kFirstRttUs = 1000000;
// The line rate assumed before the first is measured: the slowest usual modem.
constexpr double kFirstRate = 240;
// No line is slower than 300 bps.
constexpr double kSlowestRate = 30;
// Rate samples are remembered this long; the largest is the line's rate.
constexpr int64_t kRateMemoryUs = 10000000;
// What may be on its way before anything is known of the line.
constexpr int64_t kFirstWindowBytes = 768;
// Beyond this, what is on its way only adds delay, whatever the line.
constexpr int64_t kMaxWindowBytes = 64 * 1024;
// The window holds what crosses in twice the RTT and this much more, twice over.
constexpr int64_t kWindowSlackUs = 500000;
// Below this, a rate sample taken from acknowledgements is thrown away: an
// answer that waited behind the far side's data makes short spans look fast.
constexpr int64_t kMinRateSpanUs = 1000000;
// Until the rate is measured, the far side's first report replaces the assumed
// rate only when it receives at under this share of what this side writes:
// the line, not a pause in what there is to send, holds it back.
constexpr double kLineLimitedShare = 0.5;
// Before the rate is measured the queue model never looks further ahead than this.
constexpr int64_t kUnmeasuredAheadUs = 8000000;
// The start-up is for lines whose round trip, less the greetings' own time
// on the line, is at least this long: on a shorter one the first window fills
// the line within a round trip or two.
constexpr int64_t kLongRoundTripUs = 200000;
// A start-up sample spans at least this long, and half the least round trip.
constexpr int64_t kMinStartSpanUs = 200000;
// The start-up ends once a round trip exceeds the least by this much (or by
// half the least) beyond what the frames explain.
constexpr int64_t kStartQueueUs = 250000;
// A line whose least round trip (writing to answer) is under this is no hop.
constexpr int64_t kNoHopRoundTripUs = 250000;
// Once the start-up has filled the line, the far side's report takes over from
// its floor when it comes to this share of it.
constexpr double kReportCaughtUp = 0.8;
// The far side's largest frame of late is forgotten over about this many of its frames.
constexpr double kPeerFrameMemory = 64;

}  // namespace

void QueueModel::WriteUnmeasured(int64_t bytes, int64_t now_us, double rate) {
  // Never taken for a line that holds seconds of ours.
  unmeasured_free_us_ = std::min(std::max(unmeasured_free_us_, now_us) + static_cast<int64_t>(bytes * 1e6 / rate),
                                 now_us + kUnmeasuredAheadUs);
  unmeasured_writes_.emplace_back(now_us, bytes);
}

void QueueModel::Drain(int64_t now_us, double rate) {
  queue_ = std::max(0.0, queue_ - static_cast<double>(now_us - at_us_) * rate / 1e6);
  at_us_ = now_us;
}

std::map<int64_t, int64_t> QueueModel::Measure(double rate) {
  measured_ = true;
  std::map<int64_t, int64_t> crossing;
  int64_t written = 0;
  for (const auto& [at, bytes] : unmeasured_writes_) {
    Drain(at, rate);
    Write(bytes);
    written += bytes;
    crossing[written] = at + static_cast<int64_t>(queue_ * 1e6 / rate);
  }
  unmeasured_writes_.clear();
  unmeasured_writes_.shrink_to_fit();
  return crossing;
}

void QueueModel::Bound(double most_bytes) { queue_ = std::min(queue_, most_bytes); }

void QueueModel::BoundUnmeasured(int64_t by_us) { unmeasured_free_us_ = std::min(unmeasured_free_us_, by_us); }

int64_t QueueModel::FreeAt(int64_t now_us, double rate) const {
  if (!measured_) return unmeasured_free_us_;
  const double left = std::max(0.0, queue_ - static_cast<double>(now_us - at_us_) * rate / 1e6);
  return now_us + static_cast<int64_t>(left * 1e6 / rate);
}

LineModel::LineModel() : rtt_(kFirstRttUs), rate_(kFirstRate) {}

void LineModel::MarkSend(int64_t now_us) {
  if (RateMeasured()) return;
  write_marks_.emplace_back(now_us, written_total_);
  while (write_marks_.size() > 1 && write_marks_[1].first <= now_us - kRateStretchUs) write_marks_.pop_front();
}

double LineModel::RecentWriteRate(int64_t now_us) const {
  if (write_marks_.empty() || now_us - write_marks_.front().first < kRateStretchUs) return 0;
  return static_cast<double>(written_total_ - write_marks_.front().second) * 1e6 /
         static_cast<double>(now_us - write_marks_.front().first);
}

void LineModel::RateReported(uint32_t reported, int64_t now_us) {
  if (!RateMeasured() && reported < rate_ && reported < kLineLimitedShare * RecentWriteRate(now_us)) {
    rate_ = std::max<double>(kSlowestRate, reported);
    line_held_back_ = true;
  }
  reported_rate_ = reported;
  rate_ = std::max({rate_, static_cast<double>(reported), least_rate_, StartFloor()});
  write_marks_.clear();
}

void LineModel::Delivered(int64_t written_after, int64_t first_written_after) {
  // In the start-up each byte delivered lets one more go: the window doubles each round trip.
  if (start_ == StartUp::kClean && written_after > delivered_) start_window_ += written_after - delivered_;
  delivered_ = std::max(delivered_, written_after);
  crossed_ = std::max(crossed_, first_written_after);
}

void LineModel::RoundTripSampled(int64_t whole_us, int64_t line_bytes) {
  if (least_round_trip_us_ < 0 || whole_us < least_round_trip_us_) least_round_trip_us_ = whole_us;
  // Larger frames both ways make the round trip longer with no queue: at a
  // rate taken low, by more than they do.
  const auto frames_us = std::min(
      least_round_trip_us_, static_cast<int64_t>((static_cast<double>(line_bytes) + largest_peer_frame_) * 1e6 / rate_));
  if (start_ == StartUp::kClean &&
      whole_us > least_round_trip_us_ + frames_us + std::max(kStartQueueUs, least_round_trip_us_ / 2))
    start_ = StartUp::kFilled;
}

void LineModel::GreetingAnswered(int64_t round_trip_us, int64_t line_bytes, int64_t now_us) {
  greeting_round_trip_us_ = round_trip_us;
  greeting_bytes_ = line_bytes;
  if (round_trip_us <= 0 || RateMeasured()) return;
  // The greeting crossed, and the answer came back, within the round trip.
  greeting_rate_ = static_cast<double>(line_bytes) * 1e6 / static_cast<double>(round_trip_us);
  if (!rtt_.Known()) rtt_.Guess(round_trip_us);
  if (!queue_.Measured()) queue_.BoundUnmeasured(CrossedBy(written_total_, std::max(kSlowestRate, greeting_rate_), now_us));
}

bool LineModel::LongRoundTrip() const {
  if (greeting_round_trip_us_ < 0 || least_round_trip_us_ < 0 || start_rate_ <= 0) return false;
  // The greetings' round trip is long also when the far side started late
  // (ours waited to be read), the data's when its frames are long: a long hop
  // makes both long.
  const auto greetings_us = static_cast<int64_t>(2 * static_cast<double>(greeting_bytes_) * 1e6 / start_rate_);
  return std::min(greeting_round_trip_us_, least_round_trip_us_) - greetings_us >= kLongRoundTripUs;
}

bool LineModel::NoHop() const {
  return least_round_trip_us_ >= 0 && least_round_trip_us_ < kNoHopRoundTripUs && !LongRoundTrip();
}

double LineModel::StartFloor() const {
  if (start_ == StartUp::kLost || !LongRoundTrip() ||
      (start_ == StartUp::kFilled && reported_rate_ >= kReportCaughtUp * start_rate_))
    return 0;
  return start_rate_;
}

void LineModel::TakeStartSample(int64_t delivered_before, int64_t delivered_time_before,
                                int64_t delivered_sent_before, int64_t sent_us, int64_t now_us) {
  if (start_ != StartUp::kClean || delivered_time_before < 0 || delivered_sent_before < 0) return;
  // Answers bunched behind the far side's data would make the span of
  // answering short: the span of writing bounds the sample too.
  const int64_t span = std::max(now_us - delivered_time_before, sent_us - delivered_sent_before);
  if (span < std::max(kMinStartSpanUs, least_round_trip_us_ / 2)) return;
  start_rate_ =
      std::max(start_rate_, static_cast<double>(delivered_ - delivered_before) * 1e6 / static_cast<double>(span));
  if (RateMeasured()) rate_ = std::max(rate_, StartFloor());
}

void LineModel::Answered(int64_t delivered_before, int64_t delivered_time_before, int64_t delivered_sent_before,
                         int64_t sent_us, int64_t now_us) {
  TakeStartSample(delivered_before, delivered_time_before, delivered_sent_before, sent_us, now_us);
  const int64_t interval = now_us - delivered_time_before;
  if (delivered_time_before >= 0 && interval >= kMinRateSpanUs) {
    const double sample = static_cast<double>(delivered_ - delivered_before) * 1e6 / static_cast<double>(interval);
    rate_samples_.emplace_back(now_us, sample);
    while (rate_samples_.size() > 1 && rate_samples_.front().first < now_us - kRateMemoryUs)
      rate_samples_.pop_front();
    // What the far side measures is the surer: once it reports, acknowledgements
    // only stand in for it where it has not caught up. Taken above it, the queue
    // model would think bytes crossed that still wait, and time them out.
    rate_ = std::max({kSlowestRate, reported_rate_, least_rate_, StartFloor()});
    const double cap = reported_rate_ > 0 ? reported_rate_ : 1e12;
    for (const auto& s : rate_samples_) rate_ = std::max(rate_, std::min(s.second, cap));
  }
  delivered_time_ = now_us;
  delivered_sent_us_ = sent_us;
}

void LineModel::CountLineBytes(int64_t line_bytes, int64_t now_us) {
  if (written_total_ == 0) first_write_us_ = now_us;
  written_total_ += line_bytes;
  if (!queue_.Measured()) {
    // Taken for the slowest line, or for the least it is known to carry.
    queue_.WriteUnmeasured(line_bytes, now_us, std::max({kSlowestRate, least_rate_, greeting_rate_}));
    return;
  }
  queue_.Drain(now_us, rate_);
  queue_.Write(line_bytes);
}

int64_t LineModel::LineFree(int64_t now_us) const { return queue_.FreeAt(now_us, rate_); }

bool LineModel::Settle(int64_t now_us, std::map<int64_t, int64_t>* crossing) {
  bool first = false;
  if (!queue_.Measured()) {
    if (!RateMeasured()) return false;
    *crossing = queue_.Measure(rate_);
    first = true;
  }
  queue_.Drain(now_us, rate_);
  return first;
}

int64_t LineModel::CrossedBy(int64_t written, double rate, int64_t now_us) const {
  const auto ahead = static_cast<double>(std::max<int64_t>(written - crossed_, 0));
  return now_us + static_cast<int64_t>(ahead * 1e6 / rate);
}

double LineModel::KeepHonest(int64_t now_us) {
  // What is not yet known to have crossed is all that can still be on its way,
  // and nothing written waits longer than that takes at the rate: a queue model
  // run ahead (by a rate first taken low) would hold back every resend by as much.
  // Before the rate is measured, what crossed since the first byte went shows
  // the least the line carries: the guess of the slowest line would keep a
  // block lost in the first window waiting seconds for its timeout.
  // Once measured, the rate is never below that either: a side whose data
  // needed resends, writing mostly answers, would take its queue for seconds
  // ahead of the line.
  if (crossed_ == 0 || now_us <= first_write_us_) return 0;
  least_rate_ = static_cast<double>(crossed_) * 1e6 / static_cast<double>(now_us - first_write_us_);
  double rate = least_rate_;
  if (queue_.Measured()) {
    rate_ = rate = std::max(rate_, least_rate_);
    queue_.Bound(static_cast<double>(written_total_ - crossed_));
  } else {
    queue_.BoundUnmeasured(CrossedBy(written_total_, rate, now_us));
  }
  return rate;
}

void LineModel::PeerFrameArrived(int64_t line_bytes, int64_t now_us) {
  heard_total_ += line_bytes;
  last_peer_data_us_ = now_us;
  largest_peer_frame_ =
      std::max(static_cast<double>(line_bytes), largest_peer_frame_ * (1 - 1.0 / kPeerFrameMemory));
}

int64_t LineModel::PeerFrameUs() const {
  if (!RateMeasured()) return 0;
  return std::min(kMaxFrameLineUs, static_cast<int64_t>(largest_peer_frame_ * 1e6 / rate_));
}

bool LineModel::AnswerMayWait(int64_t heard_before) const {
  // A window goes out while it is open, so it may hold one frame more.
  return last_peer_data_us_ >= 0 &&
         static_cast<double>(heard_total_ - heard_before) < static_cast<double>(WindowBytes()) + largest_peer_frame_;
}

int64_t LineModel::WindowBytes() const {
  if (!rtt_.Known()) return kFirstWindowBytes;
  if (LongStartUp()) return std::min(kFirstWindowBytes + start_window_, kMaxWindowBytes);
  if (!RateMeasured()) return kFirstWindowBytes;
  const double span_s = static_cast<double>(std::max(2 * rtt_.Srtt(), rtt_.RoundTrip()) + kWindowSlackUs) / 1e6;
  return std::clamp<int64_t>(static_cast<int64_t>(2 * rate_ * span_s), kFirstWindowBytes, kMaxWindowBytes);
}

int64_t LineModel::Rto(int backoff) const {
  const int64_t base = std::max(kMinRtoUs, std::max(2 * rtt_.Srtt(), rtt_.Srtt() + 4 * rtt_.Rttvar()) + kRtoMarginUs +
                                               PeerFrameUs());
  const int64_t cap = std::max(kMaxBackedOffRtoUs, 2 * base);
  int64_t rto = base;
  for (int i = 0; i < backoff && rto < cap; ++i) rto *= 2;
  return std::min(rto, cap);
}

int64_t LineModel::NakWait() const {
  // The answer that named it may have been written before the last copy came:
  // wait as long as answers take, their spread included.
  return std::max(rtt_.Srtt() + rtt_.Srtt() / 4, rtt_.Srtt() + 4 * rtt_.Rttvar()) + kNakGraceUs + PeerFrameUs();
}

int64_t LineModel::RoundTripWait() const {
  // An answer that names a copy missing may have been written before the copy
  // came, however late the queue model says it crossed: unless it is known
  // lost, a copy goes again only after a whole round trip.
  return rtt_.Known() ? rtt_.RoundTrip() + rtt_.RoundTrip() / 4 + kNakGraceUs : 0;
}

}  // namespace vorn
