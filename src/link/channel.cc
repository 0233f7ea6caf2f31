#include "link/channel.h"

#include <algorithm>
#include <cstdlib>

#include "link/frame.h"

namespace vorn {

namespace {

constexpr int64_t kMinRtoUs = 1000000;
constexpr int64_t kMaxRtoUs = 10000000;
constexpr int64_t kRtoMarginUs = 250000;
// A message named missing is sent again only when its last copy has had time to arrive.
constexpr int64_t kNakGraceUs = 50000;
// The receiver answers at the latest this long after data, or after this many bytes.
constexpr int64_t kAckDelayUs = 400000;
constexpr int64_t kAckEveryBytes = 16384;

}  // namespace

ReliableSender::ReliableSender(uint32_t window_messages, int64_t window_bytes)
    : window_messages_(window_messages), window_bytes_(window_bytes) {}

bool ReliableSender::WindowOpen() const {
  if (!in_flight_.empty() && next_seq_ - in_flight_.front().seq >= kMaxSpan) return false;
  if (window_messages_ != 0 && outstanding_messages_ >= window_messages_) return false;
  return outstanding_bytes_ < window_bytes_;
}

std::string ReliableSender::Body(const Message& m) const {
  std::string body(1, kFrameData);
  // The low 16 bits: the receiver knows the rest, as nothing in flight is 32768 apart.
  PutU16(&body, m.seq & 0xFFFF);
  body += m.payload;
  return body;
}

std::string ReliableSender::Send(const std::string& payload, int64_t now_us) {
  Message m;
  m.seq = next_seq_++;
  m.payload = payload;
  m.first_sent = m.last_sent = now_us;
  m.sends = 1;
  in_flight_.push_back(m);
  ++outstanding_messages_;
  outstanding_bytes_ += static_cast<int64_t>(payload.size());
  return Body(in_flight_.back());
}

int64_t ReliableSender::Rto() const {
  int64_t rto = std::max(kMinRtoUs, std::max(2 * srtt_us_, srtt_us_ + 4 * rttvar_us_) + kRtoMarginUs);
  for (int i = 0; i < backoff_ && rto < kMaxRtoUs; ++i) rto *= 2;
  return std::min(rto, kMaxRtoUs);
}

int64_t ReliableSender::NakWait() const { return srtt_us_ + srtt_us_ / 4 + kNakGraceUs; }

void ReliableSender::Resend(Message* m, int64_t now_us, std::string* body) {
  m->nak = false;
  m->last_sent = now_us;
  ++m->sends;
  ++retransmissions_;
  *body = Body(*m);
}

bool ReliableSender::TakeTailProbe(int64_t now_us, std::string* body) {
  const int64_t due = NextTailProbe();
  if (due < 0 || now_us < due) return false;
  Message& m = in_flight_.back();
  m.probed = true;
  Resend(&m, now_us, body);
  // A probe is no error found: most of them only hurry an answer along.
  --retransmissions_;
  ++probes_;
  return true;
}

int64_t ReliableSender::NextTailProbe() const {
  if (in_flight_.empty() || in_flight_.back().acked || in_flight_.back().probed) return -1;
  return in_flight_.back().last_sent + NakWait();
}

bool ReliableSender::TakeRetransmit(int64_t now_us, std::string* body) {
  const int64_t rto = Rto();
  const int64_t nak_wait = NakWait();
  for (Message& m : in_flight_) {
    if (m.acked) continue;
    const int64_t age = now_us - m.last_sent;
    const bool asked = m.nak && age >= nak_wait;
    // While acknowledgements keep coming, a message not yet named missing is on its way.
    const bool timed_out = age >= rto && now_us - last_progress_us_ >= rto;
    if (!asked && !timed_out) continue;
    // A silence long enough to time out slows the next timeouts down.
    if (timed_out && !asked) backoff_ = std::min(backoff_ + 1, 8);
    Resend(&m, now_us, body);
    return true;
  }
  return false;
}

int64_t ReliableSender::NextTimeout() const {
  int64_t next = -1;
  const int64_t rto = Rto();
  const int64_t nak_wait = NakWait();
  for (const Message& m : in_flight_) {
    if (m.acked) continue;
    int64_t due = std::max(m.last_sent, last_progress_us_) + rto;
    if (m.nak) due = std::min(due, m.last_sent + nak_wait);
    if (next < 0 || due < next) next = due;
  }
  return next;
}

void ReliableSender::Acknowledge(Message* m, int64_t now_us) {
  if (m->acked) return;
  m->acked = true;
  last_progress_us_ = now_us;
  --outstanding_messages_;
  outstanding_bytes_ -= static_cast<int64_t>(m->payload.size());
  // Only a message sent once tells how long the round trip is.
  if (m->sends == 1) {
    const int64_t sample = now_us - m->first_sent;
    rttvar_us_ += (std::abs(sample - srtt_us_) - rttvar_us_) / 4;
    srtt_us_ += (sample - srtt_us_) / 8;
  }
  backoff_ = 0;
}

bool ReliableSender::OnAck(const std::string& body, int64_t now_us) {
  FieldReader r(body, 1);
  const uint32_t cum = r.U32();
  const uint32_t high = r.U32();
  const size_t count = r.U8();
  std::vector<uint32_t> missing;
  for (size_t i = 0; i < count && r.Ok(); ++i) missing.push_back(cum + r.U16());
  if (!r.Ok() || high < cum || high > next_seq_) return false;
  const int64_t progress_before = last_progress_us_;
  last_progress_us_ = -1;
  // A full list may have left out later gaps: past its last entry nothing is known.
  const uint32_t known_until = count == kMaxNaks && !missing.empty() ? missing.back() : high;
  for (Message& m : in_flight_) {
    if (m.seq < cum) {
      Acknowledge(&m, now_us);
    } else if (m.seq < known_until) {
      if (std::binary_search(missing.begin(), missing.end(), m.seq)) m.nak = true;
      else Acknowledge(&m, now_us);
    } else if (m.seq == known_until && count == kMaxNaks) {
      m.nak = true;
    }
  }
  while (!in_flight_.empty() && in_flight_.front().acked) in_flight_.pop_front();
  if (last_progress_us_ >= 0) return true;
  last_progress_us_ = progress_before;
  return false;
}

void ReliableReceiver::DueBy(int64_t when_us) {
  if (ack_due_us_ < 0 || when_us < ack_due_us_) ack_due_us_ = when_us;
}

bool ReliableReceiver::OnData(const std::string& body, int64_t now_us,
                              std::vector<std::string>* delivered) {
  FieldReader r(body, 1);
  const uint32_t low = r.U16();
  if (!r.Ok()) return false;
  // The whole number nearest to the one expected.
  const auto offset = static_cast<int16_t>(static_cast<uint16_t>(low - (cum_ & 0xFFFF)));
  const uint32_t seq = cum_ + static_cast<uint32_t>(static_cast<int32_t>(offset));
  if (offset < 0 && static_cast<uint32_t>(-offset) > cum_) return false;
  if (seq < cum_ || waiting_.count(seq) != 0) {
    // Our acknowledgement was lost: say again what we have.
    DueBy(now_us);
    return false;
  }
  if (seq - cum_ >= kMaxSpan) return false;
  const bool new_gap = seq > high_;
  waiting_.emplace(seq, r.Rest());
  bytes_since_ack_ += static_cast<int64_t>(body.size());
  high_ = std::max(high_, seq + 1);
  while (!waiting_.empty() && waiting_.begin()->first == cum_) {
    delivered->push_back(std::move(waiting_.begin()->second));
    waiting_.erase(waiting_.begin());
    ++cum_;
  }
  if (new_gap || bytes_since_ack_ >= kAckEveryBytes) DueBy(now_us);
  else DueBy(now_us + kAckDelayUs);
  return true;
}

std::string ReliableReceiver::MakeAck() {
  std::string body(1, kFrameAck);
  PutU32(&body, cum_);
  PutU32(&body, high_);
  std::vector<uint32_t> missing;
  for (uint32_t s = cum_; s < high_ && missing.size() < kMaxNaks; ++s)
    if (waiting_.count(s) == 0) missing.push_back(s - cum_);
  body.push_back(static_cast<char>(missing.size()));
  for (uint32_t off : missing) PutU16(&body, off);
  ack_due_us_ = -1;
  bytes_since_ack_ = 0;
  return body;
}

}  // namespace vorn
