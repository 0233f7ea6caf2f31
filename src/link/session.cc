#include "link/session.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "link/blocksize.h"
#include "link/codec.h"
#include "link/fec.h"
#include "link/messages.h"
#include "platform/host.h"

namespace vorn {

namespace {

// Frames outside the reliable channels.
constexpr char kFrameHello = 'H';
constexpr char kFrameBye = 'Y';
constexpr uint8_t kByeDone = 1;
// Version 6: the far side does not know the password; sent as often as the last goodbyes.
constexpr uint8_t kByeRefused = 2;
constexpr uint8_t kHelloSeenYou = 1;
constexpr uint8_t kHelloXonXoff = 2;
// Version 8: answer this greeting at once, its sender lacks the round trip.
constexpr uint8_t kHelloAnswerMe = 16;

// The version that spends fewer bytes around the data: compact
// acknowledgements, BLOCK DATA, mapped frames and compounds.
constexpr int kLeanVersion = 3;
// The version that sends parity with its frames on a line that damages them.
constexpr int kFecVersion = 4;
// The version whose greeting carries the session's number, and whose frames bear it.
constexpr int kNumberedVersion = 5;
// The version that asks for the password.
constexpr int kPasswordVersion = 6;
// The version whose greetings are numbered and echoed, and so timed.
constexpr int kTimedGreetingVersion = 8;
// A side that lacks the round trip asks for it by the clock this many times,
// and answers the far side's asking at most so many times: on a line that
// loses every greeting the start-up of long hops is simply never taken.
constexpr int kTimingAsks = 3;
constexpr int kTimingAnswers = 8;

constexpr int64_t kHelloEveryUs = 1000000;
constexpr int64_t kByeEveryUs = 500000;
// The goodbye that ends a side goes this many times: the far side, done too,
// would otherwise wait its whole linger for it when one copy is lost.
constexpr int kLastByes = 3;
constexpr double kBlocksInWindow = 2;
// Flag, type, sequence number, message type and CRC around each block.
constexpr double kBlockOverhead = 9;
// The message type before the bytes of a block.
constexpr size_t kBlockMessageHeader = 1;
// A frame written when the line has been idle this long starts with a flag of its own.
constexpr int64_t kFlagAfterIdleUs = 50000;
// Our way is the slower when the far side's data comes at more than this many
// times our line's rate: new data then goes only when what was written before
// has all but crossed (kAnswerAheadUs), so that an answer to the far side
// queues behind no more than the frame on the line.
constexpr double kSlowerWayRatio = 1.2;
constexpr int64_t kAnswerAheadUs = 50000;
// Where the far side's data comes at more than twice our rate, our blocks also
// cross in at most kShortFrameUs (but are never shorter than kShortFrameLeastBlock,
// where the bytes around a block would cost too much): an answer then waits
// for a small part of the far side's round trip. Not nearer: a rate of ours
// still below the line's would shrink our blocks for nothing; but nearer
// (whenever the far side is the faster) while our pace is still starting and
// the far side's line goes quiet waiting for our answers, as a faster side's
// does until it has found its rate.
constexpr double kShortFramesRatio = 2;
constexpr double kShortFrameUs = 500000;
constexpr double kShortFrameLeastBlock = 256;
}  // namespace

LinkSession::LinkSession(const SessionSettings& settings, std::vector<SendFile> files, int64_t now_us,
                         SessionObserver* observer)
    : settings_(settings),
      exchange_(settings, settings.protocol_version, std::move(files), observer),
      proof_(settings.password, settings.answering),
      codec_(settings.xon_xoff),
      sender_(static_cast<uint32_t>(settings.window)),
      heard_(now_us),
      sizer_(settings.max_block) {
  // Not 0: a frame that bears no number is not ours.
  while (hello_.own_number == 0) hello_.own_number = static_cast<uint32_t>(TheFiles().Unpredictable());
  codec_.Deframer().SetEchoKey(hello_.own_number);
  exchange_.GuardWith([this](const std::string& msg) { return TakeProof(msg); });
}

LinkSession::~LinkSession() {
  if (!Finished()) Abort("the session was left unfinished");
}

std::string LinkSession::Frame(const std::string& body, int64_t now_us) {
  // Parity goes when the far side says the line damages bytes, as much as pays for itself.
  return Frame(body, now_us, ParityFor(body.size() + kFrameCrcBytes));
}

std::string LinkSession::Frame(const std::string& body, int64_t now_us, int parity) {
  // Noise falls only into an idle line: while our bytes are still crossing,
  // or crossed just now, the flag that ended the last frame is next to this one.
  // A greeting bears no number: a far side that has not read ours could not check it.
  const uint32_t key = body[0] == kFrameHello ? 0 : FrameKey();
  if (body[0] != kFrameHello) hello_.wrote_other = true;
  std::string out = codec_.Encode(body, now_us - line_busy_until_us_ > kFlagAfterIdleUs, parity, key);
  const auto n = static_cast<int64_t>(out.size());
  exchange_.SendingFigures()->line_bytes += n;
  sender_.CountLineBytes(n, now_us);
  // Before the rate is measured the queue model is a guess on the slow side:
  // the line then counts as busy only up to the last write.
  line_busy_until_us_ = sender_.RateMeasured() ? sender_.LineFree(now_us) : now_us;
  return out;
}

std::string LinkSession::DataFrame(const std::vector<std::string>& bodies, int64_t now_us,
                                   std::optional<uint32_t> fresh_seq) {
  pacer_.BeforeData(sender_.Line(), now_us);
  std::string out;
  // Version 3: a block goes without its message type, and mapped when full of bytes that need escaping.
  for (const std::string& b : bodies) {
    const std::string body = codec_.DataBody(b, Version() >= kLeanVersion);
    // Worked out once: judging the frame may change what the next is given.
    const int parity = ParityFor(body.size() + kFrameCrcBytes);
    JudgeParity(fresh_seq, body.size() + kFrameCrcBytes, parity);
    out += Frame(body, now_us, parity);
  }
  const auto n = static_cast<int64_t>(out.size());
  sender_.Written(n, sender_.LineFree(now_us));
  pacer_.DataWritten(sender_.Line(), n, now_us);
  return out;
}

int64_t LinkSession::PaceFreeAt(int64_t now_us, bool fresh) const {
  const int64_t paced = pacer_.FreeAt(sender_, now_us, fresh);
  // On the slower way the far side's answers would wait behind all we let
  // the line hold, and its sending with them. Never so short that it cannot
  // probe above the rate: a rate below the line's would be held there for good.
  // While the pace is still finding the rate, only while the far side's line
  // goes quiet, its sending waiting for our answers: a rate of ours taken low
  // then costs little, and the hold ends as soon as the far side fills its line.
  // Not over any hop: there the far side waits for the hop, not for our
  // queue, and a rate taken low would be held for as long as it waits.
  if (!fresh || !FarSideFaster(kSlowerWayRatio) || (pacer_.Starting() && !FarSideWaits())) return paced;
  return std::max(paced, sender_.LineFree(now_us) - kAnswerAheadUs - pacer_.ProbeQueueUs(sender_.Line()));
}

bool LinkSession::PaceAllows(int64_t now_us, bool fresh) const { return PaceFreeAt(now_us, fresh) <= now_us; }

bool LinkSession::FarSideWaits() const { return receiver_.FarSideIdles() && sender_.Line().NoHop(); }

bool LinkSession::FarSideFaster(double ratio) const {
  // Only on a clean line: there the rates measured are the lines'.
  const bool clean = sender_.PeerNoiseKnown() && sender_.PeerNoise() == 0 && receiver_.Noise() == 0;
  return clean && sender_.RateMeasured() && receiver_.ReceiveRate() > ratio * sender_.LineRate();
}

std::string LinkSession::HelloBody(const GreetingTiming& timing, bool ask) const {
  std::string body(1, kFrameHello);
  body.push_back(static_cast<char>(settings_.protocol_version));
  uint8_t flags = (hello_.peer_seen ? kHelloSeenYou : 0) | (settings_.xon_xoff ? kHelloXonXoff : 0);
  const bool asks_password = settings_.protocol_version >= kPasswordVersion;
  if (asks_password) flags |= proof_.check.HelloFlags();
  if (ask) flags |= kHelloAnswerMe;
  body.push_back(static_cast<char>(flags));
  PutU16(&body, static_cast<uint32_t>(settings_.max_block));
  // A side of an older version reads no further.
  if (settings_.protocol_version >= kNumberedVersion) PutU32(&body, hello_.own_number);
  if (asks_password) proof_.check.AppendToHello(&body);
  if (settings_.protocol_version >= kTimedGreetingVersion) timing.AppendTo(&body);
  return body;
}

std::string LinkSession::Greeting(int64_t now_us) {
  const GreetingTiming timing = hello_.timer.Next(now_us, !hello_.wrote_other);
  // A far side that read ours only once it started will not time us with its
  // answers: we ask, and by the clock a few times more, while ours can still
  // be timed (once behind our data the far side's answer tells only what it knows).
  const bool by_clock = !hello_.reply_due;
  const bool ask = CanAskTiming() && (hello_.timer.EchoUntimed() || by_clock);
  if (ask && by_clock) ++hello_.timing_asks;
  hello_.reply_due = false;
  hello_.last_sent_us = now_us;
  hello_.timer.Sent(timing, now_us);
  std::string frame = Frame(HelloBody(timing, ask), now_us);
  hello_.line_bytes = static_cast<int64_t>(frame.size());
  return frame;
}

bool LinkSession::TimesGreetings() const {
  return settings_.protocol_version >= kTimedGreetingVersion && hello_.peer_version >= kTimedGreetingVersion;
}

bool LinkSession::CanAskTiming() const {
  return TimesGreetings() && !hello_.timer.Known() && !hello_.wrote_other;
}

bool LinkSession::GreetingNeeded() const {
  if (phase_ == Phase::kHello || !hello_.peer_saw_mine) return true;
  return CanAskTiming() && hello_.timing_asks < kTimingAsks;
}

uint32_t LinkSession::FrameKey() const {
  return Version() >= kNumberedVersion && hello_.peer_number != 0 && hello_.peer_saw_mine ? hello_.own_number : 0;
}

double LinkSession::SendingNoise() const {
  // Until the far side has said what it sees, the line is taken to damage our
  // bytes as it damages its own: a guess that costs only parity, where none
  // would lose the frames that would bring the answer.
  return sender_.PeerNoiseKnown() ? sender_.PeerNoise() : receiver_.Noise();
}

int LinkSession::ParityFor(size_t protected_bytes) const {
  if (!judge_.Pays()) return 0;
  return Version() >= kFecVersion ? FecParityFor(protected_bytes, SendingNoise()) : 0;
}

void LinkSession::JudgeParity(std::optional<uint32_t> fresh_seq, size_t protected_bytes, int parity) {
  if (parity == 0) {
    judge_.SentPlain(protected_bytes);
    return;
  }
  // Only first copies are judged: a copy sent again goes where its first was lost.
  if (!fresh_seq) return;
  const double byte_loss = std::min(SendingNoise(), 1.0);
  judge_.SentWithParity(*fresh_seq, protected_bytes, 1 - std::pow(1 - byte_loss, static_cast<double>(protected_bytes)));
}

double LinkSession::BlockOverhead() const {
  // With parity, a block of up to a codeword carries a codeword's parity and the FEC header whatever its size.
  const int parity = ParityFor(kFecCodeword);
  return kBlockOverhead + (parity > 0 ? static_cast<double>(kFecHeader + parity) : 0);
}

int LinkSession::BlockSize() const {
  const int largest = hello_.peer_max_block > 0 ? std::min(settings_.max_block, hello_.peer_max_block)
                                          : settings_.max_block;
  // A few blocks fit in the window, so the stream flows and the far side answers
  // two at once; and a block crosses in at most kMaxFrameLineUs, as the far
  // side waits that long at most for an answer behind one (on the slower way
  // far less).
  const double rate = sender_.LineRate();
  double longest = rate * kMaxFrameLineUs / 1e6;
  const bool short_frames = FarSideFaster(kShortFramesRatio) || (pacer_.Starting() && FarSideWaits() && FarSideFaster(1));
  if (short_frames) longest = std::min(longest, std::max(kShortFrameLeastBlock, rate * kShortFrameUs / 1e6));
  return sizer_.Size(largest, BlockOverhead(), std::min(longest, static_cast<double>(sender_.WindowBytes()) / kBlocksInWindow));
}

int LinkSession::Version() const {
  return hello_.peer_version > 0 ? std::min(hello_.peer_version, settings_.protocol_version) : 0;
}

// --- Receiving

void LinkSession::Receive(const uint8_t* data, size_t size, int64_t now_us) {
  if (Finished() || proof_.refusing) return;
  DirectionProgress* receiving = exchange_.ReceivingFigures();
  receiving->line_bytes += static_cast<int64_t>(size);
  receiver_.CountLineBytes(static_cast<int64_t>(size), now_us);
  std::vector<std::string> frames;
  codec_.Feed(data, size, now_us, &frames);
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
  if (IsDataFrameType(decoder.ArrivingType())) {
    sender_.PeerFrameArriving(now_us);
    receiver_.DataArriving(now_us);
  }
  for (size_t i = 0; i <= frames.size(); ++i) {
    if (said && i == std::min(words_at, frames.size())) OnModemWords(words, sure, now_us);
    if (Finished() || proof_.refusing || i == frames.size()) return;
    OnFrame(frames[i], now_us);
  }
}

void LinkSession::OnModemWords(const std::string& words, bool sure, int64_t now_us) {
  if (sure) {
    ModemSaid(words);
  } else if (heard_.modem_words_at_us < 0) {
    heard_.modem_words = words;
    heard_.modem_words_at_us = now_us;
  }
}

void LinkSession::ModemSaid(const std::string& words) {
  // The modem has left the call, or is back in command mode answering what
  // we write: nothing more crosses, whatever is written.
  if (words == "NO CARRIER") CarrierLost("carrier lost (the modem said NO CARRIER)");
  else CarrierLost("the modem is back in command mode (it answered " + words + "): the far side is gone");
}

void LinkSession::OnFrame(const std::string& body, int64_t now_us) {
  heard_.frame_us = now_us;
  // A good frame of the far side's after the modem's words: they were data.
  heard_.modem_words_at_us = -1;
  sender_.PeerHeard(now_us);
  switch (body[0]) {
    case kFrameHello:
      if (!hello_.peer_seen) heard_.news_us = now_us;
      OnHello(body, now_us);
      return;
    case kFrameBye:
      if (settings_.protocol_version >= kPasswordVersion && body.size() > 1 && (static_cast<uint8_t>(body[1]) & kByeRefused) != 0) {
        EndRefused(kRefusedByFarSide);
        return;
      }
      heard_.news_us = now_us;
      bye_.peer_done = true;
      hello_.peer_saw_mine = true;
      return;
    case kFrameAck:
    case kFrameCompactAck:
      hello_.peer_saw_mine = true;
      if (sender_.OnAck(body, now_us)) heard_.news_us = now_us;
      sizer_.Damaged(sender_.DamageStrokes());
      for (uint32_t seq : sender_.TakeNamedMissing()) judge_.Named(seq);
      TakeAcknowledged();
      return;
    case kFramePiece:
    case kFrameData: {
      hello_.peer_saw_mine = true;
      // The far side's line is busy: an answer to us may be waiting behind it.
      sender_.PeerFrameArrived(static_cast<int64_t>(body.size()), now_us);
      std::vector<std::string> messages;
      const bool fresh = body[0] == kFrameData ? receiver_.OnData(body, now_us, &messages)
                                               : receiver_.OnPiece(body, now_us, &messages);
      if (fresh) heard_.news_us = now_us;
      OnMessages(messages);
      return;
    }
    default:
      // A frame of a later version (not ours to read), or data whose fold or map is broken.
      ++unknown_frames_;
      return;
  }
}

void LinkSession::GreetingSeen(int64_t now_us) {
  // The far side answers the first greeting of ours it reads at once, and it
  // was up when its first greeting came: the answer is to our last greeting
  // before that or a later one, so its round trip is the line's at most.
  if (!hello_.peer_saw_mine && hello_.answered_from_us >= 0 && !TimesGreetings())
    sender_.GreetingAnswered(now_us - hello_.answered_from_us, hello_.line_bytes, now_us);
  hello_.peer_saw_mine = true;
}

void LinkSession::OnHello(const std::string& body, int64_t now_us) {
  FieldReader r(body, 1);
  const int version = r.U8();
  const uint8_t flags = r.U8();
  const int max_block = static_cast<int>(r.U16());
  if (!r.Ok() || version < 1) return;
  // From version 5 on the greeting carries the side's number: ours is our own come back.
  const uint32_t number = version >= kNumberedVersion ? r.U32() : 0;
  if (r.Ok() && number == hello_.own_number) {
    CarrierLost(kLineEchoes);
    return;
  }
  if (r.Ok() && number != 0 && hello_.peer_number == 0) {
    hello_.peer_number = number;
    codec_.Deframer().AcceptKey(number);
  }
  const bool nonce_follows = version >= kPasswordVersion && (flags & kHelloWantsPassword) != 0;
  const std::string nonce = nonce_follows ? r.Bytes(kPasswordNonceBytes) : std::string();
  GreetingTiming timing;
  const bool timed = version >= kTimedGreetingVersion && timing.ReadFrom(&r);
  // A greeting that says ours has not come is answered, however often: the
  // far side may have our acknowledgements and still lack our greeting.
  if (!hello_.peer_seen || (flags & kHelloSeenYou) == 0) hello_.reply_due = true;
  if (!hello_.peer_seen) hello_.answered_from_us = hello_.last_sent_us;
  hello_.peer_seen = true;
  hello_.peer_version = timed ? version : std::min(version, kTimedGreetingVersion - 1);
  codec_.PeerEscaping((flags & kHelloXonXoff) != 0);
  hello_.peer_max_block = std::max(max_block, kMinBlock);
  if (TimesGreetings()) GreetingTimed(timing, flags, now_us);
  if (flags & kHelloSeenYou) GreetingSeen(now_us);
  if (phase_ == Phase::kHello) {
    phase_ = Phase::kRunning;
    BeginAfterHello(version, flags, nonce);
  }
}

void LinkSession::GreetingTimed(const GreetingTiming& timing, uint8_t flags, int64_t now_us) {
  // One that came before ours went may have waited for us to start.
  hello_.timer.Read(timing, hello_.last_sent_us < 0, now_us);
  if (hello_.timer.Known()) sender_.GreetingAnswered(hello_.timer.RoundTripUs(), hello_.line_bytes, now_us);
  if ((flags & kHelloAnswerMe) != 0 && hello_.timing_answers < kTimingAnswers) {
    ++hello_.timing_answers;
    hello_.reply_due = true;
  }
}

// --- The password

void LinkSession::BeginAfterHello(int version, uint8_t flags, const std::string& peer_nonce) {
  switch (proof_.check.OnPeerHello(std::min(version, settings_.protocol_version), flags, peer_nonce)) {
    case PasswordStep::kOpen:
      exchange_.QueueOffers(Version() >= kSmallFilesVersion);
      return;
    case PasswordStep::kProveFirst:
      QueueProof();
      proof_.awaiting = true;
      return;
    case PasswordStep::kAwaitProof:
      proof_.awaiting = true;
      return;
    case PasswordStep::kRefuseFarSide:
      RefuseFarSide();
      return;
    case PasswordStep::kRefusedByFarSide:
      // Our greeting goes first: it tells the far side we have none, and it refuses us itself.
      proof_.refusing = true;
      return;
  }
}

bool LinkSession::TakeProof(const std::string& msg) {
  // A side that has not proved the password gets nothing of its own read.
  if (!proof_.awaiting) return false;
  OnProof(msg);
  return true;
}

void LinkSession::OnProof(const std::string& msg) {
  if (msg[0] != kMsgProof || !proof_.check.Checks(msg.substr(1))) {
    RefuseFarSide();
    return;
  }
  proof_.awaiting = false;
  if (!proof_.sent) QueueProof();
  exchange_.QueueOffers(Version() >= kSmallFilesVersion);
}

void LinkSession::QueueProof() {
  exchange_.QueueFirst(std::string(1, kMsgProof) + proof_.check.Proof());
  proof_.sent = true;
}

void LinkSession::RefuseFarSide() {
  // Nothing more of the far side's is read; the refusal goes at the next chance.
  proof_.refusing = true;
  proof_.refusing_far_side = true;
}

void LinkSession::EndRefused(const std::string& line) {
  proof_.refused = true;
  End(line);
}

std::string LinkSession::Refusal(int64_t now_us) {
  if (!proof_.refusing_far_side) {
    const std::string hello = Greeting(now_us);
    EndRefused(kRefusedByFarSide);
    return hello;
  }
  std::string bye(1, kFrameBye);
  bye.push_back(static_cast<char>(kByeRefused));
  // A far side that has not had our greeting learns from it what we ask for
  // (an older one, which reads no refusal, refuses itself on it).
  std::string frames = hello_.last_sent_us < 0 ? Greeting(now_us) : std::string();
  for (int i = 0; i < kLastByes; ++i) frames += Frame(bye, now_us);
  EndRefused(kRefusedFarSide);
  return frames;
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
  if (proof_.refusing && !Finished()) return Refusal(now_us);
  if (Finished() || now_us < codec_.PausedUntil()) return "";
  if (hello_.reply_due ||
      (GreetingNeeded() && (hello_.last_sent_us < 0 || now_us - hello_.last_sent_us >= kHelloEveryUs)))
    return Greeting(now_us);
  if (AckDue(now_us)) {
    std::string ack = Version() >= kLeanVersion ? receiver_.MakeCompactAck(Version() >= kFecVersion)
                                                : receiver_.MakeAck(Version() >= 2);
    // A frame of the far side's (FEC frames among them) may take longer to
    // come than the repeat's first wait: the far side is then not waiting.
    receiver_.AckSent(now_us, 2 * sender_.Line().PeerFrameUs());
    return Frame(ack, now_us);
  }
  if (phase_ == Phase::kHello) return "";
  // Data waits while the line is busy with what was written before: an
  // answer to the far side then never queues behind seconds of data.
  const bool more = MoreMayGo();
  if (!PaceAllows(now_us, false)) {
    if (more) pacer_.HeldBack();
    return Goodbye(now_us);
  }
  exchange_.SendingFigures()->block = BlockSize();
  std::vector<std::string> bodies;
  // A block's message is its type and the block: only a longer one is split.
  const size_t pieces = Version() >= 2 ? static_cast<size_t>(BlockSize()) + kBlockMessageHeader : 0;
  if (sender_.TakeRetransmit(now_us, pieces, &bodies)) return Retransmission(bodies, now_us);
  const bool fresh_allowed = PaceAllows(now_us, true);
  if (more && !fresh_allowed) pacer_.HeldBack();
  // Nothing new can go but what the pace holds back for a moment.
  bool stalled = !more;
  if (sender_.WindowOpen() && fresh_allowed) {
    std::string msg;
    int tag = -1;
    const size_t compound_most = Version() >= kLeanVersion ? kMaxMessage : 0;
    if (exchange_.NextMessage(BlockSize(), compound_most, &msg, &tag)) {
      sizer_.Sent(msg.size());
      const uint32_t seq = sender_.NextSeq();
      return DataFrame({sender_.Send(msg, now_us, tag, exchange_.BlockBytes())}, now_us, seq);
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
  if (phase_ != Phase::kClosing || !(bye_.peer_done || bye_.last_sent_us < 0 || now_us - bye_.last_sent_us >= kByeEveryUs))
    return "";
  bye_.last_sent_us = now_us;
  std::string bye(1, kFrameBye);
  bye.push_back(static_cast<char>(kByeDone));
  std::string frame = Frame(bye, now_us);
  if (!bye_.peer_done) return frame;
  for (int i = 1; i < kLastByes; ++i) frame += Frame(bye, now_us);
  End("");
  return frame;
}

std::string LinkSession::Retransmission(const std::vector<std::string>& bodies, int64_t now_us) {
  exchange_.SendingFigures()->errors = sender_.Repairs();
  return DataFrame(bodies, now_us);
}

void LinkSession::TakeAcknowledged() {
  for (const auto& [tag, count] : sender_.TakeAcknowledged())
    if (exchange_.Acknowledged(tag, count)) sizer_.Clean(count);
  sizer_.Grow();
}

bool LinkSession::AckDue(int64_t now_us) const {
  // With nothing of its own left to send a side answers at once: its line is
  // free, and the far side may be waiting for nothing else (the end of a batch).
  return receiver_.AckDue(now_us) || receiver_.RepeatDue(now_us) || (AllSent() && receiver_.AckDeadline() >= 0);
}

bool LinkSession::AllDone() const { return AllSent() && sender_.AllAcked() && exchange_.AllDecided(); }

void LinkSession::CheckTime(int64_t now_us) {
  if (Finished()) return;
  // Done, a side stays as long for a peer that may still need answers as the
  // peer would wait for it: on a noisy line the peer's resends back off to
  // 10 s and more, and one lost copy makes a longer gap.
  // Any valid frame shows the far side is there; one that only repeats itself
  // for ever is held for no longer than the bound on no progress at all.
  const bool silent = now_us - heard_.frame_us >= kSilenceLimitUs;
  const bool stuck = now_us - heard_.news_us >= kNoProgressLimitUs;
  if (heard_.modem_words_at_us >= 0 && now_us - heard_.modem_words_at_us >= kModemWordsGraceUs) ModemSaid(heard_.modem_words);
  else if (phase_ == Phase::kClosing && (silent || stuck)) End("");
  else if (silent) Abort("the far side has been silent for 30 seconds");
  else if (stuck) Abort("the far side has said nothing new for 5 minutes");
}

int64_t LinkSession::NextDeadline(int64_t now_us) const {
  if (proof_.refusing) return now_us;
  int64_t next = std::min(heard_.frame_us + kSilenceLimitUs, heard_.news_us + kNoProgressLimitUs);
  auto consider = [&next](int64_t t) {
    if (t >= 0 && t < next) next = t;
  };
  consider(AckDue(now_us) ? now_us : receiver_.AckDeadline());
  consider(receiver_.RepeatDeadline());
  if (heard_.modem_words_at_us >= 0) consider(heard_.modem_words_at_us + kModemWordsGraceUs);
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
  if (GreetingNeeded()) consider(hello_.last_sent_us + kHelloEveryUs);
  if (phase_ == Phase::kClosing) consider(bye_.peer_done ? now_us : bye_.last_sent_us + kByeEveryUs);
  // While the far side holds us with XOFF nothing is due before it lets go.
  if (codec_.PausedUntil() > now_us) return codec_.PausedUntil();
  return std::max(next, now_us);
}

void LinkSession::End(const std::string& failure) {
  if (Finished()) return;
  failure_ = failure;
  exchange_.End(failure, proof_.refused);
  phase_ = Phase::kEnded;
}

void LinkSession::Abort(const std::string& why) { End(why.empty() ? kCutOff : why); }

void LinkSession::CarrierLost(const std::string& why) {
  const bool over = phase_ == Phase::kClosing || (phase_ == Phase::kRunning && AllDone());
  End(over ? std::string() : why);
}

int LinkSession::ExitStatus() const {
  if (proof_.refused) return kExitRefused;
  return Finished() && failure_.empty() && exchange_.AllWent() ? 0 : 1;
}

}  // namespace vorn
