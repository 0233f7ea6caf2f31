#include "link/channel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "link/frame.h"

namespace vorn {

namespace {

// The receiver answers at the latest this long after data, or after this many
// bytes (and two frames), or this many bytes whatever the frames. While the
// stream starts the sender's window is small, and it waits for every answer.
constexpr int64_t kAckDelayUs = 200000;
constexpr int64_t kAckAfterBytes = 2048;
constexpr int64_t kAckAfterBytesStarting = 512;
constexpr int64_t kStartingBytes = 65536;
constexpr int64_t kAckEveryBytes = 4096;
// An acknowledgement that names messages missing goes again this long after
// it when nothing more has come, and after twice as long each time up to the most.
constexpr int64_t kAckRepeatUs = 500000;
constexpr int64_t kAckRepeatMostUs = 8000000;
// The receiver measures what it receives over stretches (kRateStretchUs) and
// reports the best of the last few: it never arrives faster than the line.
// Long enough that a stretch in which this side had little to send (waiting
// for answers) does not slow the line down for good.
constexpr size_t kRateStretches = 15;
// Nothing come for longer than this is a quiet gap on the far side's line (a
// frame's bytes come far closer together, even on the slowest line); more
// than this share of a stretch in such gaps is a far side whose sending waits.
constexpr int64_t kQuietGapUs = 50000;
constexpr double kFarSideIdleShare = 0.1;
// An acknowledgement carries the receiving rate (or the noise) when it
// changed, and at least in one of this many.
constexpr int kReportEveryAcks = 8;
// A piece names its message (u16), its offset (u16) and the message's length (u16).
constexpr size_t kPieceHeader = 7;
// A compact acknowledgement: its type and the next expected number, then
// (when anything is missing or the rate goes) a byte of the count of missing
// and whether the rate follows.
constexpr size_t kCompactAckShortest = 3;
constexpr uint8_t kAckCountMask = 0x3F;
constexpr uint8_t kAckRateFollows = 0x80;
// Version 4: a byte of the damage seen follows (after the rate).
constexpr uint8_t kAckNoiseFollows = 0x40;
// The damage seen is that of about this many bytes of late, and counts as
// spread over at least the second figure (the first damage is not a line
// that damages everything).
constexpr double kNoiseWindowBytes = 65536;
constexpr double kNoiseLeastBytes = 2048;
// Steps of the damage code (each 9%) that make it go again at once.
constexpr int kNoiseSteps = 4;
constexpr double kNoiseCodeSteps = 8;
// A tail probe that brought no answer goes again, after twice the wait each time up to this many times.
constexpr int kProbeDoublings = 3;
// A message that timed out again is split down to pieces no shorter than this.
constexpr size_t kMinPieceBytes = 32;

// A figure goes in an acknowledgement when it has changed since it last
// went, and while worth repeating in every few, in case that one was lost.
bool ReportDue(bool changed, bool repeat, int* acks_without) {
  if (!changed && (!repeat || ++*acks_without < kReportEveryAcks)) return false;
  *acks_without = 0;
  return true;
}

}  // namespace

bool ReliableSender::WindowOpen() const {
  if (!in_flight_.empty() && next_seq_ - in_flight_.front().seq >= kMaxSpan) return false;
  if (window_messages_ != 0 && outstanding_messages_ >= window_messages_) return false;
  return pipe_bytes_ < WindowBytes();
}

std::string ReliableSender::Body(const Message& m) const {
  std::string body(1, kFrameData);
  // The low 16 bits: the receiver knows the rest, as nothing in flight is 32768 apart.
  PutU16(&body, m.seq & 0xFFFF);
  body += m.payload;
  return body;
}

std::string ReliableSender::Send(const std::string& payload, int64_t now_us, int tag, int64_t count) {
  Message m;
  m.seq = next_seq_++;
  m.payload = payload;
  m.tag = tag;
  m.count = count;
  m.last_sent = m.leaves_at = now_us;
  m.sends = 1;
  in_flight_.push_back(m);
  ++outstanding_messages_;
  line_.MarkSend(now_us);
  last_given_seq_ = m.seq;
  last_given_valid_ = true;
  return Body(in_flight_.back());
}

void ReliableSender::Written(int64_t line_bytes, int64_t leaves_at_us) {
  if (!last_given_valid_ || in_flight_.empty() || last_given_seq_ < in_flight_.front().seq) return;
  last_given_valid_ = false;
  Message& m = in_flight_[last_given_seq_ - in_flight_.front().seq];
  if (m.acked) return;
  LeavePipe(&m);
  m.line_bytes = line_bytes;
  m.leaves_at = leaves_at_us;
  m.written_after = line_.WrittenTotal();
  if (m.sends == 1) m.first_written_after = m.written_after;
  m.heard_before = line_.HeardTotal();
  m.delivered_before = line_.DeliveredTotal();
  m.delivered_time_before = line_.DeliveredTime();
  m.delivered_sent_before = line_.DeliveredSentTime();
  m.in_pipe = true;
  pipe_bytes_ += line_bytes;
}

void ReliableSender::LeavePipe(Message* m) {
  if (!m->in_pipe) return;
  m->in_pipe = false;
  pipe_bytes_ -= m->line_bytes;
}

void ReliableSender::Resend(Message* m, int64_t now_us) {
  m->nak = false;
  m->last_sent = m->leaves_at = now_us;
  ++m->sends;
  last_given_seq_ = m->seq;
  last_given_valid_ = true;
}

bool ReliableSender::TakeTailProbe(int64_t now_us, std::string* body) {
  const int64_t due = NextTailProbe();
  if (due < 0 || now_us < due) return false;
  Message& m = in_flight_.back();
  ++unanswered_probes_;
  Resend(&m, now_us);
  *body = Body(m);
  ++probes_;
  return true;
}

int64_t ReliableSender::NextTailProbe() const {
  if (in_flight_.empty() || in_flight_.back().acked) return -1;
  // Again after each copy that brought no answer, waiting twice as long each
  // time: on a noisy line the probe or its answer is lost often.
  return in_flight_.back().leaves_at + (line_.NakWait() << std::min(unanswered_probes_, kProbeDoublings));
}

size_t ReliableSender::TimedOut(const Message& m, size_t pieces, int64_t now_us) {
  // Only silence slows the next timeouts down: nothing at all heard since
  // the last timeout went. While the far side is heard, or after one
  // timeout on a noisy line, the copy or its answer was lost, and
  // waiting longer for the next only leaves the line idle.
  if (last_timeout_us_ >= 0 && last_heard_us_ < last_timeout_us_) backoff_ = std::min(backoff_ + 1, 8);
  last_timeout_us_ = now_us;
  ++resends_;
  line_.LossSeen();
  // A message that timed out again may be too long for the line: each
  // time it goes in pieces half as long.
  if (pieces > 0 && m.sends >= 2) pieces = std::min(pieces, std::max(kMinPieceBytes, m.payload.size() >> (m.sends - 1)));
  return pieces;
}

void ReliableSender::ResendBodies(const Message& m, size_t pieces, std::vector<std::string>* bodies) {
  bodies->clear();
  if (pieces == 0 || m.payload.size() <= pieces) {
    bodies->push_back(Body(m));
    return;
  }
  ++split_resends_;
  for (size_t off = 0; off < m.payload.size(); off += pieces) {
    std::string piece(1, kFramePiece);
    PutU16(&piece, m.seq & 0xFFFF);
    PutU16(&piece, static_cast<uint32_t>(off));
    PutU16(&piece, static_cast<uint32_t>(m.payload.size()));
    piece.append(m.payload, off, pieces);
    bodies->push_back(std::move(piece));
  }
}

bool ReliableSender::TakeRetransmit(int64_t now_us, size_t pieces, std::vector<std::string>* bodies) {
  const int64_t rto = Rto();
  const int64_t nak_wait = line_.NakWait();
  for (Message& m : in_flight_) {
    if (m.acked) continue;
    const int64_t age = now_us - m.leaves_at;
    const bool asked = m.nak && age >= nak_wait && (Lost(m) || now_us - m.last_sent >= line_.RoundTripWait());
    // While acknowledgements keep coming, a message not yet named missing is on its way.
    // So is one whose answer may be queued behind the far side's own data.
    const bool timed_out = age >= rto && now_us - last_progress_us_ >= rto &&
                           !(AnswerMayWait(m) && now_us - line_.LastPeerData() < rto);
    if (!asked && !timed_out) continue;
    if (asked) {
      ++repairs_;
    } else {
      pieces = TimedOut(m, pieces, now_us);
    }
    Resend(&m, now_us);
    ResendBodies(m, pieces, bodies);
    return true;
  }
  return false;
}

int64_t ReliableSender::NextTimeout() const {
  int64_t next = -1;
  const int64_t rto = Rto();
  const int64_t nak_wait = line_.NakWait();
  for (const Message& m : in_flight_) {
    if (m.acked) continue;
    int64_t due = std::max(m.leaves_at, last_progress_us_) + rto;
    if (AnswerMayWait(m)) due = std::max(due, line_.LastPeerData() + rto);
    if (m.nak) due = std::min(due, Lost(m) ? m.leaves_at + nak_wait
                                           : std::max(m.leaves_at + nak_wait, m.last_sent + line_.RoundTripWait()));
    if (next < 0 || due < next) next = due;
  }
  return next;
}

void ReliableSender::Acknowledge(Message* m, int64_t now_us) {
  if (m->acked) return;
  m->acked = true;
  LeavePipe(m);
  last_progress_us_ = now_us;
  --outstanding_messages_;
  if (m->count > 0 || m->tag >= 0) acknowledged_.emplace_back(m->tag, m->count);
  backoff_ = 0;
}

void ReliableSender::TakeAnswerSample(const Message* m, int64_t now_us) {
  // Only a message sent once tells how long the answer takes (Karn's rule); and
  // only the newest an acknowledgement covers, as older ones may have waited for a gap.
  if (m->sends == 1) {
    const int64_t sample = std::max<int64_t>(now_us - m->leaves_at, 0);
    line_.Rtt().Sample(sample, now_us - m->last_sent);
    line_.RoundTripSampled(now_us - m->last_sent, m->line_bytes);
  }
}

void ReliableSender::MarkFromAck(Message* m, const AckFields& ack, uint32_t known_until, int64_t now_us) {
  bool acked = false;
  bool lost = false;
  if (m->seq < ack.next_expected) {
    acked = true;
  } else if (m->seq < known_until) {
    lost = std::binary_search(ack.missing.begin(), ack.missing.end(), m->seq);
    acked = !lost;
  } else if (m->seq == known_until && ack.missing.size() == kMaxNaks) {
    lost = true;
  }
  if (lost && !m->nak) {
    // Known lost: no longer on its way.
    LeavePipe(m);
    ++named_missing_;
    // A burst of noise takes the messages next to each other: one stroke.
    if (named_missing_ == 1 || m->seq != last_named_seq_ + 1) ++strokes_;
    last_named_seq_ = m->seq;
    named_seqs_.push_back(m->seq);
    m->nak = true;
    line_.LossSeen();
  }
  if (acked && !m->acked) {
    Acknowledge(m, now_us);
    line_.Delivered(m->written_after, m->first_written_after);
  }
}

bool ReliableSender::OnAck(const std::string& body, int64_t now_us) {
  AckFields ack;
  const uint32_t expected = in_flight_.empty() ? next_seq_ : in_flight_.front().seq;
  if (!ReadAck(body, expected, &ack)) return false;
  if (ack.has_noise) line_.PeerNoiseSaid(NoiseRate(ack.noise));
  if (ack.high < ack.next_expected || ack.high > next_seq_) return false;
  unanswered_probes_ = 0;
  SettleClock(now_us);
  // Version 2: the rate the far side receives at.
  if (ack.has_rate && ack.rate > 0) line_.RateReported(ack.rate, now_us);
  // A rate known for the first time times again what was written before it.
  SettleClock(now_us);
  const int64_t progress_before = last_progress_us_;
  last_progress_us_ = -1;
  // A full list may have left out later gaps: past its last entry nothing is known.
  const uint32_t known_until = ack.missing.size() == kMaxNaks ? ack.missing.back() : ack.high;
  const Message* newest = nullptr;
  for (Message& m : in_flight_) {
    const bool was_acked = m.acked;
    MarkFromAck(&m, ack, known_until, now_us);
    if (m.acked && !was_acked && (newest == nullptr || m.written_after > newest->written_after)) newest = &m;
  }
  if (newest != nullptr) {
    TakeAnswerSample(newest, now_us);
    line_.Answered(newest->delivered_before, newest->delivered_time_before, newest->delivered_sent_before,
                   newest->last_sent, now_us);
    // A version 1 peer reports no rate: this sample may be the first, and
    // the queue model goes by it from this answer on, not from the next.
    SettleClock(now_us);
  }
  while (!in_flight_.empty() && in_flight_.front().acked) in_flight_.pop_front();
  KeepClockHonest(now_us);
  if (last_progress_us_ >= 0) return true;
  last_progress_us_ = progress_before;
  return false;
}

void ReliableSender::SettleClock(int64_t now_us) {
  std::map<int64_t, int64_t> crossing;  // bytes written up to a write: when they cross
  if (!line_.Settle(now_us, &crossing)) return;
  // Only a line known to have held this side back makes them later: a
  // first rate taken while little was sent may be far below the line's.
  for (Message& m : in_flight_) {
    const auto it = crossing.find(m.written_after);
    if (m.acked || it == crossing.end()) continue;
    m.leaves_at = line_.LineHeldBack() ? std::max(m.leaves_at, it->second) : std::min(m.leaves_at, it->second);
  }
}

void ReliableSender::GreetingAnswered(int64_t round_trip_us, int64_t line_bytes, int64_t now_us) {
  line_.GreetingAnswered(round_trip_us, line_bytes, now_us);
  const double rate = line_.GreetingRate();
  if (rate <= 0 || line_.RateMeasured()) return;
  for (Message& m : in_flight_)
    if (!m.acked) m.leaves_at = std::min(m.leaves_at, line_.CrossedBy(m.written_after, rate, now_us));
}

void ReliableSender::KeepClockHonest(int64_t now_us) {
  const double rate = line_.KeepHonest(now_us);
  if (rate <= 0) return;
  const int64_t asked_at = now_us - line_.NakWait();
  for (Message& m : in_flight_) {
    if (m.acked) continue;
    m.leaves_at = std::min(m.leaves_at, line_.CrossedBy(m.written_after, rate, now_us));
    // A copy written before bytes that have left the line and named missing
    // now was lost, whatever the queue model says: it goes again at once.
    if (Lost(m)) m.leaves_at = std::min(m.leaves_at, asked_at);
  }
}

std::vector<std::pair<int, int64_t>> ReliableSender::TakeAcknowledged() {
  std::vector<std::pair<int, int64_t>> out;
  out.swap(acknowledged_);
  return out;
}
void ReliableReceiver::DueBy(int64_t when_us) {
  if (ack_due_us_ < 0 || when_us < ack_due_us_) ack_due_us_ = when_us;
}

bool NearestSequence(uint32_t expected, uint32_t low, uint32_t* seq) {
  const auto offset = static_cast<int16_t>(static_cast<uint16_t>(low - (expected & 0xFFFF)));
  if (offset < 0 && static_cast<uint32_t>(-offset) > expected) return false;
  *seq = expected + static_cast<uint32_t>(static_cast<int32_t>(offset));
  return true;
}

bool ReliableReceiver::FullSequence(uint32_t low, uint32_t* seq) const { return NearestSequence(cum_, low, seq); }

bool ReliableReceiver::Accept(uint32_t seq, std::string payload, int64_t bytes, int64_t now_us,
                              std::vector<std::string>* delivered) {
  const bool new_gap = seq > high_;
  repeat_wait_us_ = kAckRepeatUs;
  pieces_.erase(seq);
  waiting_.emplace(seq, std::move(payload));
  bytes_since_ack_ += bytes;
  ++frames_since_ack_;
  high_ = std::max(high_, seq + 1);
  while (!waiting_.empty() && waiting_.begin()->first == cum_) {
    delivered->push_back(std::move(waiting_.begin()->second));
    waiting_.erase(waiting_.begin());
    ++cum_;
  }
  while (!pieces_.empty() && pieces_.begin()->first < cum_) pieces_.erase(pieces_.begin());
  received_total_ += bytes;
  const int64_t after = received_total_ < kStartingBytes ? kAckAfterBytesStarting : kAckAfterBytes;
  const bool enough = bytes_since_ack_ >= kAckEveryBytes || (bytes_since_ack_ >= after && frames_since_ack_ >= 2);
  if (new_gap || enough) {
    DueBy(now_us);
    return true;
  }
  DueBy(now_us + kAckDelayUs);
  return true;
}

bool ReliableReceiver::OnData(const std::string& body, int64_t now_us,
                              std::vector<std::string>* delivered) {
  data_came_ = true;
  FieldReader r(body, 1);
  const uint32_t low = r.U16();
  uint32_t seq = 0;
  if (!r.Ok() || !FullSequence(low, &seq)) return false;
  if (seq < cum_ || waiting_.count(seq) != 0) {
    // Our acknowledgement was lost: say again what we have.
    DueBy(now_us);
    return false;
  }
  if (seq - cum_ >= kMaxSpan) return false;
  return Accept(seq, r.Rest(), static_cast<int64_t>(body.size()), now_us, delivered);
}

bool ReliableReceiver::OnPiece(const std::string& body, int64_t now_us,
                               std::vector<std::string>* delivered) {
  data_came_ = true;
  FieldReader r(body, 1);
  const uint32_t low = r.U16();
  const size_t offset = r.U16();
  const size_t total = r.U16();
  const std::string bytes = r.Rest();
  uint32_t seq = 0;
  if (!r.Ok() || !FullSequence(low, &seq) || body.size() < kPieceHeader) return false;
  if (seq < cum_ || waiting_.count(seq) != 0) {
    DueBy(now_us);
    return false;
  }
  if (seq - cum_ >= kMaxSpan || bytes.empty() || total > kMaxFrameBody || offset + bytes.size() > total)
    return false;
  Assembly& a = pieces_[seq];
  if (a.have.empty()) {
    a.data.assign(total, '\0');
    a.have.assign(total, false);
    a.missing = total;
  }
  if (a.data.size() != total) return false;  // not the message the first piece said
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (a.have[offset + i]) continue;
    a.have[offset + i] = true;
    a.data[offset + i] = bytes[i];
    --a.missing;
  }
  if (a.missing != 0) return false;
  std::string whole = std::move(a.data);
  return Accept(seq, std::move(whole), static_cast<int64_t>(total), now_us, delivered);
}

double ReliableReceiver::ReceiveRate() const {
  double best = 0;
  for (double r : stretch_rates_) best = std::max(best, r);
  return best;
}

void ReliableReceiver::CountLineBytes(int64_t bytes, int64_t now_us) {
  // What is read now crossed the line before now: it belongs to the stretch
  // that ends here. Counted in the next one, a line that delivers in bursts
  // would make each stretch high or low by a burst, and the best high.
  // The clock starts with the far side's data: greetings alone, however
  // long the start takes on a bad line, would be a rate far below the line's.
  if (stretch_start_us_ < 0) {
    if (data_came_) stretch_start_us_ = now_us;
    return;
  }
  stretch_bytes_ += bytes;
  if (last_bytes_us_ >= 0 && now_us - last_bytes_us_ > kQuietGapUs) stretch_quiet_us_ += now_us - last_bytes_us_;
  last_bytes_us_ = now_us;
  if (now_us - stretch_start_us_ >= kRateStretchUs) {
    stretch_rates_.push_back(static_cast<double>(stretch_bytes_) * 1e6 /
                             static_cast<double>(now_us - stretch_start_us_));
    if (stretch_rates_.size() > kRateStretches) stretch_rates_.pop_front();
    quiet_share_ = static_cast<double>(stretch_quiet_us_) / static_cast<double>(now_us - stretch_start_us_);
    stretch_quiet_us_ = 0;
    stretch_start_us_ = now_us;
    stretch_bytes_ = 0;
  }
}

bool ReliableReceiver::FarSideIdles() const {
  return quiet_share_ > kFarSideIdleShare;
}

std::vector<uint32_t> ReliableReceiver::MissingOffsets() const {
  std::vector<uint32_t> missing;
  for (uint32_t s = cum_; s < high_ && missing.size() < kMaxNaks; ++s)
    if (waiting_.count(s) == 0) missing.push_back(s - cum_);
  return missing;
}

bool ReliableReceiver::RateDue(uint32_t* rate) {
  // The rate goes when it has changed since it last went, and in every few
  // acknowledgements in case that one was lost; a side that reads it takes
  // an acknowledgement without it as one that says nothing of the rate.
  *rate = static_cast<uint32_t>(std::min(ReceiveRate(), 4e9));
  if (!ReportDue(*rate != rate_reported_.value, true, &rate_reported_.acks_without)) return false;
  rate_reported_.value = *rate;
  return true;
}

uint8_t NoiseCode(double byte_error_rate) {
  if (byte_error_rate <= 0) return 0;
  return static_cast<uint8_t>(std::clamp(std::lround(-kNoiseCodeSteps * std::log2(byte_error_rate)), 1L, 255L));
}

double NoiseRate(uint8_t code) { return code == 0 ? 0 : std::exp2(-code / kNoiseCodeSteps); }

void ReliableReceiver::NoiseSoFar(int64_t frame_bytes, int64_t damaged_bytes) {
  noise_bytes_ += static_cast<double>(frame_bytes - frame_bytes_counted_);
  // Damage taken back (a frame mended after it was counted thrown away) never
  // makes the figure less than none.
  noise_damage_ = std::max(0.0, noise_damage_ + static_cast<double>(damaged_bytes - damage_counted_));
  frame_bytes_counted_ = frame_bytes;
  damage_counted_ = damaged_bytes;
  while (noise_bytes_ > kNoiseWindowBytes) {
    noise_bytes_ /= 2;
    noise_damage_ /= 2;
  }
}

double ReliableReceiver::Noise() const { return noise_damage_ / std::max(noise_bytes_, kNoiseLeastBytes); }

bool ReliableReceiver::NoiseDue(uint8_t* code) {
  *code = NoiseCode(Noise());
  // The first acknowledgement tells it, none too: until then the far side can only guess.
  const bool changed = !noise_told_ || std::abs(*code - noise_reported_.value) >= kNoiseSteps;
  if (!ReportDue(changed, *code != 0, &noise_reported_.acks_without)) return false;
  noise_told_ = true;
  noise_reported_.value = *code;
  return true;
}

void ReliableReceiver::AckSent(int64_t now_us, int64_t least_wait_us) {
  if (high_ == cum_) {
    repeat_due_us_ = -1;
    return;
  }
  repeat_wait_us_ = std::clamp(repeat_wait_us_, std::max(kAckRepeatUs, least_wait_us), kAckRepeatMostUs);
  repeat_after_us_ = repeat_wait_us_;
  repeat_due_us_ = now_us + repeat_wait_us_;
  repeat_wait_us_ *= 2;
}

void ReliableReceiver::DataArriving(int64_t now_us) {
  if (repeat_due_us_ >= 0) repeat_due_us_ = std::max(repeat_due_us_, now_us + repeat_after_us_);
}

void ReliableReceiver::AckMade() {
  ack_due_us_ = -1;
  bytes_since_ack_ = 0;
  frames_since_ack_ = 0;
}

std::string ReliableReceiver::MakeAck(bool with_rate) {
  std::string body(1, kFrameAck);
  PutU32(&body, cum_);
  PutU32(&body, high_);
  const std::vector<uint32_t> missing = MissingOffsets();
  body.push_back(static_cast<char>(missing.size()));
  for (uint32_t off : missing) PutU16(&body, off);
  uint32_t rate = 0;
  if (with_rate && RateDue(&rate)) PutU32(&body, rate);
  AckMade();
  return body;
}

std::string ReliableReceiver::MakeCompactAck(bool with_noise) {
  // In order and with the rate unchanged, the next expected number alone.
  std::string body(1, kFrameCompactAck);
  PutU16(&body, cum_ & 0xFFFF);
  const std::vector<uint32_t> missing = MissingOffsets();
  uint32_t rate = 0;
  const bool with_rate = RateDue(&rate);
  uint8_t noise = 0;
  with_noise = with_noise && NoiseDue(&noise);
  if (!missing.empty() || with_rate || with_noise) {
    body.push_back(static_cast<char>(missing.size() | (with_rate ? kAckRateFollows : 0) |
                                     (with_noise ? kAckNoiseFollows : 0)));
    // Something is missing exactly when anything past it came.
    if (!missing.empty()) PutU16(&body, high_ - cum_);
    for (uint32_t off : missing) PutU16(&body, off);
    if (with_rate) PutU32(&body, rate);
    if (with_noise) body.push_back(static_cast<char>(noise));
  }
  AckMade();
  return body;
}

bool ReadAck(const std::string& body, uint32_t expected, AckFields* ack) {
  FieldReader r(body, 1);
  size_t count = 0;
  if (body[0] == kFrameCompactAck) {
    if (!NearestSequence(expected, r.U16(), &ack->next_expected) || !r.Ok()) return false;
    ack->high = ack->next_expected;
    if (body.size() == kCompactAckShortest) return true;
    const uint8_t head = r.U8();
    count = head & kAckCountMask;
    ack->has_rate = (head & kAckRateFollows) != 0;
    ack->has_noise = (head & kAckNoiseFollows) != 0;
    if (count > kMaxNaks) return false;
    if (count > 0) ack->high = ack->next_expected + r.U16();
  } else {
    ack->next_expected = r.U32();
    ack->high = r.U32();
    count = r.U8();
  }
  for (size_t i = 0; i < count && r.Ok(); ++i) ack->missing.push_back(ack->next_expected + r.U16());
  if (!r.Ok()) return false;
  if (body[0] == kFrameCompactAck) {
    if (ack->has_rate) ack->rate = r.U32();
    if (ack->has_noise) ack->noise = r.U8();
    return r.Ok();
  }
  // Version 2: the rate, when it is there.
  ack->rate = r.U32();
  ack->has_rate = r.Ok();
  return true;
}

}  // namespace vorn
