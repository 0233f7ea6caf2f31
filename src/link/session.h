// One transfer session: both sides offer their files and send them at once,
// each direction on its own reliable channel, until both sides have sent all
// they offered and received all they were offered, and the far side has said so.
//
// The session takes the bytes that came over the line and the time, and gives
// back the bytes to send; the driver (driver.h) moves them. What becomes of
// each file it tells an observer, which the program wires to its log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/auth.h"
#include "link/channel.h"
#include "link/files.h"
#include "link/frame.h"
#include "link/pacer.h"

namespace vorn {

// Version 2 adds pieces: a message sent again may go in smaller parts.
// Version 3 spends fewer bytes around the data: compact acknowledgements,
// data frames mapped to need few escapes, blocks a byte shorter, and compound
// messages (several small messages in one). Version 4 puts damage right
// where it arrives: frames carry parity when the far side sees the line damage bytes.
// Version 5 numbers each session: a greeting carries the side's random number
// and its frames bear it in their CRC, so that our own frames come back
// (a modem in command mode echoing them, a line that loops back) are never
// taken for the far side's. Version 6 asks for the password: with one, both
// sides prove they know it before anything is offered (link/auth.h).
constexpr int kProtocolVersion = 6;
// The exit status of a session the password refused, on either side.
constexpr int kExitRefused = 3;
// The session ends so when they do.
constexpr char kLineEchoes[] = "the line echoes our own frames: the far side is gone";
// The modem's words inside a frame that did not turn out good end the
// session when no good frame of the far side's follows for this long.
constexpr int64_t kModemWordsGraceUs = 2LL * 1000000;
// A peer from which no valid frame has come this long has gone.
constexpr int64_t kSilenceLimitUs = 30LL * 1000000;
// A peer that has said nothing new this long (only repeated itself) is stuck.
constexpr int64_t kNoProgressLimitUs = 300LL * 1000000;
// The most offers one batch may hold; each keeps its name (at most
// kMaxReceivedName bytes) until the session ends.
constexpr size_t kMaxOffers = 100000;

// A file this side sends: where it is and what it is offered as.
struct SendFile {
  std::string path;  // host path
  std::string name;  // the name offered to the peer
  int64_t size = 0;
  int64_t mtime_sec = 0;
};

struct SessionSettings {
  std::string receive_dir;  // host path of an existing directory
  int max_block = 2048;
  bool xon_xoff = true;
  bool overwrite = false;
  bool keep_partial = false;
  bool resume = false;
  int window = 0;  // messages before the first is acknowledged; 0: bounded by bytes only
  int protocol_version = kProtocolVersion;  // the highest version this side speaks
  size_t max_offers = kMaxOffers;  // offers of the far side kept; the rest are refused
  // With a password, the far side must prove it knows it, and so must we.
  std::string password;
  bool answering = false;  // we answered the call: the caller proves first
};

enum class Outcome { kPending, kDone, kSkipped, kRefused, kFailed };

// What became of one file, for the summary.
struct FileReport {
  bool outgoing = false;
  std::string name;       // as offered (outgoing) or as stored (incoming)
  int64_t size = 0;
  int64_t resumed_at = 0;  // bytes already there from an earlier call
  Outcome outcome = Outcome::kPending;
  std::string note;  // why it was skipped, refused or failed
};

// What one direction is doing, for the display.
struct DirectionProgress {
  std::string file;
  int64_t file_size = 0;
  int64_t file_done = 0;      // sending: acknowledged by the far side; receiving: stored
  int64_t payload_bytes = 0;  // file bytes moved so far (sending: acknowledged ones only)
  int64_t line_bytes = 0;     // bytes that went over the line that way
  int64_t errors = 0;         // damaged or lost frames made good
  int block = 0;              // the data block size in use
};

// Told what the session decides as it decides it; the layer above keeps the
// log. It must outlive the session, whose end (even by its destructor) tells it.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // A file's end is decided: once per file, with what became of it.
  virtual void FileEnded(const FileReport& report) = 0;
  // The session ended failed, for this reason.
  virtual void SessionFailed(const std::string& why) = 0;
  // The password refused the session: the one thing said of it.
  virtual void SessionRefused(const std::string& line) = 0;
};

class LinkSession {
 public:
  // observer (may be null: nobody is told) must outlive the session.
  LinkSession(const SessionSettings& settings, std::vector<SendFile> files, int64_t now_us,
              SessionObserver* observer = nullptr);
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Bytes that came over the line.
  void Receive(const uint8_t* data, size_t size, int64_t now_us);
  // The next frame to write; empty when nothing is to be sent now.
  std::string Produce(int64_t now_us);
  // Checks the time limits; may end the session.
  void CheckTime(int64_t now_us);
  // When Produce or CheckTime should be called again at the latest.
  int64_t NextDeadline(int64_t now_us) const;
  // The line is gone or the program must stop: the session ends cut off.
  void Abort(const std::string& why);
  // The carrier has gone (DCD, or the modem's NO CARRIER): the end of the
  // session, a failure unless everything had been acknowledged both ways and
  // only the goodbyes were still crossing.
  void CarrierLost(const std::string& why);

  bool Finished() const { return phase_ == Phase::kEnded; }
  // 0 when every file both ways went in full or was skipped by rule, 3 when
  // the password refused the session (either way), else 1.
  int ExitStatus() const;
  bool Refused() const { return refused_; }
  const std::string& FailureReason() const { return failure_; }
  const DirectionProgress& Sending() const { return sending_; }
  const DirectionProgress& Receiving() const { return receiving_; }
  const std::vector<FileReport>& Reports() const { return reports_; }
  // The block size in use now (smaller on a noisy line, small at the start).
  int BlockSize() const;
  // The protocol version spoken with the peer (0 before its HELLO).
  int Version() const;
  // This session's number, as its greeting carries it (version 5).
  uint32_t Number() const { return own_number_; }
  // The sending half of this side's channel (its line clock, its resends).
  const ReliableSender& Sender() const { return sender_; }
  // Messages sent again in smaller pieces.
  int64_t SplitResends() const { return sender_.SplitResends(); }
  // Frames this side could not read: of a type it does not know, or mapped with a broken map.
  int64_t UnknownFrames() const { return unknown_frames_; }
  // Compound messages this side could not read to their end (a part with a bad length).
  int64_t BadMessages() const { return bad_messages_; }

 private:
  enum class Phase { kHello, kRunning, kClosing, kEnded };
  enum class OutState { kOffered, kAnswered, kStreaming, kEnded };
  struct OutFile {
    SendFile file;
    OutState state = OutState::kOffered;
    int answer = -1;
    ResumePoint resume;  // where the far side has the file up to
    SendFileSource source;
    int64_t sent = 0;
    int64_t acked = 0;  // of what was sent, acknowledged by the far side
    uint32_t crc = 0;
    size_t report = 0;
  };
  struct InFile {
    uint32_t id = 0;
    std::string plain;
    Partial partial;  // while it is received
    int64_t size = 0;
    int64_t mtime_sec = 0;
    int answer = -1;
    ResumePoint resume;  // the partial the resume offer was made for
    int64_t received = 0;
    uint32_t crc = 0;
    bool resolved = false;
    bool failed = false;  // discard its data until its end
    size_t report = 0;
  };

  std::string Frame(const std::string& body, int64_t now_us);
  // A data frame: the queue model learns when it will have crossed, the pacer when the next may go.
  std::string DataFrame(const std::vector<std::string>& bodies, int64_t now_us);
  // True when the pace lets more data go out now: a message sent again,
  // or with fresh a new one.
  bool PaceAllows(int64_t now_us, bool fresh) const;
  // When it will.
  int64_t PaceFreeAt(int64_t now_us, bool fresh) const;
  // The line bytes a block costs whatever its size.
  double BlockOverhead() const;
  // Of the bytes this side sends, the share taken to come damaged.
  double SendingNoise() const;
  // The parity to each codeword of a frame of protected_bytes (its body and CRC); 0: a plain frame.
  int ParityFor(size_t protected_bytes) const;
  void TakeAcknowledged();
  std::string HelloBody() const;
  // A message sent again: what was named missing of it is an error corrected.
  // A goodbye when one is due (a done side's, or its last three).
  std::string Goodbye(int64_t now_us);
  // Our refusal, as often as the last goodbyes; the session then ends.
  std::string Refusal(int64_t now_us);
  std::string Retransmission(const std::vector<std::string>& bodies, int64_t now_us);
  // Messages the far side named missing since the last call count for the block size.
  void CountDamage();
  bool EscapeXonXoff() const;
  void OnFrame(const std::string& body, int64_t now_us);
  // The modem's words came over the line; sure: where no frame could be.
  void OnModemWords(const std::string& words, bool sure, int64_t now_us);
  void ModemSaid(const std::string& words);
  // Our frames bear our number once the far side knows it (version 5).
  uint32_t FrameKey() const;
  void OnHello(const std::string& body);
  // The far side's greeting has come: what the password makes of the session's start.
  void BeginAfterHello(int version, uint8_t flags, const std::string& peer_nonce);
  void OnProof(const std::string& msg);
  // Ends the session refused, the far side told so first when we refuse it.
  void RefuseFarSide();
  void EndRefused(const std::string& line);
  void OnMessage(const std::string& msg);
  void OnCompound(const std::string& msg);
  void OnOffer(const std::string& msg);
  void OnAnswer(const std::string& msg);
  void OnStart(const std::string& msg);
  void OnBlock(const std::string& msg);
  void OnEnd(const std::string& msg);
  void OnStop(const std::string& msg);
  void OnResult(const std::string& msg);
  void QueueOffers();
  // The next message to send (with version 3, what is ready now packed into
  // one compound); tag is the file whose bytes it carries, -1 when none.
  bool NextFreshMessage(std::string* msg, int* tag);
  // One message that takes at most room bytes, with block_allowed possibly a block.
  bool NextPart(size_t room, bool block_allowed, std::string* msg, int* tag);
  bool NextOutgoingMessage(size_t room, bool block_allowed, std::string* msg);
  bool StartOutgoing(OutFile* f, std::string* msg);
  std::string EndOutgoing(OutFile* f, bool aborted);
  void SetOutcome(size_t report, Outcome outcome, const std::string& note);
  std::string AnswerOffer(InFile* f, uint64_t offered_size, bool impossible_size) const;
  void RefuseOverLimit(uint32_t id);
  void FailIncoming(InFile* f, const std::string& note, int result);
  void CloseIncoming(InFile* f, bool keep);
  InFile* Incoming(uint32_t id);
  // True when every message this side has is sent: none queued, every file taken.
  bool AllSent() const { return queue_.empty() && current_out_ >= out_.size(); }
  // Something new is left to send and the window lets it go (the pace may still hold it).
  bool MoreMayGo() const { return sender_.WindowOpen() && !AllSent(); }
  bool AllDone() const;
  // True when an acknowledgement should go out now.
  bool AckDue(int64_t now_us) const;
  void End(const std::string& failure);

  SessionSettings settings_;
  SessionObserver* observer_;
  ReceiveDirectory receive_dir_;
  Phase phase_ = Phase::kHello;
  PasswordCheck password_;
  // Until the far side has proved the password, nothing it sends but its proof is taken.
  bool awaiting_proof_ = false;
  bool proof_sent_ = false;
  // The session ends refused once our last frames have gone: our refusal
  // when we refuse the far side, else our greeting (we have no password).
  bool refusing_ = false;
  bool refusing_far_side_ = false;
  bool refused_ = false;
  FrameDecoder decoder_;
  ReliableSender sender_;
  ReliableReceiver receiver_;
  std::deque<std::string> queue_;  // messages waiting for the window, before any file data
  // When the peer last said anything new (a peer that only repeats itself is
  // held for no longer than kNoProgressLimitUs), and when it last sent any
  // valid frame (silence is judged by it).
  int64_t last_heard_us_;
  int64_t last_frame_heard_us_;
  int64_t last_hello_us_ = -1;
  // Until when our bytes are crossing the line, by its clock (the last write before it is measured).
  int64_t line_busy_until_us_ = -1000000000;
  int64_t last_bye_us_ = -1;
  int64_t paused_until_us_ = 0;
  bool hello_reply_due_ = false;
  bool peer_hello_seen_ = false;
  bool peer_saw_mine_ = false;
  bool peer_xon_xoff_ = false;
  bool peer_done_ = false;
  // This session's number, and the far side's (0 until its greeting brings one).
  uint32_t own_number_ = 0;
  uint32_t peer_number_ = 0;
  // The modem's words seen inside a frame, waiting for a good frame of the
  // far side's to show the line is still the call's (-1: none waiting).
  std::string modem_words_;
  int64_t modem_words_at_us_ = -1;
  int peer_max_block_ = 0;
  int peer_version_ = 0;
  int64_t unknown_frames_ = 0;
  int64_t bad_messages_ = 0;
  Pacer pacer_;
  // Blocks start small and grow as clean bytes are acknowledged.
  int grown_block_ = 0;
  int64_t clean_since_growth_ = 0;
  std::vector<OutFile> out_;
  size_t current_out_ = 0;
  std::map<uint32_t, InFile> in_;
  std::set<std::string_view> names_taken_;  // plain names of in_, once each
  int64_t peer_offer_count_ = -1;
  // Offers past the most one batch may hold: refused, and not kept.
  int64_t offers_over_limit_ = 0;
  size_t over_limit_report_ = 0;
  uint32_t current_in_ = 0;
  bool in_streaming_ = false;
  // The error rate seen on this direction, for the block size.
  double recent_errors_;
  double recent_bytes_;
  int64_t counted_damage_ = 0;
  std::string block_buffer_;
  int64_t block_count_ = 0;  // file bytes in the message just made
  DirectionProgress sending_;
  DirectionProgress receiving_;
  std::vector<FileReport> reports_;
  std::string failure_;
};

}  // namespace vorn
