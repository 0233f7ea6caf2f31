// One transfer session: both sides offer their files and send them at once,
// each direction on its own reliable channel, until both sides have sent all
// they offered and received all they were offered, and the far side has said so.
//
// The session takes the bytes that came over the line and the time, and gives
// back the bytes to send; the driver (driver.h) moves them. It owns the link:
// greetings, the password's proof (auth.h), goodbyes, acknowledgements, the
// pace (pacer.h), the block size and the time limits; the files' messages are
// the exchange's (exchange.h), the line bytes of a frame the codec's (codec.h). What becomes of each file the exchange
// tells an observer, which the program wires to its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/auth.h"
#include "link/blocksize.h"
#include "link/channel.h"
#include "link/codec.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/greetings.h"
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
// Version 7 spends fewer bytes on each file: a small one goes whole with its
// offer, its result its only answer, and the results of files one after
// another go as one. Version 8 times the greetings' round trip: each greeting
// carries a number the far side echoes (link/greetings.h).
constexpr int kProtocolVersion = 8;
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
// The files' settings (exchange.h) and the link's.
struct SessionSettings : FileSettings {
  int max_block = 2048;
  bool xon_xoff = true;
  int window = 0;  // messages before the first is acknowledged; 0: bounded by bytes only
  int protocol_version = kProtocolVersion;  // the highest version this side speaks
  // With a password, the far side must prove it knows it, and so must we.
  std::string password;
  bool answering = false;  // we answered the call: the caller proves first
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
  bool Refused() const { return proof_.refused; }
  const std::string& FailureReason() const { return failure_; }
  const DirectionProgress& Sending() const { return exchange_.Sending(); }
  const DirectionProgress& Receiving() const { return exchange_.Receiving(); }
  const std::vector<FileReport>& Reports() const { return exchange_.Reports(); }
  // The block size in use now (smaller on a noisy line, small at the start).
  int BlockSize() const;
  // The protocol version spoken with the peer (0 before its HELLO).
  int Version() const;
  // This session's number, as its greeting carries it (version 5).
  uint32_t Number() const { return hello_.own_number; }
  // The sending half of this side's channel (its queue model, its resends).
  const ReliableSender& Sender() const { return sender_; }
  // Messages sent again in smaller pieces.
  int64_t SplitResends() const { return sender_.SplitResends(); }
  // Frames this side could not read: of a type it does not know, or mapped with a broken map.
  int64_t UnknownFrames() const { return unknown_frames_; }
  // Compound messages this side could not read to their end (a part with a bad length).
  int64_t BadMessages() const { return exchange_.BadMessages(); }

 private:
  enum class Phase { kHello, kRunning, kClosing, kEnded };
  // The greetings both ways: ours, and what the far side's said.
  struct Greetings {
    // This session's number, and the far side's (0 until its greeting brings one).
    uint32_t own_number = 0;
    uint32_t peer_number = 0;
    int64_t last_sent_us = -1;
    // Our last greeting before the far side's first came (what its answer is
    // to, at the latest), and a greeting's line bytes.
    int64_t answered_from_us = -1;
    int64_t line_bytes = 0;
    bool reply_due = false;
    // Version 8: the round trip timed from the greetings' numbers; whether
    // anything but greetings has been written (a greeting then goes behind it);
    // greetings sent to ask the far side for the round trip, and answers to its asking.
    GreetingTimer timer;
    bool wrote_other = false;
    int timing_asks = 0;
    int timing_answers = 0;
    bool peer_seen = false;      // the far side's greeting has come
    bool peer_saw_mine = false;  // the far side has shown it has ours
    int peer_max_block = 0;
    int peer_version = 0;
  };
  struct Goodbyes {
    int64_t last_sent_us = -1;
    bool peer_done = false;  // the far side's goodbye has come
  };
  // What shows the far side is still there.
  struct Heard {
    explicit Heard(int64_t now_us) : news_us(now_us), frame_us(now_us) {}
    // When the peer last said anything new (a peer that only repeats itself is
    // held for no longer than kNoProgressLimitUs), and when it last sent any
    // valid frame (silence is judged by it).
    int64_t news_us;
    int64_t frame_us;
    // The modem's words seen inside a frame, waiting for a good frame of the
    // far side's to show the line is still the call's (-1: none waiting).
    std::string modem_words;
    int64_t modem_words_at_us = -1;
  };
  // The password's proof both ways, and the refusal when one side cannot give it.
  struct ProofState {
    ProofState(const std::string& password, bool answering) : check(password, answering) {}
    PasswordCheck check;
    // Until the far side has proved the password, nothing it sends but its proof is taken.
    bool awaiting = false;
    bool sent = false;
    // The session ends refused once our last frames have gone: our refusal
    // when we refuse the far side, else our greeting (we have no password).
    bool refusing = false;
    bool refusing_far_side = false;
    bool refused = false;
  };
  std::string Frame(const std::string& body, int64_t now_us);
  std::string Frame(const std::string& body, int64_t now_us, int parity);
  // A data frame: the queue model learns when it will have crossed, the pacer when the next may go.
  // fresh_seq: the bodies are the first copy of that message.
  std::string DataFrame(const std::vector<std::string>& bodies, int64_t now_us,
                        std::optional<uint32_t> fresh_seq = std::nullopt);
  // Tells the judge of parity of a data frame of protected_bytes about to go
  // (fresh_seq: the first copy of that message).
  void JudgeParity(std::optional<uint32_t> fresh_seq, size_t protected_bytes, int parity);
  // True when the pace lets more data go out now: a message sent again,
  // or with fresh a new one.
  bool PaceAllows(int64_t now_us, bool fresh) const;
  // When it will.
  int64_t PaceFreeAt(int64_t now_us, bool fresh) const;
  // The far side's data comes at more than ratio times the rate our line
  // carries ours: the far side's answers then cross on our line between our frames.
  bool FarSideFaster(double ratio) const;
  // The far side's line goes quiet, its sending waiting for our answers (not for a hop).
  bool FarSideWaits() const;
  // The line bytes a block costs whatever its size.
  double BlockOverhead() const;
  // Of the bytes this side sends, the share taken to come damaged.
  double SendingNoise() const;
  // The parity to each codeword of a frame of protected_bytes (its body and CRC); 0: a plain frame.
  int ParityFor(size_t protected_bytes) const;
  void TakeAcknowledged();
  // Our greeting as it goes now (timing: what version 8 adds, ask: we ask
  // the far side to answer it at once), framed; it is recorded as sent.
  std::string HelloBody(const GreetingTiming& timing, bool ask) const;
  std::string Greeting(int64_t now_us);
  // A greeting is due by the clock: the far side lacks ours, or (version 8)
  // we lack the round trip and may still ask for it.
  bool GreetingNeeded() const;
  // Both sides time their greetings (version 8).
  bool TimesGreetings() const;
  // We lack the round trip, and a greeting of ours can still be timed.
  bool CanAskTiming() const;
  // A goodbye when one is due (a done side's, or its last three).
  std::string Goodbye(int64_t now_us);
  // Our refusal, as often as the last goodbyes; the session then ends.
  std::string Refusal(int64_t now_us);
  // A message sent again: what was named missing of it is an error corrected.
  std::string Retransmission(const std::vector<std::string>& bodies, int64_t now_us);
  void OnFrame(const std::string& body, int64_t now_us);
  // The modem's words came over the line; sure: where no frame could be.
  void OnModemWords(const std::string& words, bool sure, int64_t now_us);
  void ModemSaid(const std::string& words);
  // Our frames bear our number once the far side knows it (version 5).
  uint32_t FrameKey() const;
  void OnHello(const std::string& body, int64_t now_us);
  // The far side's greeting shows it has ours.
  void GreetingSeen(int64_t now_us);
  // Version 8: what the far side's greeting says of the round trip.
  void GreetingTimed(const GreetingTiming& timing, uint8_t flags, int64_t now_us);
  // The far side's greeting has come: what the password makes of the session's start.
  void BeginAfterHello(int version, uint8_t flags, const std::string& peer_nonce);
  // A message of the far side's while its proof is awaited: true, it is taken here.
  bool TakeProof(const std::string& msg);
  void OnProof(const std::string& msg);
  // Our proof goes ahead of everything else of ours.
  void QueueProof();
  // Ends the session refused, the far side told so first when we refuse it.
  void RefuseFarSide();
  void EndRefused(const std::string& line);
  // The messages of a data frame go to the file exchange.
  void OnMessages(const std::vector<std::string>& messages);
  // True when every message this side has is sent: none queued, every file taken.
  bool AllSent() const { return exchange_.AllSent(); }
  // Something new is left to send and the window lets it go (the pace may still hold it).
  bool MoreMayGo() const { return sender_.WindowOpen() && !AllSent(); }
  bool AllDone() const;
  // True when an acknowledgement should go out now.
  bool AckDue(int64_t now_us) const;
  void End(const std::string& failure);

  SessionSettings settings_;
  FileExchange exchange_;
  Phase phase_ = Phase::kHello;
  ProofState proof_;
  LineCodec codec_;
  ReliableSender sender_;
  ReliableReceiver receiver_;
  Heard heard_;
  Greetings hello_;
  Goodbyes bye_;
  // Until when our bytes are crossing the line, by its clock (the last write before it is measured).
  int64_t line_busy_until_us_ = -1000000000;
  int64_t unknown_frames_ = 0;
  Pacer pacer_;
  BlockSizer sizer_;
  ParityJudge judge_;
  std::string failure_;
};

}  // namespace vorn
