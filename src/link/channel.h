// The reliable channel of one direction: numbered messages, each in one
// frame, acknowledged cumulatively and selectively. A damaged or lost message
// is sent again on its own while the stream goes on; nothing in flight is
// rewound. The sending half lives on one side, the receiving half on the other.
// The sender owns the numbering, what is in flight, the gaps named, the
// resends and the tail probes; what it learns of the line (rate, queue model,
// RTT, timeouts) it keeps in its LineModel (linemodel.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/linemodel.h"

namespace vorn {

constexpr char kFrameData = 'D';
constexpr char kFrameAck = 'K';
// One piece of a message sent again in smaller parts (version 2).
constexpr char kFramePiece = 'P';
// The acknowledgement in 16-bit numbers (version 3).
constexpr char kFrameCompactAck = 'k';
// DATA whose message is a file block, the message's type left out (version 3).
constexpr char kFrameBlockData = 'b';
// How far past the first missing message a receiver keeps what comes.
constexpr uint32_t kMaxSpan = 1024;
// The most missing messages one acknowledgement names.
constexpr size_t kMaxNaks = 32;

// What an acknowledgement says, in whole message numbers.
struct AckFields {
  uint32_t next_expected = 0;
  uint32_t high = 0;  // one past the highest received
  std::vector<uint32_t> missing;
  bool has_rate = false;  // without it the acknowledgement says nothing of the rate
  uint32_t rate = 0;
  bool has_noise = false;  // version 4: the damage the receiver sees
  uint8_t noise = 0;
};

// The damage a receiver sees, in a byte: 0 for none, else q for a damaged
// byte in every 2^(q/8) (to within 9%).
uint8_t NoiseCode(double byte_error_rate);
double NoiseRate(uint8_t code);

// Reads an acknowledgement of either layout; a compact one's numbers are
// taken nearest to expected (nothing in flight is kMaxSpan apart). False when
// it cannot be read.
bool ReadAck(const std::string& body, uint32_t expected, AckFields* ack);

// The whole number nearest to expected with these low 16 bits; false when it would be below 0.
bool NearestSequence(uint32_t expected, uint32_t low, uint32_t* seq);

class ReliableSender {
 public:
  // At most window_messages unacknowledged messages (0: no count limit).
  explicit ReliableSender(uint32_t window_messages) : window_messages_(window_messages) {}
  // True when a new message may go out now: the window in bytes (from the
  // line rate and the RTT) and the count allow it.
  bool WindowOpen() const;
  // The window in line bytes.
  int64_t WindowBytes() const { return line_.WindowBytes(); }
  // Numbers payload, keeps it until acknowledged, and gives the frame body to
  // send. tag and count say what it carries (a file and its bytes), for
  // TakeAcknowledged.
  std::string Send(const std::string& payload, int64_t now_us, int tag = -1, int64_t count = 0);
  // What the frame(s) just given by Send, TakeRetransmit or TakeTailProbe
  // took on the line, and when their last byte is expected to have crossed.
  void Written(int64_t line_bytes, int64_t leaves_at_us);
  // Any valid frame from the far side: the line back is alive.
  void PeerHeard(int64_t now_us) { last_heard_us_ = now_us; }
  // A data frame of the far side (its line bytes): an answer to us may be
  // waiting behind what it sends, and behind one as large.
  void PeerFrameArrived(int64_t line_bytes, int64_t now_us) { line_.PeerFrameArrived(line_bytes, now_us); }
  // Bytes of a far side's data frame still coming: on a slow line a frame takes
  // longer to cross than a timeout, and an answer may wait behind all of it.
  void PeerFrameArriving(int64_t now_us) { line_.PeerFrameArriving(now_us); }
  // The far side answered our greeting (line_bytes) round_trip_us after it went.
  // What is on its way is timed again by the least rate the greetings showed.
  void GreetingAnswered(int64_t round_trip_us, int64_t line_bytes, int64_t now_us);
  // Every byte this side writes (any frame), for the line's rate and its queue model.
  void CountLineBytes(int64_t line_bytes, int64_t now_us) { line_.CountLineBytes(line_bytes, now_us); }
  // When what has been written will have crossed, by the queue model.
  int64_t LineFree(int64_t now_us) const { return line_.LineFree(now_us); }
  // A message to send again (asked for, or unanswered too long): its frame
  // bodies. With pieces > 0 (the peer reads pieces) a message longer than
  // pieces goes as pieces of that size.
  bool TakeRetransmit(int64_t now_us, size_t pieces, std::vector<std::string>* bodies);
  // With nothing new that may go: the newest unacknowledged message once more
  // when it should have been answered by now, so a loss at the end of a
  // stream, or of the answers that would open the window, is found without
  // waiting for the timeout. The receiver answers a copy at once. A tail loss
  // probe as in RACK-TLP (RFC 8985), but due after the wait for a message named
  // missing (not two SRTT), and sent again, after twice the wait each time,
  // while none brings an answer.
  bool TakeTailProbe(int64_t now_us, std::string* body);
  // When a tail probe falls due; -1 when none.
  int64_t NextTailProbe() const;
  // Takes an acknowledgement frame body from the peer; true when it covered anything new.
  bool OnAck(const std::string& body, int64_t now_us);
  // True when every message sent has been acknowledged.
  bool AllAcked() const { return in_flight_.empty(); }
  // True while acknowledgements come: one has covered something new within
  // the retransmission timeout (the queue model is trusted only while they can set it right).
  bool Answering(int64_t now_us) const { return now_us - last_progress_us_ < Rto(); }
  // When Answering ends, unless an acknowledgement comes first.
  int64_t AnsweringUntil() const { return last_progress_us_ + Rto(); }
  // When a retransmission falls due (a message named missing, or a timeout); -1 when none can.
  int64_t NextTimeout() const;
  // Messages the peer named missing and that were sent again: each is damage made good.
  int64_t Repairs() const { return repairs_; }
  // Times a message was named missing by the far side (once for each copy lost).
  int64_t NamedMissing() const { return named_missing_; }
  // The runs of messages next to each other named missing: one stroke of
  // damage each (a burst of noise takes a run at once).
  int64_t DamageStrokes() const { return strokes_; }
  // The messages named missing since the last call, in order.
  std::vector<uint32_t> TakeNamedMissing() { return std::exchange(named_seqs_, {}); }
  // The number the next new message gets.
  uint32_t NextSeq() const { return next_seq_; }
  // Sent again on a timeout (on a clean line, a timeout come too soon).
  int64_t Resends() const { return resends_; }
  // Tail probes sent (most only hurry an answer along).
  int64_t Probes() const { return probes_; }
  // Messages sent again as smaller pieces.
  int64_t SplitResends() const { return split_resends_; }
  // Acknowledged (tag, count) pairs since the last call.
  std::vector<std::pair<int, int64_t>> TakeAcknowledged();
  // What is known of the line this way.
  const LineModel& Line() const { return line_; }
  // Of every byte this side sends, the share the far side last said comes
  // damaged; known once it has said it.
  double PeerNoise() const { return line_.PeerNoise(); }
  bool PeerNoiseKnown() const { return line_.PeerNoiseKnown(); }
  // Bytes a second the line carries this way, as measured; starts low.
  double LineRate() const { return line_.Rate(); }
  bool RateMeasured() const { return line_.RateMeasured(); }
  // The smoothed round-trip time (SRTT), from a message having crossed to its acknowledgement.
  int64_t SmoothedRtt() const { return line_.Rtt().Srtt(); }

 private:
  struct Message {
    uint32_t seq;
    std::string payload;
    int tag = -1;
    int64_t count = 0;
    int64_t last_sent = 0;
    int64_t leaves_at = 0;  // when its last copy has crossed the line
    int64_t line_bytes = 0;  // of its last copy
    // What had been delivered when it was sent, for a rate sample.
    int64_t delivered_before = 0;
    int64_t delivered_time_before = 0;
    int64_t delivered_sent_before = 0;
    int64_t written_after = 0;  // every byte written up to and with it
    int64_t first_written_after = 0;  // the same for its first copy
    int64_t heard_before = 0;   // the far side's bytes heard when it was written
    int sends = 0;
    bool acked = false;
    bool nak = false;
    bool in_pipe = false;  // counted in the bytes on their way
  };
  // Named missing, and written before bytes known to have left the line: lost,
  // as RACK (RFC 8985) judges a packet lost once one sent after it was delivered.
  bool Lost(const Message& m) const { return m.nak && m.written_after <= line_.Crossed(); }
  // The answer to m may still be behind the far side's own data.
  bool AnswerMayWait(const Message& m) const { return line_.AnswerMayWait(m.heard_before); }
  void Resend(Message* m, int64_t now_us);
  // A message that timed out: backoff, counters, and the size of the pieces it goes in.
  size_t TimedOut(const Message& m, size_t pieces, int64_t now_us);
  void ResendBodies(const Message& m, size_t pieces, std::vector<std::string>* bodies);
  std::string Body(const Message& m) const;
  void Acknowledge(Message* m, int64_t now_us);
  // What an acknowledgement says of one message: acknowledged, named missing, or nothing.
  void MarkFromAck(Message* m, const AckFields& ack, uint32_t known_until, int64_t now_us);
  void TakeAnswerSample(const Message* m, int64_t now_us);
  void LeavePipe(Message* m);
  int64_t Rto() const { return line_.Rto(backoff_); }
  // The queue model brought up to now; the first time the rate is known, the
  // messages on their way are timed again by it.
  void SettleClock(int64_t now_us);
  // After an acknowledgement: the queue model, the rate and the messages on
  // their way bounded by what has left the line.
  void KeepClockHonest(int64_t now_us);

  uint32_t window_messages_;
  uint32_t next_seq_ = 0;
  std::deque<Message> in_flight_;  // from the oldest unacknowledged one
  uint32_t outstanding_messages_ = 0;
  int64_t pipe_bytes_ = 0;  // line bytes sent and neither acknowledged nor named missing
  uint32_t last_given_seq_ = 0;
  bool last_given_valid_ = false;
  LineModel line_;
  int64_t last_heard_us_ = -1;  // any valid frame
  int64_t last_timeout_us_ = -1;  // when a message last went again for a timeout
  int64_t last_progress_us_ = 0;  // when an acknowledgement last covered anything new
  int backoff_ = 0;  // timeouts doubled since the last acknowledgement
  int64_t repairs_ = 0;
  int64_t named_missing_ = 0;
  int64_t strokes_ = 0;
  uint32_t last_named_seq_ = 0;
  std::vector<uint32_t> named_seqs_;
  int64_t resends_ = 0;
  int64_t probes_ = 0;
  int unanswered_probes_ = 0;  // tail probes since the last acknowledgement came
  int64_t split_resends_ = 0;
  std::vector<std::pair<int, int64_t>> acknowledged_;
};

class ReliableReceiver {
 public:
  // Takes a data frame body; the messages now in order are appended to
  // delivered. True when the message had not come before.
  bool OnData(const std::string& body, int64_t now_us, std::vector<std::string>* delivered);
  // Takes a piece of a message; true when it completed a message not had before.
  bool OnPiece(const std::string& body, int64_t now_us, std::vector<std::string>* delivered);
  // True when an acknowledgement should go out by now.
  bool AckDue(int64_t now_us) const { return ack_due_us_ >= 0 && now_us >= ack_due_us_; }
  int64_t AckDeadline() const { return ack_due_us_; }
  // An acknowledgement went at now_us. One that names messages missing goes
  // again while nothing more comes, each time after twice the wait (never
  // shorter than least_wait_us): the far side may wait for it with its window
  // full, and one copy lost on a noisy line would leave both waiting until its timeout.
  void AckSent(int64_t now_us, int64_t least_wait_us = 0);
  bool RepeatDue(int64_t now_us) const { return repeat_due_us_ >= 0 && now_us >= repeat_due_us_; }
  // A data frame of the far side's is coming: the repeat waits until the line
  // has brought none for the wait (on a slow line a frame takes longer).
  void DataArriving(int64_t now_us);
  int64_t RepeatDeadline() const { return repeat_due_us_; }
  // The acknowledgement frame body; clears the due time. with_rate adds what
  // this side receives a second (a version 1 side reads no further).
  std::string MakeAck(bool with_rate);
  // The same in 16-bit numbers, for a peer that speaks version 3; with_noise
  // (version 4) adds the damage seen when it has changed.
  std::string MakeCompactAck(bool with_noise = false);
  // Counts every byte that came over the line, for the rate it is received at.
  void CountLineBytes(int64_t bytes, int64_t now_us);
  // The frame bytes read and the damaged bytes among them, all so far.
  void NoiseSoFar(int64_t frame_bytes, int64_t damaged_bytes);
  // Of the bytes that come, the share damaged of late.
  double Noise() const;
  // Bytes a second the far side's data comes at: the best stretch of late.
  double ReceiveRate() const;
  // The far side's line went quiet for a good part of the last stretch: its
  // sending waits (for answers, or for nothing more to send).
  bool FarSideIdles() const;

 private:
  struct Assembly {
    std::string data;
    std::vector<bool> have;
    size_t missing = 0;
  };
  // What the acknowledgements last said of a figure, and how many have gone
  // without it since.
  template <typename T>
  struct Reported {
    T value{};
    int acks_without = 0;
  };
  void DueBy(int64_t when_us);
  // The missing messages an acknowledgement names, as offsets from cum_.
  std::vector<uint32_t> MissingOffsets() const;
  // True when the rate goes in this acknowledgement: it has changed since it
  // last went, or enough went without it; *rate is what to say.
  bool RateDue(uint32_t* rate);
  // The same for the damage seen (never while there is none to tell).
  bool NoiseDue(uint8_t* code);
  // An acknowledgement has been made: nothing is due until more comes.
  void AckMade();
  // The whole number of a message from its low 16 bits; false when it is out of reach.
  bool FullSequence(uint32_t low, uint32_t* seq) const;
  bool Accept(uint32_t seq, std::string payload, int64_t bytes, int64_t now_us,
              std::vector<std::string>* delivered);

  uint32_t cum_ = 0;   // the next message expected in order
  uint32_t high_ = 0;  // one past the highest message received
  std::map<uint32_t, std::string> waiting_;  // received out of order
  std::map<uint32_t, Assembly> pieces_;      // messages coming in pieces
  int64_t ack_due_us_ = -1;
  // When the last acknowledgement goes again (-1: not), and the wait before the next repeat.
  int64_t repeat_due_us_ = -1;
  int64_t repeat_wait_us_ = 0;
  int64_t repeat_after_us_ = 0;  // the wait that set repeat_due_us_
  int64_t bytes_since_ack_ = 0;
  int64_t received_total_ = 0;  // message bytes received, for the start of the stream
  int frames_since_ack_ = 0;
  // Bytes received in the current stretch of the rate clock, and the rates of the last ones.
  bool data_came_ = false;  // a data frame has come: the rate clock may start
  int64_t stretch_start_us_ = -1;
  int64_t stretch_bytes_ = 0;
  std::deque<double> stretch_rates_;
  // Gaps in what comes, in the current stretch and its share of the last one.
  int64_t last_bytes_us_ = -1;
  int64_t stretch_quiet_us_ = 0;
  double quiet_share_ = 0;
  Reported<uint32_t> rate_reported_;
  // Frame bytes and damaged bytes of late (halved as more come), and the totals counted.
  double noise_bytes_ = 0;
  double noise_damage_ = 0;
  int64_t frame_bytes_counted_ = 0;
  int64_t damage_counted_ = 0;
  bool noise_told_ = false;
  Reported<uint8_t> noise_reported_;
};

}  // namespace vorn
