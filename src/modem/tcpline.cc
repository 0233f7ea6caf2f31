/*
 * Runs both ends of a call carried by a byte stream: a calling station that greets and waits for
 * the answer, and an answering one that reads the greeting and dials. Bytes from the stream enter
 * at StreamReceived, are opened once the line is private, and reach the station's Received, which
 * reads them as handshake or forwards them as call data according to its state. Everything said
 * collects in outgoing_ until the tool fetches it with TakeOutgoing. Closing takes two steps:
 * Close hangs up and asks, and StreamClosed later clears the station for the next call.
 */
#include "modem/tcpline.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vorn {

namespace {

bool IsDialDigit(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Whether text could still become want, or already starts with it.
bool AgreesWith(const std::string& text, const std::string& want) {
  // Only the shorter length is compared, so "VORNLINE 2 R" agrees with both the RING and the
  // REFUSED line, and empty text agrees with everything.
  size_t n = std::min(text.size(), want.size());
  return text.compare(0, n, want, 0, n) == 0;
}

// "VORNLINE <version> <word> ": what a line of the handshake begins with.
std::string LineStart(int version, const std::string& word) {
  return "VORNLINE " + std::to_string(version) + " " + word + " ";
}

// The hex that follows "VORNLINE 3 <word> " in line (with its line end), or "".
std::string HexAfter(const std::string& line, const char* word) {
  const std::string start = LineStart(kPrivateLineVersion, word);
  // At least one digit must stand between the start and the line end: "VORNLINE 3 KEY " has 15
  // characters, so a line of 16 yields "".
  if (line.size() <= start.size() + 1 || line.compare(0, start.size(), start) != 0 || line.back() != '\n') return "";
  const std::string hex = line.substr(start.size(), line.size() - start.size() - 1);
  return hex.find_first_not_of("0123456789abcdef") == std::string::npos ? hex : "";
}

}  // namespace

std::string ReplyLine(int version, const std::string& word) {
  return "VORNLINE " + std::to_string(version) + " " + word + "\n";
}

std::string HexLine(int version, const std::string& word, const std::string& hex) {
  return LineStart(version, word) + hex + "\n";
}

// The outputs are written only on kCall; for versions 1 and 2 *proof is then set to "".
Greeting ReadGreeting(const std::string& bytes, std::string* number, size_t* length, std::string* proof,
                      int* version) {
  int spoken = 0;
  // Bytes too short to tell the versions apart agree with several, and the last one wins. That
  // does no harm, as no version is reported before the line end is there.
  for (int v : {kPrivateLineVersion, kLineVersion, kFirstLineVersion})
    if (AgreesWith(bytes, GreetingStart(v))) spoken = v;
  if (spoken == 0) return Greeting::kRefused;
  const std::string start = GreetingStart(spoken);
  size_t end = bytes.find('\n');
  // Without a line end 191 bytes may still become a greeting; at 192 the line end would be byte
  // 193, over the limit.
  if (end == std::string::npos) return bytes.size() < kGreetingMax ? Greeting::kIncomplete : Greeting::kRefused;
  if (end + 1 > kGreetingMax || end < start.size()) return Greeting::kRefused;
  std::string line = bytes.substr(start.size(), end - start.size());
  // The number runs to the first blank, or to the end if there is none; what follows keeps its
  // leading blank, as in "5550199" and " NONCE ...".
  const size_t blank = line.find(' ');
  std::string digits = line.substr(0, blank);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDialDigit)) return Greeting::kRefused;
  const std::string after = blank == std::string::npos ? "" : line.substr(blank);
  const std::string nonce_word = std::string(" ") + kNonceWord + " ";
  std::string what;
  if (spoken == kPrivateLineVersion) {
    // Only a private line's own greeting: the caller's nonce after the number.
    if (after.compare(0, nonce_word.size(), nonce_word) != 0 || !IsLineNonce(after.substr(nonce_word.size())))
      return Greeting::kRefused;
    what = after.substr(nonce_word.size());
  } else if (!after.empty() && after.rfind(" KEY ", 0) != 0) {
    return Greeting::kRefused;  // an older caller's proof of its secret is all that may follow
  }
  *number = digits;
  *length = end + 1;
  if (proof != nullptr) *proof = what;
  if (version != nullptr) *version = spoken;
  return Greeting::kCall;
}

// --- Either end

std::string StreamStation::TakeOutgoing(int64_t now_us) {
  // Runs leave in order, and the first one not yet due stops the loop. Once a close is wanted
  // nothing more is added, so the rest goes at once.
  while (!on_line_.empty() && (close_wanted_ || on_line_.front().due_us <= now_us)) {
    outgoing_ += on_line_.front().bytes;
    on_line_.pop_front();
  }
  std::string out;
  // Clear bytes go first: they hold the proof line and the stream header, which the far end needs
  // before any frame. The buffers are emptied here, so the caller must write all it gets.
  out.swap(clear_);
  out += !sealing_ ? outgoing_ : outgoing_.empty() ? "" : private_->Seal(outgoing_);
  outgoing_.clear();
  return out;
}

void StreamStation::StartSealing() {
  // What was said so far, the proof included, stays in the clear, and the header follows it
  // directly. private_ must be set by now.
  clear_ += outgoing_ + private_->StartSealing();
  outgoing_.clear();
  sealing_ = true;
}

void StreamStation::ProveAndSeal(int version) {
  Send(HexLine(version, kProofWord, private_->OurProof()));
  StartSealing();
}

void StreamStation::StartOpening(const std::string& rest, int64_t now_us) {
  // Set before rest is passed on: those bytes came in the same read as the proof line but are
  // already sealed.
  opening_ = true;
  if (!rest.empty()) StreamReceived(rest, now_us);
}

void StreamStation::StreamReceived(const std::string& bytes, int64_t now_us) {
  if (!Opening()) {
    Received(bytes, now_us);
    return;
  }
  std::string plain;
  // On failure, whatever opened from these same bytes is dropped too, and a call that is already
  // closing is not reported again.
  if (!private_->Open(bytes, &plain)) {
    if (WantsClose()) return;
    Line().Log(now_us, Number(), "the private line's bytes were changed, lost or replayed on the way: hung up");
    Alert("a private line's bytes were changed, lost or replayed on the way: call " + Number() + " hung up");
    Close(now_us);
    return;
  }
  // Nothing opens while a frame is only partly here, so there may be nothing to pass on yet.
  if (!plain.empty()) Received(plain, now_us);
}

std::string StreamStation::TakeAlert() {
  // StreamClosed leaves alert_ alone, so it can still be fetched after the stream is gone. A newer
  // alert replaces one not yet fetched.
  std::string alert;
  alert.swap(alert_);
  return alert;
}

void StreamStation::StreamClosed(int64_t now_us) {
  // The buffers and the sealing state are cleared before CallAgain, which puts a new greeting into
  // outgoing_ for the next stream.
  outgoing_.clear();
  on_line_.clear();
  clear_.clear();
  private_.reset();
  sealing_ = opening_ = false;
  held_.clear();
  carrier_ = false;
  // Remembered before the flag is cleared: only a stream the other side closed may lead to a
  // second greeting.
  const bool closed_here = close_wanted_;
  close_wanted_ = false;
  if (!closed_here && CallAgain(now_us)) return;
  Line().HangUp(*this, now_us);
  Reset();
}

void StreamStation::Close(int64_t now_us) {
  Line().HangUp(*this, now_us);
  close_wanted_ = true;
}

void StreamStation::CarrierUp(int32_t, int64_t now_us) {
  // Set before forwarding, or Forward would put the bytes back into held_.
  carrier_ = true;
  std::string held;
  held.swap(held_);
  Forward(held, now_us);
}

void StreamStation::DataArrives(uint8_t byte, int64_t at_us) {
  if (close_wanted_) return;
  // A run takes bytes up to 1000 us after its first: with the first at 0, a byte at 1000 joins it
  // and one at 1001 starts the next.
  if (on_line_.empty() || at_us - on_line_.back().first_us > kRunUs) on_line_.push_back(Run{at_us, at_us, ""});
  on_line_.back().due_us = std::max(on_line_.back().due_us, at_us);
  on_line_.back().bytes += static_cast<char>(byte);
}

void StreamStation::Forward(const std::string& bytes, int64_t now_us) {
  if (!carrier_) {
    // The inner min keeps the unsigned subtraction from wrapping. With 65000 bytes held, 536 more
    // fit and the rest are dropped.
    held_ += bytes.substr(0, kHeldBytesMax - std::min(kHeldBytesMax, held_.size()));
    return;
  }
  // The far machine's modem paced them already: they arrive at line speed.
  for (char c : bytes) Line().SendData(*this, static_cast<uint8_t>(c), now_us);
}

// --- The calling machine's end

void RouteStation::RingStarts(int64_t now_us) {
  // The line rings here by its cadence; the rings that count are the far end's.
  if (state_ != State::kIdle) return;
  Line().Log(now_us, Number(), "calling " + address_);
  // The greeting waits in outgoing_ until the tool, seeing WantsStream, has opened a stream.
  Greet(key_ != nullptr ? kPrivateLineVersion : kLineVersion);
  state_ = State::kWantStream;
}

void RouteStation::Greet(int version) {
  version_ = version;
  if (version != kPrivateLineVersion) {
    Send(GreetingStart(version) + Number() + "\n");
    return;
  }
  // Kept in nonce_, since both proofs are later computed over it.
  nonce_ = NewLineNonce();
  Send(GreetingStart(version) + Number() + " " + kNonceWord + " " + nonce_ + "\n");
}

bool RouteStation::CallAgain(int64_t now_us) {
  // An older far end closes a greeting it does not know without a word.
  if (state_ != State::kAwaitAnswer || version_ == kFirstLineVersion || !connected_ || heard_ || !Ringing())
    return false;
  if (key_ != nullptr) {
    // A private line is not given up for a plain one.
    Line().Log(now_us, Number(), "no word from " + address_ + ": an older vornmodem there cannot make the line private");
    return false;
  }
  Line().Log(now_us, Number(), "no word from " + address_ + ": calling again in version 1");
  // This sets version_ to 1, so a second silent close ends the call instead of greeting again.
  // Returning true makes StreamClosed skip the hang-up and Reset.
  Greet(kFirstLineVersion);
  state_ = State::kWantStream;
  // It rings there about a dial time after it has the greeting, if its line is as this one.
  RingByCadence(cadence_, now_us + Line().Config().dial_us);
  return true;
}

void RouteStation::RingByCadence(uint64_t cadence, int64_t at_us) {
  Line().Schedule(at_us, [this, cadence](int64_t now) {
    // Timers are not cancelled. Reset raises cadence_, so one left from an earlier call finds
    // another number and stops; otherwise each ring schedules the next.
    if (cadence != cadence_ || state_ == State::kAnswered || !Ringing()) return;
    Line().FarEndRang(*this, now);
    RingByCadence(cadence, now + Line().Config().ring_on_us + Line().Config().ring_off_us);
  });
}

bool RouteStation::MayBeReply(const std::string& text) const {
  // The words allowed depend on the phase: before opening begins on a private line only NONCE, KEY
  // and REFUSED, afterwards the same replies as in version 2.
  if (version_ == kPrivateLineVersion && !Opening()) {
    for (const char* word : {kNonceWord, kProofWord})
      if (AgreesWith(text, LineStart(version_, word))) return true;
    return AgreesWith(text, ReplyLine(version_, kRefusedWord));
  }
  if (AgreesWith(text, ReplyLine(version_, kAnswerWord))) return true;
  if (version_ == kFirstLineVersion) return false;
  for (const char* word : {kRingWord, kBusyWord, kRefusedWord})
    if (AgreesWith(text, ReplyLine(version_, word))) return true;
  return false;
}

void RouteStation::Received(const std::string& bytes, int64_t now_us) {
  if (WantsClose()) return;
  if (state_ == State::kAnswered) {
    Forward(bytes, now_us);
    return;
  }
  heard_ = true;
  reply_ += bytes;
  for (size_t end; (end = reply_.find('\n')) != std::string::npos;) {
    const std::string line = reply_.substr(0, end + 1);
    reply_.erase(0, end + 1);
    // Worked out anew for each line, because a line taken can move the handshake on. A false
    // return also comes when the answer or the proof has taken the rest of reply_ with it, so the
    // loop must not go on.
    const bool handshake = version_ == kPrivateLineVersion && !Opening();
    if (!(handshake ? TakeHandshakeLine(line, now_us) : TakeReplyLine(line, now_us))) return;
  }
  // An unfinished line is judged too, so a stranger is hung up on without waiting for its line
  // end.
  if (!MayBeReply(reply_)) HangUpOnStranger(now_us);
}

void RouteStation::HangUpOnStranger(int64_t now_us) {
  Line().Log(now_us, Number(), "no answer of ours from " + address_ + ": hung up");
  Close(now_us);
}

bool RouteStation::TakeReplyLine(const std::string& line, int64_t now_us) {
  if (line == ReplyLine(version_, kAnswerWord)) {
    AnsweredThere(reply_, now_us);
    return false;
  }
  // A complete line that passes here equals one of the replies exactly, and ANSWER is already
  // dealt with, so after RING only BUSY and REFUSED remain.
  if (version_ == kFirstLineVersion || !MayBeReply(line)) {
    HangUpOnStranger(now_us);
    return false;
  }
  if (line == ReplyLine(version_, kRingWord)) {
    Line().FarEndRang(*this, now_us);
    return true;
  }
  if (line == ReplyLine(version_, kBusyWord)) Line().Log(now_us, Number(), "busy at " + address_);
  else RefusedThere(now_us);
  Close(now_us);
  return false;
}

void RouteStation::RefusedThere(int64_t now_us) {
  // This does not close the stream; both callers do so afterwards.
  Line().Log(now_us, Number(), "refused by " + address_ + " for its key");
  Alert("the call to " + Number() + " was refused there for its key: is the --secret the same on both machines?");
  Line().Refuse(*this, now_us);
}

bool RouteStation::TakeHandshakeLine(const std::string& line, int64_t now_us) {
  const std::string nonce = HexAfter(line, kNonceWord), proof = HexAfter(line, kProofWord);
  // private_ marks the step reached: a second nonce, or a proof before the nonce, matches neither
  // branch and ends as a stranger's line. key_ is set here, since version 3 is greeted only with a
  // key.
  if (private_ == nullptr && IsLineNonce(nonce)) {
    private_ = std::make_unique<PrivateLine>(key_->Secret(), Number(), nonce_, nonce, PrivateLine::Role::kCaller);
    ProveAndSeal(version_);
    return true;
  }
  if (private_ != nullptr && !proof.empty()) {
    if (!private_->ProvesTheOtherSide(proof)) {
      Line().Log(now_us, Number(), address_ + " does not prove the secret: hung up");
      Alert("the far end of the call to " + Number() + " does not know the --secret: hung up");
      Close(now_us);
      return false;
    }
    // The sealed rest is moved out of reply_ first, because StartOpening calls Received again,
    // which adds the opened text to reply_.
    std::string rest;
    rest.swap(reply_);
    StartOpening(rest, now_us);
    return false;
  }
  if (line != ReplyLine(version_, kRefusedWord)) {
    HangUpOnStranger(now_us);
    return false;
  }
  RefusedThere(now_us);
  Close(now_us);
  return false;
}

void RouteStation::AnsweredThere(const std::string& rest, int64_t now_us) {
  state_ = State::kAnswered;
  // A copy is needed: TakeReplyLine passes reply_ itself as rest, and the next line clears it.
  const std::string bytes = rest;
  reply_.clear();
  if (!Line().Answer(*this, now_us)) {
    Close(now_us);  // the caller here gave up meanwhile
    return;
  }
  Forward(bytes, now_us);
}

void RouteStation::Reset() {
  state_ = State::kIdle;
  version_ = kLineVersion;
  connected_ = false;
  heard_ = false;
  // Makes ring timers still pending for this call stale.
  ++cadence_;
  reply_.clear();
  nonce_.clear();
}

// --- The answering machine's end

void IncomingStation::StreamAccepted(int64_t now_us) {
  state_ = State::kGreeting;
  accepted_us_ = now_us;
  // If stream 1 comes at 0 s and stream 2 at 4 s, the timer at 10 s carries the old id and does
  // nothing; stream 2 has until 14 s. The time covers the proof as well as the greeting.
  const uint64_t id = ++stream_id_;
  Line().Schedule(now_us + kGreetingTimeoutUs, [this, id](int64_t now) {
    if (id == stream_id_) DropUngreeted(now);
  });
}

void IncomingStation::DropUngreeted(int64_t now_us) {
  if (!AwaitingGreeting()) return;
  Line().Log(now_us, Number(), "no greeting: dropped");
  Close(now_us);
}

void IncomingStation::Received(const std::string& bytes, int64_t now_us) {
  if (WantsClose()) return;
  if (state_ == State::kCalling || state_ == State::kAnswered) {
    Forward(bytes, now_us);
    return;
  }
  greeting_ += bytes;
  if (state_ == State::kProving) {
    TakeProof(now_us);
    return;
  }
  std::string number, proof;
  size_t length = 0;
  switch (ReadGreeting(greeting_, &number, &length, &proof, &version_)) {
    case Greeting::kIncomplete:
      return;
    case Greeting::kRefused:
      Line().Log(now_us, Number(), "not a call: dropped");
      Close(now_us);
      return;
    case Greeting::kCall:
      break;
  }
  // What remains belongs to the next step: the proof line on a private line, otherwise the call's
  // first bytes.
  greeting_.erase(0, length);
  if (version_ == kPrivateLineVersion && key_ == nullptr)
    Refuse(number, "a private line asked for, and no --secret here: dropped", now_us);
  else if (version_ == kPrivateLineVersion)
    AskProof(number, proof, now_us);
  else if (key_ != nullptr)
    Refuse(number, "a call of the old form, not private: dropped (is its vornmodem older, or without --secret?)",
           now_us);
  else
    Ring(number, now_us);
}

void IncomingStation::Refuse(const std::string& number, const std::string& why, int64_t now_us) {
  Line().Log(now_us, Number(), why);
  Alert("a call for " + number + " was refused: " + why);
  // Said before closing, as TakeOutgoing still delivers it. Sealing has not begun at any refusal,
  // so the word goes in the clear.
  Reply(kRefusedWord);
  Close(now_us);
}

void IncomingStation::AskProof(const std::string& number, const std::string& caller_nonce, int64_t now_us) {
  const std::string nonce = NewLineNonce();
  // Both ends must build this from the same number and nonces, with opposite roles, for the proofs
  // to match.
  private_ =
      std::make_unique<PrivateLine>(key_->Secret(), number, caller_nonce, nonce, PrivateLine::Role::kAnswerer);
  number_ = number;
  state_ = State::kProving;
  Send(HexLine(version_, kNonceWord, nonce));
  if (!greeting_.empty()) TakeProof(now_us);
}

void IncomingStation::TakeProof(int64_t now_us) {
  const size_t end = greeting_.find('\n');
  if (end == std::string::npos) {
    if (greeting_.size() >= kGreetingMax) Refuse(number_, "not a call: dropped", now_us);
    return;
  }
  const std::string proof = HexAfter(greeting_.substr(0, end + 1), kProofWord);
  if (!private_->ProvesTheOtherSide(proof)) {
    Refuse(number_, "wrong key: dropped", now_us);
    return;
  }
  // This side proves itself only after the caller has, so a caller with a wrong key gets no proof
  // back.
  ProveAndSeal(version_);
  // The rest is still sealed, so it is taken out of greeting_ before Ring, which would forward it
  // as call bytes. Ring comes before StartOpening so that the opened bytes find the state kCalling
  // and not kProving.
  const std::string rest = greeting_.substr(end + 1);
  greeting_.clear();
  Ring(number_, now_us);
  StartOpening(rest, now_us);
}

void IncomingStation::Ring(const std::string& number, int64_t now_us) {
  // Set before dialling, because FarEndRings passes rings on only in this state.
  state_ = State::kCalling;
  std::string held;  // call bytes that came with the greeting
  held.swap(greeting_);
  Line().Dial(*this, number, 0, now_us);
  Forward(held, now_us);
}

void IncomingStation::Reply(const char* word) {
  // Wrapping the word in std::string compares its letters, not the pointers. A version 1 caller
  // learns of a busy number only by the stream closing.
  if (version_ != kFirstLineVersion || word == std::string(kAnswerWord)) Send(ReplyLine(version_, word));
}

void IncomingStation::DialFailed(DialFailure, int64_t now_us) {
  Reply(kBusyWord);
  Close(now_us);
}

void IncomingStation::FarEndRings(int64_t) {
  if (state_ == State::kCalling) Reply(kRingWord);
}

void IncomingStation::Answered(int64_t) {
  state_ = State::kAnswered;
  // The word enters outgoing_ at once, while call bytes wait in on_line_ until due, so it goes out
  // ahead of them.
  Reply(kAnswerWord);
}

void IncomingStation::Reset() {
  // stream_id_ is not reset, or an old greeting timer could match a later stream.
  state_ = State::kIdle;
  version_ = kLineVersion;
  greeting_.clear();
  number_.clear();
}

}  // namespace vorn
