/*
 * Carries a phone call over a byte stream without touching the stream itself. RouteStation turns a
 * ring into a greeting and waits for the answer line; IncomingStation reads that greeting, dials
 * the number and sends the answer line back. After that both pass bytes through the shared base,
 * which buffers what goes out and holds what comes in before the carrier. Closing takes two steps:
 * Close hangs up and asks, and StreamClosed, called once the stream is gone, makes the station
 * free again.
 */
#include "modem/tcpline.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

bool IsDialDigit(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Whether text could still become want, or already starts with it.
bool AgreesWith(const std::string& text, const std::string& want) {
  size_t n = std::min(text.size(), want.size());
  return text.compare(0, n, want, 0, n) == 0;
}

}  // namespace

// Called again with the whole buffer each time bytes arrive, so it keeps no state; the outputs are
// written only on kCall.
Greeting ReadGreeting(const std::string& bytes, std::string* number, size_t* length, std::string* proof) {
  const std::string start = kGreetingStart;
  if (!AgreesWith(bytes, start)) return Greeting::kRefused;
  size_t end = bytes.find('\n');
  // With no line end yet, 191 bytes may still become a greeting of 192; at 192 bytes the line end
  // would come too late.
  if (end == std::string::npos) return bytes.size() < kGreetingMax ? Greeting::kIncomplete : Greeting::kRefused;
  if (end + 1 > kGreetingMax || end < start.size()) return Greeting::kRefused;
  std::string line = bytes.substr(start.size(), end - start.size());
  // Without the key word this is npos, and the substr below takes the whole line as digits.
  const size_t key_at = line.find(kKeyWord);
  std::string digits = line.substr(0, key_at);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDialDigit)) return Greeting::kRefused;
  *number = digits;
  *length = end + 1;
  if (proof != nullptr) *proof = key_at == std::string::npos ? "" : line.substr(key_at);
  return Greeting::kCall;
}

// --- Either end

std::string StreamStation::TakeOutgoing() {
  std::string out;
  out.swap(outgoing_);
  return out;
}

// Hangs up first and clears afterwards, so nothing the hang-up sets off is left over for the next
// call.
void StreamStation::StreamClosed(int64_t now_us) {
  Line().HangUp(*this, now_us);
  outgoing_.clear();
  held_.clear();
  carrier_ = false;
  close_wanted_ = false;
  Reset();
}

void StreamStation::Close(int64_t now_us) {
  Line().HangUp(*this, now_us);
  close_wanted_ = true;
}

void StreamStation::CarrierUp(int32_t, int64_t now_us) {
  // Must be set before Forward, which would otherwise put the bytes straight back into held_.
  carrier_ = true;
  std::string held;
  held.swap(held_);
  Forward(held, now_us);
}

void StreamStation::DataArrives(uint8_t byte, int64_t) {
  // Once closing, no more line bytes are added, so the buffer can run empty and the stream can
  // close.
  if (!close_wanted_) outgoing_ += static_cast<char>(byte);
}

void StreamStation::Forward(const std::string& bytes, int64_t now_us) {
  if (!carrier_) {
    // Bytes beyond the limit are dropped: with 65530 held and 10 arriving, the first 6 are kept.
    held_ += bytes.substr(0, kHeldBytesMax - std::min(kHeldBytesMax, held_.size()));
    return;
  }
  // The far machine's modem paced them already: they arrive at line speed.
  for (char c : bytes) Line().SendData(*this, static_cast<uint8_t>(c), now_us);
}

// --- The calling machine's end

void RouteStation::RingStarts(int64_t now_us) {
  if (state_ != State::kIdle) return;
  Line().Log(now_us, Number(), "calling " + address_);
  // Queued before a stream exists; it waits in the outgoing buffer until one is connected.
  Send(kGreetingStart + Number() + (key_ != nullptr ? key_->Proof(Number()) : "") + "\n");
  state_ = State::kWantStream;
}

void RouteStation::StreamReceived(const std::string& bytes, int64_t now_us) {
  if (WantsClose()) return;
  if (state_ == State::kAnswered) {
    Forward(bytes, now_us);
    return;
  }
  reply_ += bytes;
  const std::string answer = kAnswerLine;
  if (!AgreesWith(reply_, answer)) {
    Line().Log(now_us, Number(), "refused by " + address_);
    Close(now_us);
    return;
  }
  // A correct beginning, such as "VORNLINE 1", waits for the rest.
  if (reply_.size() < answer.size()) return;
  state_ = State::kAnswered;
  // One read may bring the 18 bytes of the answer line and call data behind it: of 25 bytes, the
  // last 7 are forwarded.
  std::string rest = reply_.substr(answer.size());
  reply_.clear();
  if (!Line().Answer(*this, now_us)) {
    Close(now_us);  // the caller here gave up meanwhile
    return;
  }
  Forward(rest, now_us);
}

void RouteStation::Reset() {
  state_ = State::kIdle;
  reply_.clear();
}

// --- The answering machine's end

void IncomingStation::StreamAccepted(int64_t now_us) {
  state_ = State::kGreeting;
  accepted_us_ = now_us;
  // A queued timer stays queued when its stream ends: the timer of stream 1 finds stream_id_ at 2
  // and leaves the new stream alone.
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
  switch (ReadGreeting(greeting_, &number, &length, &proof)) {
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
    const KeyCheck check = key_->Verify(number, proof);
    if (check != KeyCheck::kOk) {
      Line().Log(now_us, Number(), KeyCheckNote(check));
      Close(now_us);
      return;
    }
  }
  // Changed before Dial, so a result reported from within that call is not overwritten.
  state_ = State::kCalling;
  std::string rest = greeting_.substr(length);
  greeting_.clear();
  Line().Dial(*this, number, 0, now_us);
  // Data sent right behind the greeting is held until the carrier is up.
  Forward(rest, now_us);
}

void IncomingStation::DialFailed(DialFailure, int64_t now_us) { Close(now_us); }

void IncomingStation::Answered(int64_t) {
  state_ = State::kAnswered;
  Send(kAnswerLine);
}

void IncomingStation::Reset() {
  state_ = State::kIdle;
  greeting_.clear();
}

}  // namespace vorn
