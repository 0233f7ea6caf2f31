#include "modem/tcpline.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vorn {

namespace {

bool IsDialDigit(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Whether text could still become want, or already starts with it.
bool AgreesWith(const std::string& text, const std::string& want) {
  size_t n = std::min(text.size(), want.size());
  return text.compare(0, n, want, 0, n) == 0;
}

}  // namespace

std::string ReplyLine(int version, const std::string& word) {
  return "VORNLINE " + std::to_string(version) + " " + word + "\n";
}

Greeting ReadGreeting(const std::string& bytes, std::string* number, size_t* length, std::string* proof,
                      int* version) {
  int spoken = 0;
  for (int v : {kLineVersion, kFirstLineVersion})
    if (AgreesWith(bytes, GreetingStart(v))) spoken = v;
  if (spoken == 0) return Greeting::kRefused;
  const std::string start = GreetingStart(spoken);
  size_t end = bytes.find('\n');
  if (end == std::string::npos) return bytes.size() < kGreetingMax ? Greeting::kIncomplete : Greeting::kRefused;
  if (end + 1 > kGreetingMax || end < start.size()) return Greeting::kRefused;
  std::string line = bytes.substr(start.size(), end - start.size());
  const size_t key_at = line.find(kKeyWord);
  std::string digits = line.substr(0, key_at);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDialDigit)) return Greeting::kRefused;
  *number = digits;
  *length = end + 1;
  if (proof != nullptr) *proof = key_at == std::string::npos ? "" : line.substr(key_at);
  if (version != nullptr) *version = spoken;
  return Greeting::kCall;
}

// --- Either end

std::string StreamStation::TakeOutgoing() {
  std::string out;
  out.swap(outgoing_);
  return out;
}

std::string StreamStation::TakeAlert() {
  std::string alert;
  alert.swap(alert_);
  return alert;
}

void StreamStation::StreamClosed(int64_t now_us) {
  outgoing_.clear();
  held_.clear();
  carrier_ = false;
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
  carrier_ = true;
  std::string held;
  held.swap(held_);
  Forward(held, now_us);
}

void StreamStation::DataArrives(uint8_t byte, int64_t) {
  if (!close_wanted_) outgoing_ += static_cast<char>(byte);
}

void StreamStation::Forward(const std::string& bytes, int64_t now_us) {
  if (!carrier_) {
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
  Greet(kLineVersion);
  state_ = State::kWantStream;
}

void RouteStation::Greet(int version) {
  version_ = version;
  Send(GreetingStart(version) + Number() + (key_ != nullptr ? key_->Proof(version, Number()) : "") + "\n");
}

bool RouteStation::CallAgain(int64_t now_us) {
  // An older far end closes a greeting it does not know without a word.
  if (state_ != State::kAwaitAnswer || version_ == kFirstLineVersion || !connected_ || heard_ || !Ringing())
    return false;
  Line().Log(now_us, Number(), "no word from " + address_ + ": calling again in version 1");
  Greet(kFirstLineVersion);
  state_ = State::kWantStream;
  // It rings there about a dial time after it has the greeting, if its line is as this one.
  RingByCadence(cadence_, now_us + Line().Config().dial_us);
  return true;
}

void RouteStation::RingByCadence(uint64_t cadence, int64_t at_us) {
  Line().Schedule(at_us, [this, cadence](int64_t now) {
    if (cadence != cadence_ || state_ == State::kAnswered || !Ringing()) return;
    Line().FarEndRang(*this, now);
    RingByCadence(cadence, now + Line().Config().ring_on_us + Line().Config().ring_off_us);
  });
}

bool RouteStation::MayBeReply(const std::string& text) const {
  if (AgreesWith(text, ReplyLine(version_, kAnswerWord))) return true;
  if (version_ == kFirstLineVersion) return false;
  for (const char* word : {kRingWord, kBusyWord, kRefusedWord})
    if (AgreesWith(text, ReplyLine(version_, word))) return true;
  return false;
}

void RouteStation::StreamReceived(const std::string& bytes, int64_t now_us) {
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
    if (!TakeReplyLine(line, now_us)) return;
  }
  if (MayBeReply(reply_)) return;
  Line().Log(now_us, Number(), "no answer of ours from " + address_ + ": hung up");
  Close(now_us);
}

bool RouteStation::TakeReplyLine(const std::string& line, int64_t now_us) {
  if (line == ReplyLine(version_, kAnswerWord)) {
    AnsweredThere(reply_, now_us);
    return false;
  }
  if (version_ == kFirstLineVersion || !MayBeReply(line)) {
    Line().Log(now_us, Number(), "no answer of ours from " + address_ + ": hung up");
  } else if (line == ReplyLine(version_, kRingWord)) {
    Line().FarEndRang(*this, now_us);
    return true;
  } else if (line == ReplyLine(version_, kBusyWord)) {
    Line().Log(now_us, Number(), "busy at " + address_);
  } else {
    Line().Log(now_us, Number(), "refused by " + address_ + " for its key");
    Alert("the call to " + Number() + " was refused there for its key: is the --secret the same on both machines?");
    Line().Refuse(*this, now_us);
  }
  Close(now_us);
  return false;
}

void RouteStation::AnsweredThere(const std::string& rest, int64_t now_us) {
  state_ = State::kAnswered;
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
  ++cadence_;
  reply_.clear();
}

// --- The answering machine's end

void IncomingStation::StreamAccepted(int64_t now_us) {
  state_ = State::kGreeting;
  accepted_us_ = now_us;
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

void IncomingStation::StreamReceived(const std::string& bytes, int64_t now_us) {
  if (WantsClose()) return;
  if (state_ != State::kGreeting) {
    Forward(bytes, now_us);
    return;
  }
  greeting_ += bytes;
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
  // Without a secret of our own, a caller's proof is not asked for.
  if (key_ != nullptr) {
    const KeyCheck check = key_->Verify(version_, number, proof);
    if (check != KeyCheck::kOk) {
      Line().Log(now_us, Number(), KeyCheckNote(check));
      Alert("a call for " + number + " was refused: " + KeyCheckNote(check));
      Reply(kRefusedWord);
      Close(now_us);
      return;
    }
  }
  state_ = State::kCalling;
  std::string rest = greeting_.substr(length);
  greeting_.clear();
  Line().Dial(*this, number, 0, now_us);
  Forward(rest, now_us);
}

void IncomingStation::Reply(const char* word) {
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
  Reply(kAnswerWord);
}

void IncomingStation::Reset() {
  state_ = State::kIdle;
  version_ = kLineVersion;
  greeting_.clear();
}

}  // namespace vorn
