// Virtual lines between machines: calls from this phone line to a number on
// another machine's line, and calls from other machines to this line, each
// carried by one plain byte stream (a TCP connection in the vornmodem tool).
//
// The caller's end opens the stream with one greeting line,
//   "VORNLINE 2 CALL <number>\n",
// and the answering end dials that number on its own line. Each time the
// modem there starts to ring it says "VORNLINE 2 RING\n", so that the caller
// hears the rings when they ring, not when the stream opened (a caller that
// lets it ring once relies on that). When the modem answers it says
// "VORNLINE 2 ANSWER\n"; from then on the stream carries the call's bytes as
// they are. A number it cannot ring (busy, no dial tone) ends the stream
// with "VORNLINE 2 BUSY\n". Closing the stream hangs up. A stream that
// begins with anything else, or says nothing for kGreetingTimeoutUs, is
// closed unanswered: nothing but this stream is spoken. With a shared secret
// (linekey.h) the greeting carries a proof of it after the number, and a
// greeting without the right one is closed with "VORNLINE 2 REFUSED\n".
//
// With a shared secret on both sides the line is private, version 3 (see
// privateline.h for the proofs and the sealing):
//   caller:   "VORNLINE 3 CALL <number> NONCE <caller nonce>\n"
//   answerer: "VORNLINE 3 NONCE <answer nonce>\n"
//   caller:   "VORNLINE 3 KEY <caller's proof>\n", then its sealed stream
//   answerer: "VORNLINE 3 KEY <answerer's proof>\n", then its sealed stream,
// or "VORNLINE 3 REFUSED\n" in the clear instead of its proof. From the
// proofs on everything is sealed both ways: the RING, ANSWER and BUSY lines
// as in version 2, then the call's bytes. A frame that fails to open hangs
// the call up. A listener with a secret refuses the older forms; a caller
// with one never falls back to them. Without a secret, versions 1 and 2 are
// spoken as before, and version 3 is refused: this side cannot make it private.
//
// Older vornmodems speak version 1: "VORNLINE 1 CALL" and "VORNLINE 1 ANSWER"
// alone, nothing before the answer. The answering end speaks the version it
// was greeted in. The caller's end greets in version 2; a stream closed
// without a word back is an older answering end that took the greeting for
// a stranger's: it greets once more in version 1 on a new stream, and tells
// its caller of the rings by the line's cadence from about when they ring.
//
// Nothing here touches a socket. Each end is a station on its line that keeps
// what is to be written in an outgoing buffer and is told what arrived and
// when the stream closed; the tool moves the bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "modem/linekey.h"
#include "modem/phoneline.h"
#include "modem/privateline.h"

namespace vorn {

// The version of the handshake spoken here without a secret, with one (a
// private line), and that of older vornmodems.
constexpr int kLineVersion = 2;
constexpr int kPrivateLineVersion = 3;
constexpr int kFirstLineVersion = 1;
// What the answering end says before the call's bytes, each word as a line
// "VORNLINE <version> <word>\n"; version 1 has the answer alone.
constexpr char kAnswerWord[] = "ANSWER";
constexpr char kRingWord[] = "RING";
constexpr char kBusyWord[] = "BUSY";
constexpr char kRefusedWord[] = "REFUSED";
// The words of a private line's handshake, each followed by a blank and its hex.
constexpr char kNonceWord[] = "NONCE";
constexpr char kProofWord[] = "KEY";
std::string ReplyLine(int version, const std::string& word);
// "VORNLINE <version> <word> <hex>" and its line end: a nonce or a proof.
std::string HexLine(int version, const std::string& word, const std::string& hex);
// The longest greeting taken (with its nonce); longer is no greeting of ours.
constexpr size_t kGreetingMax = 192;
constexpr int64_t kGreetingTimeoutUs = Sec(10);
// Call bytes that arrive before this side's carrier is up are held, up to this much.
constexpr size_t kHeldBytesMax = 64 * 1024;

enum class Greeting { kIncomplete, kCall, kRefused };

// What the first bytes of a stream are. On kCall, *number is the number to
// ring, *length the greeting's length with its line end, *proof what follows
// the number (the caller's nonce in version 3; an older greeting's " KEY ..."
// is taken and ignored) and *version the handshake's version.
Greeting ReadGreeting(const std::string& bytes, std::string* number, size_t* length,
                      std::string* proof = nullptr, int* version = nullptr);

// One end of a stream: a station with a modem's carrier, whose far side is
// the stream.
class StreamStation : public Station {
 public:
  using Station::Station;

  // What is to be written to the stream by now_us: what this side said, and
  // the call's bytes whose time on the line has come (all of them once the
  // stream is to close). The modem here paced them, so the far program gets
  // them at the line's speed, not as fast as the program wrote them.
  std::string TakeOutgoing(int64_t now_us);
  // When the next call bytes are due on the stream; kLineNever when none wait.
  int64_t NextOutgoingMicros() const { return on_line_.empty() ? kLineNever : on_line_.front().due_us; }
  // The stream is to be closed (after what is outgoing is written).
  bool WantsClose() const { return close_wanted_; }
  // Bytes from the stream (opened first, on a private line).
  void StreamReceived(const std::string& bytes, int64_t now_us);
  // The stream closed, or could not be opened: the call, if any, hangs up,
  // and the station is free for the next one (unless it calls again).
  void StreamClosed(int64_t now_us);
  // What the tool tells on its standard error, once: a call refused for its
  // key; "" when nothing is to be told.
  std::string TakeAlert();

 protected:
  bool HasModem() const override { return true; }
  void CarrierUp(int32_t speed, int64_t now_us) override;
  void FarEndHungUp(int64_t now_us) override { Close(now_us); }
  void RingingStopped(int64_t now_us) override { Close(now_us); }
  void DataArrives(uint8_t byte, int64_t at_us) override;

  // Bytes from the stream as the station reads them.
  virtual void Received(const std::string& bytes, int64_t now_us) = 0;
  // Said to the far end; sealed once this side seals.
  void Send(const std::string& bytes) { outgoing_ += bytes; }
  // The private line of this stream (set by the station during the handshake):
  // what is sent from now on is sealed, and what comes from now on, rest
  // first, is opened.
  void StartSealing();
  // Sends our proof of the secret and seals what follows.
  void ProveAndSeal(int version);
  void StartOpening(const std::string& rest, int64_t now_us);
  bool Opening() const { return opening_; }
  std::unique_ptr<PrivateLine> private_;
  void Alert(std::string text) { alert_ = std::move(text); }
  // Hangs up this side's call and asks for the stream to be closed.
  void Close(int64_t now_us);
  // Call bytes from the stream onto the line (held until the carrier is up).
  void Forward(const std::string& bytes, int64_t now_us);
  virtual void Reset() {}
  // The stream closed, not by this side: true when this side opens another
  // for the same call.
  virtual bool CallAgain(int64_t now_us) { (void)now_us; return false; }

 private:
  // Call bytes on the line, in runs of at most kRunUs of line time, each
  // due when its last byte is fully sent.
  struct Run {
    int64_t first_us, due_us;
    std::string bytes;
  };
  static constexpr int64_t kRunUs = 1000;
  std::deque<Run> on_line_;
  std::string outgoing_, held_, alert_;
  std::string clear_;  // said before sealing began
  bool sealing_ = false, opening_ = false;
  bool carrier_ = false;
  bool close_wanted_ = false;
};

// On the calling machine: stands for a number on another machine. A call
// that rings here asks for a stream to address; the far answer answers it.
class RouteStation : public StreamStation {
 public:
  // key: the shared secret its greeting proves, or null.
  RouteStation(PhoneLine& line, std::string number, std::string address, LineKey* key = nullptr)
      : StreamStation(line, std::move(number)), address_(std::move(address)), key_(key) {}

  const std::string& Address() const { return address_; }
  // A call rings here and no stream is open yet: the tool opens one.
  bool WantsStream() const { return state_ == State::kWantStream; }
  // The tool has started the stream (connecting, or connected).
  void StreamOpening() {
    state_ = State::kAwaitAnswer;
    connected_ = false;
  }
  // The stream's connection is made: what is written reaches the far end.
  void StreamConnected() { connected_ = true; }

 protected:
  void Received(const std::string& bytes, int64_t now_us) override;
  bool OffHook() const override { return state_ != State::kIdle; }
  bool RelaysRings() const override { return true; }
  void RingStarts(int64_t now_us) override;
  bool CallAgain(int64_t now_us) override;
  void Reset() override;

 private:
  enum class State { kIdle, kWantStream, kAwaitAnswer, kAnswered };
  void Greet(int version);
  // A private line's handshake before the far end's proof; false once the call is over here.
  bool TakeHandshakeLine(const std::string& line, int64_t now_us);
  void RefusedThere(int64_t now_us);
  // Takes the complete lines of the far end's reply; false once the call is over here.
  bool TakeReplyLine(const std::string& line, int64_t now_us);
  // The far end said what no vornmodem says.
  void HangUpOnStranger(int64_t now_us);
  // Whether text could still become a line the far end may say.
  bool MayBeReply(const std::string& text) const;
  void AnsweredThere(const std::string& rest, int64_t now_us);
  // An older far end tells no rings: they are timed here, from at_us on.
  void RingByCadence(uint64_t cadence, int64_t at_us);

  std::string address_;
  LineKey* key_;
  State state_ = State::kIdle;
  int version_ = kLineVersion;
  bool connected_ = false;
  bool heard_ = false;      // the far end has said something on this stream
  uint64_t cadence_ = 0;    // rings timed for an earlier call do not count
  std::string reply_;
  std::string nonce_;       // this side's, on a private line
};

// On the answering machine: a caller from another machine. It reads the
// greeting, dials the number on this line and reports the answer.
class IncomingStation : public StreamStation {
 public:
  // key: the shared secret a greeting must prove, or null (none asked).
  IncomingStation(PhoneLine& line, std::string name, LineKey* key = nullptr)
      : StreamStation(line, std::move(name)), key_(key) {}

  // Free for a new stream.
  bool Idle() const { return state_ == State::kIdle; }
  // A stream is open that has not greeted yet, since AcceptedAt.
  bool AwaitingGreeting() const {
    return (state_ == State::kGreeting || state_ == State::kProving) && !WantsClose();
  }
  int64_t AcceptedAt() const { return accepted_us_; }
  // Its time to greet is over early (others are waiting): it is closed.
  void DropUngreeted(int64_t now_us);
  // A new stream has been accepted at now_us; it has kGreetingTimeoutUs to greet.
  void StreamAccepted(int64_t now_us);

 protected:
  void Received(const std::string& bytes, int64_t now_us) override;
  void DialFailed(DialFailure why, int64_t now_us) override;
  void FarEndRings(int64_t now_us) override;
  void Answered(int64_t now_us) override;
  void Reset() override;

 private:
  enum class State { kIdle, kGreeting, kProving, kCalling, kAnswered };
  // What the caller is told, in its version; version 1 hears the answer alone.
  void Reply(const char* word);
  // Refuses the caller for why (the transcript's note), telling it so.
  void Refuse(const std::string& number, const std::string& why, int64_t now_us);
  // A private line's greeting: this side's nonce goes back.
  void AskProof(const std::string& number, const std::string& caller_nonce, int64_t now_us);
  // The caller's proof, once its line is complete.
  void TakeProof(int64_t now_us);
  // Dials number here; what came after the greeting is the call's first bytes.
  void Ring(const std::string& number, int64_t now_us);
  LineKey* key_;
  State state_ = State::kIdle;
  int version_ = kLineVersion;
  uint64_t stream_id_ = 0;  // a greeting timer of an earlier stream does not count
  int64_t accepted_us_ = 0;
  std::string greeting_;
  std::string number_;  // asked for by a private line's caller, while it proves the secret
};

}  // namespace vorn
