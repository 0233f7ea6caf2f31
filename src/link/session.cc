#include "link/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "link/codec.h"
#include "link/fec.h"
#include "platform/host.h"

namespace vorn {

namespace {

// Frames outside the reliable channels.
constexpr char kFrameHello = 'H';
constexpr char kFrameBye = 'Y';
constexpr uint8_t kHelloSeenYou = 1;
constexpr uint8_t kHelloXonXoff = 2;

// The version that spends fewer bytes around the data: compact
// acknowledgements, BLOCK DATA, mapped frames and compounds.
constexpr int kLeanVersion = 3;
// The version that sends parity with its frames on a line that damages them.
constexpr int kFecVersion = 4;
// The version whose greeting carries the session's number, and whose frames bear it.
constexpr int kNumberedVersion = 5;

constexpr int64_t kHelloEveryUs = 1000000;
// What a session cut off without a reason of its own is said to be.
constexpr char kCutOff[] = "cut off";
constexpr int64_t kByeEveryUs = 500000;
// The goodbye that ends a side goes this many times: the far side, done too,
// would otherwise wait its whole linger for it when one copy is lost.
constexpr int kLastByes = 3;
// A flow-control stop that no XON ends is taken as noise after this long.
constexpr int64_t kXoffLimitUs = 1000000;
// The smallest data block: on a very noisy line only small frames get through.
constexpr int kMinBlock = 32;
// The first blocks; each doubles once its size has been acknowledged clean.
constexpr int kStartBlock = 128;
constexpr double kBlocksInWindow = 2;
// Data goes out when the pace lets it within this long, or when the line clock
// says the line is free within it.
constexpr int64_t kPaceLeadUs = 50000;
// What the line may hold of ours, by the line clock, whatever the pace.
constexpr int64_t kMostQueuedUs = 500000;
// Pace while starting, and the cycle after: probe a little above the rate, then drain.
constexpr double kStartGain = 2.0;
constexpr double kCycleGains[] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr int64_t kMinRoundUs = 200000;
constexpr int64_t kStartRoundUs = 2500000;
// Starting ends after this many rounds in which the rate grew less than a
// quarter though the pace held data back.
constexpr int kFlatRoundsToSettle = 3;
// Flag, type, sequence number, message type and CRC around each block.
constexpr double kBlockOverhead = 9;
// The message type before the bytes of a block.
constexpr size_t kBlockMessageHeader = 1;
// The error rate is judged over about this many recent bytes.
constexpr double kErrorMemoryBytes = 64 * 1024;
// A frame written when the line has been idle this long starts with a flag of its own.
constexpr int64_t kFlagAfterIdleUs = 50000;
}  // namespace

LinkSession::LinkSession(const SessionSettings& settings, std::vector<SendFile> files, int64_t now_us,
                         SessionObserver* observer)
    : settings_(settings),
      exchange_(settings, settings.protocol_version >= kLeanVersion, std::move(files), observer),
      codec_(settings.xon_xoff),
      sender_(static_cast<uint32_t>(settings.window)),
      last_heard_us_(now_us),
      last_frame_heard_us_(now_us),
      recent_errors_(0),
      recent_bytes_(0) {
  grown_block_ = kStartBlock;
  // Not 0: a frame that bears no number is not ours.
  while (own_number_ == 0) own_number_ = static_cast<uint32_t>(TheFiles().Unpredictable());
  codec_.Deframer().SetEchoKey(own_number_);
}

LinkSession::~LinkSession() {
  if (!Finished()) Abort("the session was left unfinished");
}

std::string LinkSession::Frame(const std::string& body, int64_t now_us) {
  // Noise falls only into an idle line: while our bytes are still crossing,
  // or crossed just now, the flag that ended the last frame is next to this one.
  // Parity goes when the far side says the line damages bytes, as much as pays for itself.
  const int parity = ParityFor(body.size() + kFrameCrcBytes);
  // A greeting bears no number: a far side that has not read ours could not check it.
  const uint32_t key = body[0] == kFrameHello ? 0 : FrameKey();
  std::string out = codec_.Encode(body, now_us - line_busy_until_us_ > kFlagAfterIdleUs, parity, key);
  const auto n = static_cast<int64_t>(out.size());
  exchange_.SendingFigures()->line_bytes += n;
  sender_.CountLineBytes(n, now_us);
  // Before the rate is measured the line clock is a guess on the slow side:
  // the line then counts as busy only up to the last write.
  line_busy_until_us_ = sender_.RateMeasured() ? sender_.LineFree(now_us) : now_us;
  return out;
}

std::string LinkSession::DataFrame(const std::vector<std::string>& bodies, int64_t now_us) {
  // The pace never runs ahead of the line clock: what it ran up at a rate
  // taken lower would keep it from ever going faster than the clock.
  pace_free_us_ = std::min(pace_free_us_, sender_.LineFree(now_us));
  std::string out;
  // Version 3: a block goes without its message type, and mapped when full of bytes that need escaping.
  for (const std::string& b : bodies)
    out += Frame(codec_.DataBody(b, Version() >= kLeanVersion), now_us);
  const auto n = static_cast<int64_t>(out.size());
  sender_.Written(n, sender_.LineFree(now_us));
  // Until the line's rate has been measured only the window holds data back.
  // The pace is the data's own: at a rate measured too low, answers counted
  // in it would starve the data that could show the rate is higher.
  if (!sender_.RateMeasured()) {
    pace_free_us_ = now_us;
    return out;
  }
  const double rate = sender_.LineRate();
  pace_free_us_ = std::max(pace_free_us_, now_us) +
                  static_cast<int64_t>(static_cast<double>(n) * 1e6 / (rate * PaceGain(now_us)));
  return out;
}

int64_t LinkSession::PaceFreeAt(int64_t now_us, bool fresh) const {
  if (!sender_.RateMeasured()) return now_us;
  const int64_t line_free = sender_.LineFree(now_us);
  // The line is never left idle for the pace. New data also never gives it
  // more than a little to hold, as an answer to the far side waits behind all
  // of it; the clock is trusted for that only while an acknowledgement to
  // come can set it right (at a rate measured too low it would hold the rate
  // there), and a message sent again is never held by it.
  const int64_t paced = std::min(line_free, pace_free_us_) - kPaceLeadUs;
  if (!fresh || sender_.AllAcked() || !sender_.Answering(now_us)) return paced;
  // While starting, the rate is a floor the pace runs twice over: so may the queue.
  const auto most_queued = static_cast<int64_t>(kMostQueuedUs * (starting_ ? kStartGain : 1.0));
  const int64_t held = std::min(line_free, std::max(pace_free_us_, line_free - most_queued)) - kPaceLeadUs;
  // Once the acknowledgements stop, the pace alone holds it.
  return std::min(held, std::max(sender_.AnsweringUntil(), paced));
}

bool LinkSession::PaceAllows(int64_t now_us, bool fresh) const { return PaceFreeAt(now_us, fresh) <= now_us; }

double LinkSession::PaceGain(int64_t now_us) {
  const double rate = sender_.LineRate();
  if (now_us >= round_end_us_) {
    // Starting, a round is as long as the far side takes to measure the rate.
    round_end_us_ = now_us + std::max(starting_ ? kStartRoundUs : kMinRoundUs, sender_.SmoothedRtt());
    const bool held = round_pace_held_;
    round_pace_held_ = false;
    if (starting_) {
      // A rate taken lower since (the far side's first report) leaves nothing to compare with.
      if (rate >= 1.25 * round_best_rate_ || rate < round_best_rate_) {
        round_best_rate_ = rate;
        flat_rounds_ = 0;
      } else if (held && ++flat_rounds_ >= kFlatRoundsToSettle) {
        starting_ = false;
      }
    } else {
      cycle_phase_ = (cycle_phase_ + 1) % static_cast<int>(std::size(kCycleGains));
    }
  }
  return starting_ ? kStartGain : kCycleGains[cycle_phase_];
}

std::string LinkSession::HelloBody() const {
  std::string body(1, kFrameHello);
  body.push_back(static_cast<char>(settings_.protocol_version));
  uint8_t flags = (peer_hello_seen_ ? kHelloSeenYou : 0) | (settings_.xon_xoff ? kHelloXonXoff : 0);
  body.push_back(static_cast<char>(flags));
  PutU16(&body, static_cast<uint32_t>(settings_.max_block));
  // A side of an older version reads no further.
  if (settings_.protocol_version >= kNumberedVersion) PutU32(&body, own_number_);
  return body;
}

uint32_t LinkSession::FrameKey() const {
  return Version() >= kNumberedVersion && peer_number_ != 0 && peer_saw_mine_ ? own_number_ : 0;
}

double LinkSession::SendingNoise() const {
  // Until the far side has said what it sees, the line is taken to damage our
  // bytes as it damages its own: a guess that costs only parity, where none
  // would lose the frames that would bring the answer.
  return sender_.PeerNoiseKnown() ? sender_.PeerNoise() : receiver_.Noise();
}

int LinkSession::ParityFor(size_t protected_bytes) const {
  return Version() >= kFecVersion ? FecParityFor(protected_bytes, SendingNoise()) : 0;
}

double LinkSession::BlockOverhead() const {
  // With parity, a block of up to a codeword carries a codeword's parity and the FEC header whatever its size.
  const int parity = ParityFor(kFecCodeword);
  return kBlockOverhead + (parity > 0 ? static_cast<double>(kFecHeader + parity) : 0);
}

int LinkSession::BlockSize() const {
  const int largest = peer_max_block_ > 0 ? std::min(settings_.max_block, peer_max_block_)
                                          : settings_.max_block;
  // The block that moves most per byte sent when a block of b is damaged with
  // probability about b times the error rate per byte: b = sqrt(overhead / rate).
  double best = largest;
  if (recent_errors_ > 0) best = std::sqrt(BlockOverhead() * recent_bytes_ / recent_errors_);
  // A few blocks fit in the window, so the stream flows and the far side answers
  // two at once; and a block crosses in at most kMaxFrameLineUs, as the far
  // side waits that long at most for an answer behind one.
  best = std::min({best, static_cast<double>(grown_block_), sender_.LineRate() * kMaxFrameLineUs / 1e6,
                   static_cast<double>(sender_.WindowBytes()) / kBlocksInWindow});
  return std::clamp(static_cast<int>(best), std::min(kMinBlock, largest), largest);
}

int LinkSession::Version() const {
  return peer_version_ > 0 ? std::min(peer_version_, settings_.protocol_version) : 0;
}

// --- Receiving

void LinkSession::Receive(const uint8_t* data, size_t size, int64_t now_us) {
  if (Finished()) return;
  DirectionProgress* receiving = exchange_.ReceivingFigures();
  receiving->line_bytes += static_cast<int64_t>(size);
  receiver_.CountLineBytes(static_cast<int64_t>(size), now_us);
  std::vector<std::string> frames;
  codec_.Feed(data, size, &frames);
  FrameDecoder& decoder = codec_.Deframer();
  receiving->errors = decoder.BadFrames() + decoder.RepairedFrames();
  receiver_.NoiseSoFar(decoder.FrameBytes(), decoder.DamagedBytes());
  if (decoder.EchoFrames() > 0) {
    // What comes is what we wrote: nothing crosses, and nothing of it is the
    // far side's. As with the carrier, no failure when all had been
    // acknowledged both ways and only the goodbyes were crossing.
    CarrierLost(kLineEchoes);
    return;
  }
  // The modem's words stand where they came among the frames: what came
  // before them still counts (an acknowledgement, a goodbye), what came after
  // shows whether the line is still the call's.
  std::string words;
  bool sure = false;
  size_t words_at = 0;
  const bool said = decoder.TakeModemWords(&words, &sure, &words_at);
  if (uint8_t flow = decoder.TakeFlowControl()) paused_until_us_ = flow == kXoff ? now_us + kXoffLimitUs : 0;
  // A stop that noise made inside a frame is no stop.
  if (decoder.TakeFlowNoise()) paused_until_us_ = 0;
  if (IsDataFrameType(decoder.ArrivingType())) sender_.PeerFrameArriving(now_us);
  for (size_t i = 0; i <= frames.size(); ++i) {
    if (said && i == std::min(words_at, frames.size())) OnModemWords(words, sure, now_us);
    if (Finished() || i == frames.size()) return;
    OnFrame(frames[i], now_us);
  }
}

void LinkSession::OnModemWords(const std::string& words, bool sure, int64_t now_us) {
  if (sure) {
    ModemSaid(words);
  } else if (modem_words_at_us_ < 0) {
    modem_words_ = words;
    modem_words_at_us_ = now_us;
  }
}

void LinkSession::ModemSaid(const std::string& words) {
  // The modem has left the call, or is back in command mode answering what
  // we write: nothing more crosses, whatever is written.
  if (words == "NO CARRIER") CarrierLost("carrier lost (the modem said NO CARRIER)");
  else CarrierLost("the modem is back in command mode (it answered " + words + "): the far side is gone");
}

void LinkSession::OnFrame(const std::string& body, int64_t now_us) {
  last_frame_heard_us_ = now_us;
  // A good frame of the far side's after the modem's words: they were data.
  modem_words_at_us_ = -1;
  sender_.PeerHeard(now_us);
  switch (body[0]) {
    case kFrameHello:
      if (!peer_hello_seen_) last_heard_us_ = now_us;
      OnHello(body);
      return;
    case kFrameBye:
      last_heard_us_ = now_us;
      peer_done_ = true;
      peer_saw_mine_ = true;
      return;
    case kFrameAck:
    case kFrameCompactAck:
      peer_saw_mine_ = true;
      if (sender_.OnAck(body, now_us)) last_heard_us_ = now_us;
      CountDamage();
      TakeAcknowledged();
      return;
    case kFramePiece:
    case kFrameData: {
      peer_saw_mine_ = true;
      // The far side's line is busy: an answer to us may be waiting behind it.
      sender_.PeerFrameArrived(static_cast<int64_t>(body.size()), now_us);
      std::vector<std::string> messages;
      const bool fresh = body[0] == kFrameData ? receiver_.OnData(body, now_us, &messages)
                                               : receiver_.OnPiece(body, now_us, &messages);
      if (fresh) last_heard_us_ = now_us;
      OnMessages(messages);
      return;
    }
    default:
      // A frame of a later version (not ours to read), or data whose fold or map is broken.
      ++unknown_frames_;
      return;
  }
}

void LinkSession::OnHello(const std::string& body) {
  FieldReader r(body, 1);
  const int version = r.U8();
  const uint8_t flags = r.U8();
  const int max_block = static_cast<int>(r.U16());
  if (!r.Ok() || version < 1) return;
  // From version 5 on the greeting carries the side's number: ours is our own come back.
  const uint32_t number = version >= kNumberedVersion ? r.U32() : 0;
  if (r.Ok() && number == own_number_) {
    CarrierLost(kLineEchoes);
    return;
  }
  if (r.Ok() && number != 0 && peer_number_ == 0) {
    peer_number_ = number;
    codec_.Deframer().AcceptKey(number);
  }
  // A greeting that says ours has not come is answered, however often: the
  // far side may have our acknowledgements and still lack our greeting.
  if (!peer_hello_seen_ || (flags & kHelloSeenYou) == 0) hello_reply_due_ = true;
  peer_hello_seen_ = true;
  peer_version_ = version;
  codec_.PeerEscaping((flags & kHelloXonXoff) != 0);
  peer_max_block_ = std::max(max_block, kMinBlock);
  if (flags & kHelloSeenYou) peer_saw_mine_ = true;
  if (phase_ == Phase::kHello) {
    phase_ = Phase::kRunning;
    exchange_.QueueOffers();
  }
}

void LinkSession::OnMessages(const std::vector<std::string>& messages) {
  for (const std::string& m : messages) {
    exchange_.OnMessage(m);
    if (!exchange_.Fatal().empty()) {
      End(exchange_.Fatal());
      return;
    }
  }
}

// --- Producing and time

std::string LinkSession::Produce(int64_t now_us) {
  if (Finished() || now_us < paused_until_us_) return "";
  const bool hello_needed = phase_ == Phase::kHello || !peer_saw_mine_;
  if (hello_reply_due_ || (hello_needed && (last_hello_us_ < 0 || now_us - last_hello_us_ >= kHelloEveryUs))) {
    hello_reply_due_ = false;
    last_hello_us_ = now_us;
    return Frame(HelloBody(), now_us);
  }
  if (AckDue(now_us))
    return Frame(Version() >= kLeanVersion ? receiver_.MakeCompactAck(Version() >= kFecVersion) : receiver_.MakeAck(Version() >= 2), now_us);
  if (phase_ == Phase::kHello) return "";
  // Data waits while the line is busy with what was written before: an
  // answer to the far side then never queues behind seconds of data.
  const bool more = MoreMayGo();
  if (!PaceAllows(now_us, false)) {
    if (more) round_pace_held_ = true;
    return Goodbye(now_us);
  }
  exchange_.SendingFigures()->block = BlockSize();
  std::vector<std::string> bodies;
  // A block's message is its type and the block: only a longer one is split.
  const size_t pieces = Version() >= 2 ? static_cast<size_t>(BlockSize()) + kBlockMessageHeader : 0;
  if (sender_.TakeRetransmit(now_us, pieces, &bodies)) return Retransmission(bodies, now_us);
  const bool fresh_allowed = PaceAllows(now_us, true);
  if (more && !fresh_allowed) round_pace_held_ = true;
  // Nothing new can go but what the pace holds back for a moment.
  bool stalled = !more;
  if (sender_.WindowOpen() && fresh_allowed) {
    std::string msg;
    int tag = -1;
    const size_t compound_most = Version() >= kLeanVersion ? kMaxMessage : 0;
    if (exchange_.NextMessage(BlockSize(), compound_most, &msg, &tag)) {
      recent_bytes_ += static_cast<double>(msg.size());
      if (recent_bytes_ > 2 * kErrorMemoryBytes) {
        recent_bytes_ /= 2;
        recent_errors_ /= 2;
      }
      return DataFrame({sender_.Send(msg, now_us, tag, exchange_.BlockBytes())}, now_us);
    }
    stalled = true;
  }
  std::string body;
  if (stalled && sender_.TakeTailProbe(now_us, &body)) return Retransmission({body}, now_us);
  if (phase_ == Phase::kRunning && AllDone()) phase_ = Phase::kClosing;
  return Goodbye(now_us);
}

std::string LinkSession::Goodbye(int64_t now_us) {
  // The far side's goodbye ends a side that is done, once it has sent its
  // last. Goodbyes are never held back by the pace.
  if (phase_ != Phase::kClosing || !(peer_done_ || last_bye_us_ < 0 || now_us - last_bye_us_ >= kByeEveryUs))
    return "";
  last_bye_us_ = now_us;
  std::string bye(1, kFrameBye);
  bye.push_back(1);
  std::string frame = Frame(bye, now_us);
  if (!peer_done_) return frame;
  for (int i = 1; i < kLastByes; ++i) frame += Frame(bye, now_us);
  End("");
  return frame;
}

std::string LinkSession::Retransmission(const std::vector<std::string>& bodies, int64_t now_us) {
  exchange_.SendingFigures()->errors = sender_.Repairs();
  return DataFrame(bodies, now_us);
}

void LinkSession::CountDamage() {
  // Only what the far side named missing is damage; a timeout may only have
  // hurried an answer. It counts as soon as it is named, so that the copy
  // sent again already goes at the block size it calls for.
  const int64_t named = sender_.NamedMissing();
  if (named == counted_damage_) return;
  clean_since_growth_ = 0;
  recent_errors_ += static_cast<double>(named - counted_damage_);
  counted_damage_ = named;
}

void LinkSession::TakeAcknowledged() {
  for (const auto& [tag, count] : sender_.TakeAcknowledged())
    if (exchange_.Acknowledged(tag, count)) clean_since_growth_ += count;
  // A clean stretch of the block's size lets the block double.
  while (clean_since_growth_ >= grown_block_ && grown_block_ < settings_.max_block) {
    clean_since_growth_ -= grown_block_;
    grown_block_ *= 2;
  }
}

bool LinkSession::AckDue(int64_t now_us) const {
  // With nothing of its own left to send a side answers at once: its line is
  // free, and the far side may be waiting for nothing else (the end of a batch).
  return receiver_.AckDue(now_us) || (AllSent() && receiver_.AckDeadline() >= 0);
}

bool LinkSession::AllDone() const { return AllSent() && sender_.AllAcked() && exchange_.AllDecided(); }

void LinkSession::CheckTime(int64_t now_us) {
  if (Finished()) return;
  // Done, a side stays as long for a peer that may still need answers as the
  // peer would wait for it: on a noisy line the peer's resends back off to
  // 10 s and more, and one lost copy makes a longer gap.
  // Any valid frame shows the far side is there; one that only repeats itself
  // for ever is held for no longer than the bound on no progress at all.
  const bool silent = now_us - last_frame_heard_us_ >= kSilenceLimitUs;
  const bool stuck = now_us - last_heard_us_ >= kNoProgressLimitUs;
  if (modem_words_at_us_ >= 0 && now_us - modem_words_at_us_ >= kModemWordsGraceUs) ModemSaid(modem_words_);
  else if (phase_ == Phase::kClosing && (silent || stuck)) End("");
  else if (silent) Abort("the far side has been silent for 30 seconds");
  else if (stuck) Abort("the far side has said nothing new for 5 minutes");
}

int64_t LinkSession::NextDeadline(int64_t now_us) const {
  int64_t next = std::min(last_frame_heard_us_ + kSilenceLimitUs, last_heard_us_ + kNoProgressLimitUs);
  auto consider = [&next](int64_t t) {
    if (t >= 0 && t < next) next = t;
  };
  consider(AckDue(now_us) ? now_us : receiver_.AckDeadline());
  if (modem_words_at_us_ >= 0) consider(modem_words_at_us_ + kModemWordsGraceUs);
  // Data held back by the pace goes when the line is free again.
  const int64_t pace = PaceFreeAt(now_us, false);
  auto paced = [pace](int64_t t) { return t < 0 ? t : std::max(t, pace); };
  consider(paced(sender_.NextTimeout()));
  // New data that the pace holds back goes when it lets it, and until then
  // no tail probe goes; with nothing new to send there is nothing to wait
  // for but the probe (an acknowledgement, which wakes us anyway, opens the window).
  const int64_t fresh = PaceFreeAt(now_us, true);
  if (MoreMayGo() && fresh > now_us) {
    if (phase_ == Phase::kRunning) consider(fresh);
  } else {
    consider(paced(sender_.NextTailProbe()));
  }
  if (phase_ == Phase::kHello || !peer_saw_mine_) consider(last_hello_us_ + kHelloEveryUs);
  if (phase_ == Phase::kClosing) consider(peer_done_ ? now_us : last_bye_us_ + kByeEveryUs);
  // While the far side holds us with XOFF nothing is due before it lets go.
  if (paused_until_us_ > now_us) return paused_until_us_;
  return std::max(next, now_us);
}

void LinkSession::End(const std::string& failure) {
  if (Finished()) return;
  failure_ = failure;
  exchange_.End(failure);
  phase_ = Phase::kEnded;
}

void LinkSession::Abort(const std::string& why) { End(why.empty() ? kCutOff : why); }

void LinkSession::CarrierLost(const std::string& why) {
  const bool over = phase_ == Phase::kClosing || (phase_ == Phase::kRunning && AllDone());
  End(over ? std::string() : why);
}

int LinkSession::ExitStatus() const {
  return Finished() && failure_.empty() && exchange_.AllWent() ? 0 : 1;
}

}  // namespace vorn
