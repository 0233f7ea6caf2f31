// The reliable channel of one direction: numbered messages, each in one
// frame, acknowledged cumulatively and selectively. A damaged or lost message
// is sent again on its own while the stream goes on; nothing in flight is
// rewound. The sending half lives on one side, the receiving half on the other.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vorn {

constexpr char kFrameData = 'D';
constexpr char kFrameAck = 'K';
// How far past the first missing message a receiver keeps what comes.
constexpr uint32_t kMaxSpan = 1024;
// The most missing messages one acknowledgement names.
constexpr size_t kMaxNaks = 32;

class ReliableSender {
 public:
  // At most window_messages unacknowledged messages (0: no count limit) and
  // window_bytes unacknowledged payload bytes.
  ReliableSender(uint32_t window_messages, int64_t window_bytes);
  // True when a new message may go out now.
  bool WindowOpen() const;
  // Numbers payload, keeps it until acknowledged, and gives the frame body to send.
  std::string Send(const std::string& payload, int64_t now_us);
  // A message to send again (asked for, or unanswered too long): its frame body.
  bool TakeRetransmit(int64_t now_us, std::string* body);
  // With nothing new to send: the newest unacknowledged message once more when
  // it should have been answered by now, so a loss at the end of a stream is
  // found without waiting for the timeout.
  bool TakeTailProbe(int64_t now_us, std::string* body);
  // When a tail probe falls due; -1 when none.
  int64_t NextTailProbe() const;
  // Takes an acknowledgement frame body from the peer; true when it covered anything new.
  bool OnAck(const std::string& body, int64_t now_us);
  // True when every message sent has been acknowledged.
  bool AllAcked() const { return in_flight_.empty(); }
  // When a retransmission falls due (a message named missing, or a timeout); -1 when none can.
  int64_t NextTimeout() const;
  // Messages sent again so far (each is an error corrected).
  int64_t Retransmissions() const { return retransmissions_; }
  // Tail probes sent so far.
  int64_t Probes() const { return probes_; }
  // The current estimate of the time from sending to acknowledgement.
  int64_t SmoothedRtt() const { return srtt_us_; }

 private:
  struct Message {
    uint32_t seq;
    std::string payload;
    int64_t first_sent = 0;
    int64_t last_sent = 0;
    int sends = 0;
    bool acked = false;
    bool nak = false;
    bool probed = false;
  };
  int64_t NakWait() const;
  void Resend(Message* m, int64_t now_us, std::string* body);
  std::string Body(const Message& m) const;
  void Acknowledge(Message* m, int64_t now_us);
  int64_t Rto() const;

  uint32_t window_messages_;
  int64_t window_bytes_;
  uint32_t next_seq_ = 0;
  std::deque<Message> in_flight_;  // from the oldest unacknowledged one
  uint32_t outstanding_messages_ = 0;
  int64_t outstanding_bytes_ = 0;
  int64_t srtt_us_ = 1000000;
  int64_t rttvar_us_ = 500000;
  int64_t last_progress_us_ = 0;  // when an acknowledgement last covered anything new
  int backoff_ = 0;
  int64_t retransmissions_ = 0;
  int64_t probes_ = 0;
};

class ReliableReceiver {
 public:
  // Takes a data frame body; the messages now in order are appended to
  // delivered. True when the message had not come before.
  bool OnData(const std::string& body, int64_t now_us, std::vector<std::string>* delivered);
  // True when an acknowledgement should go out by now.
  bool AckDue(int64_t now_us) const { return ack_due_us_ >= 0 && now_us >= ack_due_us_; }
  int64_t AckDeadline() const { return ack_due_us_; }
  // The acknowledgement frame body; clears the due time.
  std::string MakeAck();

 private:
  void DueBy(int64_t when_us);

  uint32_t cum_ = 0;   // the next message expected in order
  uint32_t high_ = 0;  // one past the highest message received
  std::map<uint32_t, std::string> waiting_;  // received out of order
  int64_t ack_due_us_ = -1;
  int64_t bytes_since_ack_ = 0;
};

}  // namespace vorn
