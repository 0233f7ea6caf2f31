#include "link/session.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>

#include "link/crc32.h"
#include "link/fec.h"
#include "link/names.h"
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

// Messages on a reliable channel; the first byte says which.
constexpr char kMsgOffer = 'O';
constexpr char kMsgOffersEnd = 'Z';
constexpr char kMsgAnswer = 'A';
constexpr char kMsgStart = 'S';
constexpr char kMsgBlock = 'B';
constexpr char kMsgEnd = 'E';
constexpr char kMsgStop = 'X';
constexpr char kMsgResult = 'R';
// Version 3: several messages in one, each part its length and its bytes.
constexpr char kMsgCompound = 'C';
// Version 6: the proof of the password, the first message each way when there is one.
constexpr char kMsgProof = 'W';
// The version that spends fewer bytes around the data: compact
// acknowledgements, BLOCK DATA, mapped frames and compounds.
constexpr int kLeanVersion = 3;
// The version that sends parity with its frames on a line that damages them.
constexpr int kFecVersion = 4;
// The version whose greeting carries the session's number, and whose frames bear it.
constexpr int kNumberedVersion = 5;
// The version that asks for the password.
constexpr int kPasswordVersion = 6;

// Answers to an offer.
constexpr int kAnswerAccept = 0;
constexpr int kAnswerResume = 1;
constexpr int kAnswerExists = 2;
constexpr int kAnswerRefused = 3;
constexpr int kAnswerCannotCreate = 4;

// How a file ended on the sending side.
constexpr int kEndComplete = 0;
constexpr int kEndAborted = 1;

// Results of a file on the receiving side.
constexpr int kResultOk = 0;
constexpr int kResultWriteFailed = 1;
constexpr int kResultBadChecksum = 2;
constexpr int kResultSenderAborted = 3;
constexpr int kResultCannotStore = 4;

constexpr int64_t kHelloEveryUs = 1000000;
// What a session or file cut off without a reason of its own is said to be.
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
// Flag, type, sequence number, message type and CRC around each block.
constexpr double kBlockOverhead = 9;
// The message type before the bytes of a block.
constexpr size_t kBlockMessageHeader = 1;
// The error rate is judged over about this many recent bytes.
constexpr double kErrorMemoryBytes = 64 * 1024;
// A frame written when the line has been idle this long starts with a flag of its own.
constexpr int64_t kFlagAfterIdleUs = 50000;
// A compound holds at most a block and this much more: the small messages
// around it (its file's START and END, a few answers and results).
constexpr size_t kCompoundSlack = 64;
// A part's length takes one byte below this, else two.
constexpr size_t kShortPart = 0x80;
constexpr size_t kLongestPartLength = 2;
// START and END, the messages that open and close a file, take at most this.
constexpr size_t kFileEdgeBytes = 1 + 4 + 1 + 8 + 4;

// A DATA body: its type and the message's number (u16), then the message.
constexpr size_t kDataHeader = 3;

// DATA holding a BLOCK goes as a frame type of its own (version 3), a byte shorter.
std::string FoldBlock(const std::string& body) {
  if (body.size() <= kDataHeader || body[0] != kFrameData || body[kDataHeader] != kMsgBlock) return body;
  std::string folded = body;
  folded.erase(kDataHeader, 1);
  folded[0] = kFrameBlockData;
  return folded;
}

std::string UnfoldBlock(const std::string& folded) {
  std::string body = folded;
  body[0] = kFrameData;
  body.insert(kDataHeader, 1, kMsgBlock);
  return body;
}

// Frames that carry messages (a mapped frame carries one of the others).
bool IsDataFrameType(char type) {
  return type == kFrameData || type == kFrameBlockData || type == kFramePiece || type == kFrameMapped;
}

std::string Message(char type, uint32_t id) {
  std::string m(1, type);
  PutU32(&m, id);
  return m;
}

// An answer or a result: the file and its code.
std::string Message(char type, uint32_t id, int code) {
  std::string m = Message(type, id);
  m.push_back(static_cast<char>(code));
  return m;
}

void PutPart(std::string* compound, const std::string& part) {
  const size_t n = part.size();
  if (n < kShortPart) {
    compound->push_back(static_cast<char>(n));
  } else {
    compound->push_back(static_cast<char>(kShortPart | (n & (kShortPart - 1))));
    compound->push_back(static_cast<char>(n >> 7));
  }
  *compound += part;
}

// The length of the part at *at, which moves past it; false when it runs past the end.
bool TakePartLength(const std::string& compound, size_t* at, size_t* length) {
  const auto first = static_cast<uint8_t>(compound[(*at)++]);
  if (first < kShortPart) {
    *length = first;
    return true;
  }
  if (*at >= compound.size()) return false;
  *length = (first & (kShortPart - 1)) | (static_cast<size_t>(static_cast<uint8_t>(compound[(*at)++])) << 7);
  return true;
}

const char* AnswerNote(int answer) {
  switch (answer) {
    case kAnswerExists: return "exists on the far side (no -O)";
    case kAnswerRefused: return "name refused by the far side";
    case kAnswerCannotCreate: return "the far side cannot store it";
    default: return "";
  }
}

const char* ResultNote(int result) {
  switch (result) {
    case kResultWriteFailed: return "write failed (disk full?)";
    case kResultBadChecksum: return "checksum of the whole file did not match";
    case kResultSenderAborted: return "the sender could not read it";
    case kResultCannotStore: return "could not be stored";
    default: return "";
  }
}

}  // namespace

LinkSession::LinkSession(const SessionSettings& settings, std::vector<SendFile> files, int64_t now_us,
                         SessionObserver* observer)
    : settings_(settings),
      observer_(observer),
      receive_dir_(settings.receive_dir, settings.overwrite),
      password_(settings.password, settings.answering),
      decoder_(settings.xon_xoff),
      sender_(static_cast<uint32_t>(settings.window)),
      last_heard_us_(now_us),
      last_frame_heard_us_(now_us),
      recent_errors_(0),
      recent_bytes_(0) {
  grown_block_ = kStartBlock;
  // Not 0: a frame that bears no number is not ours.
  while (own_number_ == 0) own_number_ = static_cast<uint32_t>(TheFiles().Unpredictable());
  decoder_.SetEchoKey(own_number_);
  for (SendFile& f : files) {
    OutFile o;
    o.file = std::move(f);
    o.report = reports_.size();
    FileReport r;
    r.outgoing = true;
    r.name = o.file.name;
    r.size = o.file.size;
    reports_.push_back(r);
    out_.push_back(std::move(o));
  }
}

LinkSession::~LinkSession() {
  if (!Finished()) Abort("the session was left unfinished");
}

bool LinkSession::EscapeXonXoff() const {
  // Until the peer has told us its settings, assume it needs them escaped.
  return settings_.xon_xoff || !peer_hello_seen_ || peer_xon_xoff_;
}

std::string LinkSession::Frame(const std::string& body, int64_t now_us) {
  std::string out;
  // Noise falls only into an idle line: while our bytes are still crossing,
  // or crossed just now, the flag that ended the last frame is next to this one.
  // Parity goes when the far side says the line damages bytes, as much as pays for itself.
  const int parity = ParityFor(body.size() + kFrameCrcBytes);
  // A greeting bears no number: a far side that has not read ours could not check it.
  const uint32_t key = body[0] == kFrameHello ? 0 : FrameKey();
  EncodeFrame(body, EscapeXonXoff(), now_us - line_busy_until_us_ > kFlagAfterIdleUs, &out, parity, key);
  const auto n = static_cast<int64_t>(out.size());
  sending_.line_bytes += n;
  sender_.CountLineBytes(n, now_us);
  // Before the rate is measured the line clock is a guess on the slow side:
  // the line then counts as busy only up to the last write.
  line_busy_until_us_ = sender_.RateMeasured() ? sender_.LineFree(now_us) : now_us;
  return out;
}

std::string LinkSession::DataFrame(const std::vector<std::string>& bodies, int64_t now_us) {
  pacer_.BeforeData(sender_.Line(), now_us);
  std::string out;
  // Version 3: a block goes without its message type, and mapped when full of bytes that need escaping.
  for (const std::string& b : bodies)
    out += Frame(Version() >= kLeanVersion ? MapFrameBody(FoldBlock(b), EscapeXonXoff()) : b, now_us);
  const auto n = static_cast<int64_t>(out.size());
  sender_.Written(n, sender_.LineFree(now_us));
  pacer_.DataWritten(sender_.Line(), n, now_us);
  return out;
}

int64_t LinkSession::PaceFreeAt(int64_t now_us, bool fresh) const { return pacer_.FreeAt(sender_, now_us, fresh); }

bool LinkSession::PaceAllows(int64_t now_us, bool fresh) const { return pacer_.Allows(sender_, now_us, fresh); }

std::string LinkSession::HelloBody() const {
  std::string body(1, kFrameHello);
  body.push_back(static_cast<char>(settings_.protocol_version));
  uint8_t flags = (peer_hello_seen_ ? kHelloSeenYou : 0) | (settings_.xon_xoff ? kHelloXonXoff : 0);
  const bool asks_password = settings_.protocol_version >= kPasswordVersion;
  if (asks_password) flags |= password_.HelloFlags();
  body.push_back(static_cast<char>(flags));
  PutU16(&body, static_cast<uint32_t>(settings_.max_block));
  // A side of an older version reads no further.
  if (settings_.protocol_version >= kNumberedVersion) PutU32(&body, own_number_);
  if (asks_password) password_.AppendToHello(&body);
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
  if (Finished() || refusing_) return;
  receiving_.line_bytes += static_cast<int64_t>(size);
  receiver_.CountLineBytes(static_cast<int64_t>(size), now_us);
  std::vector<std::string> frames;
  decoder_.Feed(data, size, &frames);
  receiving_.errors = decoder_.BadFrames() + decoder_.RepairedFrames();
  receiver_.NoiseSoFar(decoder_.FrameBytes(), decoder_.DamagedBytes());
  if (decoder_.EchoFrames() > 0) {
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
  const bool said = decoder_.TakeModemWords(&words, &sure, &words_at);
  if (uint8_t flow = decoder_.TakeFlowControl()) paused_until_us_ = flow == kXoff ? now_us + kXoffLimitUs : 0;
  // A stop that noise made inside a frame is no stop.
  if (decoder_.TakeFlowNoise()) paused_until_us_ = 0;
  if (IsDataFrameType(decoder_.ArrivingType())) sender_.PeerFrameArriving(now_us);
  for (size_t i = 0; i <= frames.size(); ++i) {
    if (said && i == std::min(words_at, frames.size())) OnModemWords(words, sure, now_us);
    if (Finished() || refusing_ || i == frames.size()) return;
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
      if (settings_.protocol_version >= kPasswordVersion && body.size() > 1 && (static_cast<uint8_t>(body[1]) & kByeRefused) != 0) {
        EndRefused(kRefusedByFarSide);
        return;
      }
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
      for (const std::string& m : messages) {
        OnMessage(m);
        if (Finished()) return;
      }
      return;
    }
    case kFrameBlockData:
      if (body.size() < kDataHeader) ++unknown_frames_;
      else OnFrame(UnfoldBlock(body), now_us);
      return;
    case kFrameMapped: {
      // Only data goes mapped; a broken map is thrown away as damage would be.
      std::string inner;
      if (UnmapFrameBody(body, &inner) && inner[0] != kFrameMapped && IsDataFrameType(inner[0])) {
        OnFrame(inner, now_us);
      } else {
        ++unknown_frames_;
      }
      return;
    }
    default:
      ++unknown_frames_;
      return;  // a frame of a later version: not ours to read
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
    decoder_.AcceptKey(number);
  }
  // A greeting that says ours has not come is answered, however often: the
  // far side may have our acknowledgements and still lack our greeting.
  if (!peer_hello_seen_ || (flags & kHelloSeenYou) == 0) hello_reply_due_ = true;
  peer_hello_seen_ = true;
  peer_version_ = version;
  peer_xon_xoff_ = (flags & kHelloXonXoff) != 0;
  peer_max_block_ = std::max(max_block, kMinBlock);
  if (flags & kHelloSeenYou) peer_saw_mine_ = true;
  if (phase_ == Phase::kHello) {
    phase_ = Phase::kRunning;
    const bool nonce_follows = version >= kPasswordVersion && (flags & kHelloWantsPassword) != 0;
    BeginAfterHello(version, flags, nonce_follows ? r.Bytes(kPasswordNonceBytes) : std::string());
  }
}

void LinkSession::BeginAfterHello(int version, uint8_t flags, const std::string& peer_nonce) {
  switch (password_.OnPeerHello(std::min(version, settings_.protocol_version), flags, peer_nonce)) {
    case PasswordStep::kOpen:
      QueueOffers();
      return;
    case PasswordStep::kProveFirst:
      queue_.push_back(std::string(1, kMsgProof) + password_.Proof());
      proof_sent_ = true;
      awaiting_proof_ = true;
      return;
    case PasswordStep::kAwaitProof:
      awaiting_proof_ = true;
      return;
    case PasswordStep::kRefuseFarSide:
      RefuseFarSide();
      return;
    case PasswordStep::kRefusedByFarSide:
      // Our greeting goes first: it tells the far side we have none, and it refuses us itself.
      refusing_ = true;
      return;
  }
}

void LinkSession::OnProof(const std::string& msg) {
  if (msg[0] != kMsgProof || !password_.Checks(msg.substr(1))) {
    RefuseFarSide();
    return;
  }
  awaiting_proof_ = false;
  if (!proof_sent_) queue_.push_back(std::string(1, kMsgProof) + password_.Proof());
  proof_sent_ = true;
  QueueOffers();
}

void LinkSession::RefuseFarSide() {
  // Nothing more of the far side's is read; the refusal goes at the next chance.
  refusing_ = true;
  refusing_far_side_ = true;
}

void LinkSession::EndRefused(const std::string& line) {
  refused_ = true;
  End(line);
}

std::string LinkSession::Refusal(int64_t now_us) {
  if (!refusing_far_side_) {
    const std::string hello = Frame(HelloBody(), now_us);
    EndRefused(kRefusedByFarSide);
    return hello;
  }
  std::string bye(1, kFrameBye);
  bye.push_back(static_cast<char>(kByeRefused));
  // A far side that has not had our greeting learns from it what we ask for
  // (an older one, which reads no refusal, refuses itself on it).
  std::string frames = last_hello_us_ < 0 ? Frame(HelloBody(), now_us) : std::string();
  for (int i = 0; i < kLastByes; ++i) frames += Frame(bye, now_us);
  EndRefused(kRefusedFarSide);
  return frames;
}

void LinkSession::QueueOffers() {
  for (size_t i = 0; i < out_.size(); ++i) {
    std::string m = Message(kMsgOffer, static_cast<uint32_t>(i));
    PutU64(&m, static_cast<uint64_t>(out_[i].file.size));
    PutU64(&m, static_cast<uint64_t>(out_[i].file.mtime_sec));
    PutU16(&m, static_cast<uint32_t>(out_[i].file.name.size()));
    m += out_[i].file.name;
    queue_.push_back(m);
  }
  std::string end(1, kMsgOffersEnd);
  PutU32(&end, static_cast<uint32_t>(out_.size()));
  queue_.push_back(end);
}

void LinkSession::OnMessage(const std::string& msg) {
  if (msg.empty()) return;
  // A side that has not proved the password gets nothing of its own read
  // (its proof may come in a compound, with its offers after it).
  if (awaiting_proof_ && msg[0] != kMsgCompound) {
    OnProof(msg);
    return;
  }
  switch (msg[0]) {
    case kMsgOffer: OnOffer(msg); break;
    case kMsgOffersEnd: {
      FieldReader r(msg, 1);
      uint32_t count = r.U32();
      if (r.Ok()) peer_offer_count_ = count;
      break;
    }
    case kMsgAnswer: OnAnswer(msg); break;
    case kMsgStart: OnStart(msg); break;
    case kMsgBlock: OnBlock(msg); break;
    case kMsgEnd: OnEnd(msg); break;
    case kMsgStop: OnStop(msg); break;
    case kMsgResult: OnResult(msg); break;
    case kMsgCompound: OnCompound(msg); break;
    default: break;
  }
}

// Each part is taken as if it had come alone; a part with a bad length ends
// the compound, and what came before it stands.
void LinkSession::OnCompound(const std::string& msg) {
  // To a side that speaks an older version this is a message it does not know.
  if (settings_.protocol_version < kLeanVersion) return;
  for (size_t at = 1, length = 0; at < msg.size(); at += length) {
    if (!TakePartLength(msg, &at, &length) || length == 0 || length > msg.size() - at ||
        msg[at] == kMsgCompound) {
      ++bad_messages_;
      return;
    }
    OnMessage(msg.substr(at, length));
    if (Finished()) return;
  }
}

LinkSession::InFile* LinkSession::Incoming(uint32_t id) {
  auto it = in_.find(id);
  return it == in_.end() ? nullptr : &it->second;
}

// Decides the answer to an offer (and where a resume starts); why, when it is no acceptance.
std::string LinkSession::AnswerOffer(InFile* f, uint64_t offered_size, bool impossible_size) const {
  std::string note;
  if (f->plain.empty()) {
    f->answer = kAnswerRefused;
    note = "name refused: nothing usable left of it";
  } else if (impossible_size) {
    f->answer = kAnswerRefused;
    note = "refused: offered as " + std::to_string(offered_size) + " bytes, which no file is";
  } else {
    const NameHolder holder = receive_dir_.Holder(f->plain);
    const bool exists = holder != NameHolder::kNothing;
    if (holder == NameHolder::kDirectory) {
      f->answer = kAnswerCannotCreate;
      note = "a directory of that name is in the way";
    } else if (holder == NameHolder::kOther) {
      f->answer = kAnswerCannotCreate;
      note = "a link or device of that name is in the way";
    } else if ((exists || names_taken_.count(f->plain) != 0) && !settings_.overwrite) {
      f->answer = kAnswerExists;
      note = "exists (no -O)";
    } else {
      f->answer = kAnswerAccept;
      if (settings_.resume && receive_dir_.FindResume(f->plain, f->size, &f->resume)) f->answer = kAnswerResume;
    }
  }
  return note;
}

void LinkSession::OnOffer(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  InFile f;
  f.id = id;
  const uint64_t offered_size = r.U64();
  f.size = static_cast<int64_t>(offered_size);
  f.mtime_sec = static_cast<int64_t>(r.U64());
  const std::string offered = r.Bytes(r.U16());
  if (!r.Ok() || in_.count(id) != 0) return;
  // No real file is 2^63 bytes or more: such a size is refused, not taken as negative.
  const bool impossible_size = offered_size > static_cast<uint64_t>(INT64_MAX);
  if (impossible_size) f.size = 0;
  if (in_.size() >= settings_.max_offers) {
    RefuseOverLimit(id);
    return;
  }
  f.plain = PlainReceivedName(offered);
  f.report = reports_.size();
  FileReport report;
  report.name = f.plain.empty() ? offered.substr(0, kMaxReceivedName) : f.plain;
  report.size = f.size;
  reports_.push_back(report);

  const std::string note = AnswerOffer(&f, offered_size, impossible_size);
  std::string answer = Message(kMsgAnswer, id, f.answer);
  if (f.answer == kAnswerResume) {
    PutU64(&answer, static_cast<uint64_t>(f.resume.offset));
    PutU32(&answer, f.resume.crc);
  }
  queue_.push_back(answer);
  const bool accepted = f.answer == kAnswerAccept || f.answer == kAnswerResume;
  if (!accepted) {
    f.resolved = true;
    SetOutcome(f.report, f.answer == kAnswerExists ? Outcome::kSkipped
                         : f.answer == kAnswerRefused ? Outcome::kRefused : Outcome::kFailed, note);
  }
  const InFile& kept = in_.emplace(id, std::move(f)).first->second;
  // A view of the kept name: a map's entries stay where they are.
  if (!kept.plain.empty()) names_taken_.insert(kept.plain);
}

void LinkSession::RefuseOverLimit(uint32_t id) {
  // One report for all of them, decided (and logged) when their count is
  // known, at the end of the session.
  if (offers_over_limit_ == 0) {
    over_limit_report_ = reports_.size();
    reports_.push_back(FileReport());
  }
  ++offers_over_limit_;
  reports_[over_limit_report_].name = std::to_string(offers_over_limit_) + " more files";
  if (offers_over_limit_ > static_cast<int64_t>(settings_.max_offers)) {
    // Refusing costs memory too: a far side that goes on and on is cut off.
    End("the far side offered far too many files");
    return;
  }
  queue_.push_back(Message(kMsgAnswer, id, kAnswerRefused));
}

void LinkSession::OnStart(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int64_t offset = static_cast<int64_t>(r.U64());
  InFile* f = Incoming(id);
  if (!r.Ok() || f == nullptr || f->resolved || f->partial.handle >= 0 || f->failed) return;
  current_in_ = id;
  in_streaming_ = true;
  receiving_.file = f->plain;
  receiving_.file_size = f->size;
  f->received = 0;
  f->crc = 0;
  if (offset > 0 && f->answer == kAnswerResume && offset == f->resume.offset) {
    // The partial must still be what we said it was.
    if (receive_dir_.OpenResumed(f->plain, f->resume, &f->partial) != 0) {
      FailIncoming(f, "the partial file changed", kResultCannotStore);
      return;
    }
    f->received = offset;
    f->crc = f->resume.crc;
    reports_[f->report].resumed_at = offset;
  } else if (receive_dir_.CreatePartial(f->plain, &f->partial) != 0) {
    FailIncoming(f, "cannot create the file", kResultCannotStore);
    return;
  }
  receiving_.file_done = f->received;
}

void LinkSession::OnBlock(const std::string& msg) {
  InFile* f = in_streaming_ ? Incoming(current_in_) : nullptr;
  if (f == nullptr || f->failed || f->partial.handle < 0) return;
  const char* data = msg.data() + 1;
  const int64_t n = static_cast<int64_t>(msg.size()) - 1;
  if (n > f->size - f->received) {
    // Not a byte past the size it was offered with.
    FailIncoming(f, "more data came than was offered", kResultCannotStore);
    return;
  }
  if (!receive_dir_.Write(f->partial, data, n)) {
    FailIncoming(f, "write failed (disk full?)", kResultWriteFailed);
    return;
  }
  f->crc = Crc32(f->crc, data, static_cast<size_t>(n));
  f->received += n;
  receiving_.file_done = f->received;
  receiving_.payload_bytes += n;
  receiving_.block = static_cast<int>(n);
}

void LinkSession::OnEnd(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int how = r.U8();
  const int64_t size = static_cast<int64_t>(r.U64());
  const uint32_t crc = r.U32();
  InFile* f = Incoming(id);
  if (!r.Ok() || f == nullptr || f->resolved) return;
  in_streaming_ = false;
  receiving_.file.clear();
  receiving_.file_size = receiving_.file_done = 0;
  if (f->failed) {
    f->resolved = true;
    return;
  }
  if (how != kEndComplete) {
    FailIncoming(f, "the sender could not read it", kResultSenderAborted);
    f->resolved = true;
    return;
  }
  if (f->partial.handle < 0) {
    // An end without a start: the sender never got going.
    FailIncoming(f, "nothing was sent", kResultSenderAborted);
    f->resolved = true;
    return;
  }
  if (f->received != size || f->crc != crc) {
    // What is there is wrong, so it is no start for a resume either.
    CloseIncoming(f, false);
    f->failed = true;
    SetOutcome(f->report, Outcome::kFailed, "checksum of the whole file did not match");
    queue_.push_back(Message(kMsgResult, id, kResultBadChecksum));
    f->resolved = true;
    return;
  }
  if (receive_dir_.CloseFinished(&f->partial, f->mtime_sec) != 0) {
    FailIncoming(f, "write failed (disk full?)", kResultWriteFailed);
  } else if (receive_dir_.MoveIntoPlace(&f->partial, f->plain) != 0) {
    FailIncoming(f, "could not be renamed into place", kResultCannotStore);
  } else {
    reports_[f->report].size = size;
    SetOutcome(f->report, Outcome::kDone, "");
    queue_.push_back(Message(kMsgResult, id, kResultOk));
  }
  f->resolved = true;
}

void LinkSession::CloseIncoming(InFile* f, bool keep) { receive_dir_.Drop(&f->partial, keep); }

void LinkSession::FailIncoming(InFile* f, const std::string& note, int result) {
  if (f->failed) return;
  CloseIncoming(f, settings_.keep_partial);
  f->failed = true;
  SetOutcome(f->report, Outcome::kFailed, note);
  // The sender stops sending it; the session goes on with the others.
  if (in_streaming_ && current_in_ == f->id) queue_.push_back(Message(kMsgStop, f->id));
  queue_.push_back(Message(kMsgResult, f->id, result));
}

// --- Sending

void LinkSession::OnAnswer(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int answer = r.U8();
  if (!r.Ok() || id >= out_.size() || out_[id].state != OutState::kOffered) return;
  OutFile& f = out_[id];
  if (answer == kAnswerResume) {
    f.resume.offset = static_cast<int64_t>(r.U64());
    f.resume.crc = r.U32();
    if (!r.Ok()) return;
  }
  f.answer = answer;
  f.state = OutState::kAnswered;
  if (answer != kAnswerAccept && answer != kAnswerResume) {
    f.state = OutState::kEnded;
    SetOutcome(f.report, answer == kAnswerExists ? Outcome::kSkipped
                         : answer == kAnswerRefused ? Outcome::kRefused : Outcome::kFailed,
               AnswerNote(answer));
  }
}

void LinkSession::OnStop(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  if (!r.Ok() || id >= out_.size()) return;
  OutFile& f = out_[id];
  if (f.state == OutState::kStreaming) queue_.push_back(EndOutgoing(&f, true));
}

void LinkSession::OnResult(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int result = r.U8();
  if (!r.Ok() || id >= out_.size()) return;
  if (result == kResultOk) SetOutcome(out_[id].report, Outcome::kDone, "");
  else SetOutcome(out_[id].report, Outcome::kFailed, ResultNote(result));
}

bool LinkSession::StartOutgoing(OutFile* f, std::string* msg) {
  const bool resume = f->answer == kAnswerResume && f->resume.offset <= f->file.size;
  int64_t offset = 0;
  if (!f->source.Open(f->file.path, resume ? &f->resume : nullptr, &offset, &f->crc)) {
    *msg = EndOutgoing(f, true);
    return true;
  }
  f->sent = offset;
  f->state = OutState::kStreaming;
  reports_[f->report].resumed_at = offset;
  sending_.file = f->file.name;
  sending_.file_size = f->file.size;
  sending_.file_done = offset;
  *msg = Message(kMsgStart, static_cast<uint32_t>(f - out_.data()));
  PutU64(msg, static_cast<uint64_t>(offset));
  return true;
}

std::string LinkSession::EndOutgoing(OutFile* f, bool aborted) {
  f->source.Close();
  f->state = OutState::kEnded;
  sending_.file.clear();
  sending_.file_size = sending_.file_done = 0;
  std::string m = Message(kMsgEnd, static_cast<uint32_t>(f - out_.data()));
  m.push_back(static_cast<char>(aborted ? kEndAborted : kEndComplete));
  PutU64(&m, static_cast<uint64_t>(f->sent));
  PutU32(&m, f->crc);
  return m;
}

bool LinkSession::NextFreshMessage(std::string* msg, int* tag) {
  block_count_ = 0;
  std::vector<std::string> parts(1);
  if (!NextPart(SIZE_MAX, true, &parts[0], tag)) return false;
  if (Version() >= kLeanVersion) {
    const size_t limit = std::min(static_cast<size_t>(BlockSize()) + kCompoundSlack, kMaxFrameBody - kDataHeader);
    // Only what is ready now: nothing waits to be packed.
    size_t used = 1 + kLongestPartLength + parts[0].size();
    for (std::string part; used + kLongestPartLength < limit &&
                           NextPart(limit - used - kLongestPartLength, block_count_ == 0, &part, tag);) {
      used += kLongestPartLength + part.size();
      parts.push_back(std::move(part));
    }
  }
  if (parts.size() == 1) {
    *msg = std::move(parts[0]);
    return true;
  }
  msg->assign(1, kMsgCompound);
  for (const std::string& part : parts) PutPart(msg, part);
  return true;
}

bool LinkSession::NextPart(size_t room, bool block_allowed, std::string* msg, int* tag) {
  if (!queue_.empty()) {
    if (queue_.front().size() > room) return false;
    *msg = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  if (!NextOutgoingMessage(room, block_allowed, msg)) return false;
  // One block at most in a message: its file bytes are counted by one tag.
  if (block_count_ > 0 && *tag < 0) *tag = static_cast<int>(current_out_);
  return true;
}

bool LinkSession::NextOutgoingMessage(size_t room, bool block_allowed, std::string* msg) {
  while (current_out_ < out_.size()) {
    OutFile& f = out_[current_out_];
    switch (f.state) {
      case OutState::kOffered:
        return false;  // its answer has not come yet
      case OutState::kEnded:
        ++current_out_;
        continue;
      case OutState::kAnswered:
        return room >= kFileEdgeBytes && StartOutgoing(&f, msg);
      case OutState::kStreaming: {
        const int64_t want = std::min<int64_t>(BlockSize(), f.file.size - f.sent);
        // A file that ends short while it is read ends there: room for its END too.
        if (room < kFileEdgeBytes || (want > 0 && (!block_allowed || static_cast<size_t>(want) + 1 > room)))
          return false;
        if (want <= 0) {
          *msg = EndOutgoing(&f, false);
          return true;
        }
        block_buffer_.assign(1, kMsgBlock);
        block_buffer_.resize(1 + static_cast<size_t>(want));
        int64_t n = f.source.Read(block_buffer_.data() + 1, want);
        if (n < 0) {
          *msg = EndOutgoing(&f, true);
          return true;
        }
        if (n == 0) {
          // The file got shorter since it was offered: it ends here.
          *msg = EndOutgoing(&f, false);
          return true;
        }
        block_buffer_.resize(1 + static_cast<size_t>(n));
        f.crc = Crc32(f.crc, block_buffer_.data() + 1, static_cast<size_t>(n));
        f.sent += n;
        *msg = block_buffer_;
        block_count_ = n;
        return true;
      }
    }
  }
  return false;
}

// --- Producing and time

std::string LinkSession::Produce(int64_t now_us) {
  if (refusing_ && !Finished()) return Refusal(now_us);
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
    if (more) pacer_.HeldBack();
    return Goodbye(now_us);
  }
  sending_.block = BlockSize();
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
    if (NextFreshMessage(&msg, &tag)) {
      recent_bytes_ += static_cast<double>(msg.size());
      if (recent_bytes_ > 2 * kErrorMemoryBytes) {
        recent_bytes_ /= 2;
        recent_errors_ /= 2;
      }
      return DataFrame({sender_.Send(msg, now_us, tag, block_count_)}, now_us);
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
  bye.push_back(static_cast<char>(kByeDone));
  std::string frame = Frame(bye, now_us);
  if (!peer_done_) return frame;
  for (int i = 1; i < kLastByes; ++i) frame += Frame(bye, now_us);
  End("");
  return frame;
}

std::string LinkSession::Retransmission(const std::vector<std::string>& bodies, int64_t now_us) {
  sending_.errors = sender_.Repairs();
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
  for (const auto& [tag, count] : sender_.TakeAcknowledged()) {
    if (tag < 0 || static_cast<size_t>(tag) >= out_.size()) continue;
    OutFile& f = out_[static_cast<size_t>(tag)];
    f.acked += count;
    sending_.payload_bytes += count;
    if (static_cast<size_t>(tag) == current_out_ && f.state == OutState::kStreaming)
      sending_.file_done = reports_[f.report].resumed_at + f.acked;
    clean_since_growth_ += count;
  }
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

bool LinkSession::AllDone() const {
  if (!AllSent() || !sender_.AllAcked()) return false;
  for (const OutFile& f : out_)
    if (reports_[f.report].outcome == Outcome::kPending) return false;
  if (peer_offer_count_ < 0 || static_cast<int64_t>(in_.size()) + offers_over_limit_ != peer_offer_count_)
    return false;
  for (const auto& [id, f] : in_)
    if (!f.resolved) return false;
  return true;
}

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
  if (refusing_) return now_us;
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

void LinkSession::SetOutcome(size_t report, Outcome outcome, const std::string& note) {
  const bool decided_now = reports_[report].outcome == Outcome::kPending;
  reports_[report].outcome = outcome;
  reports_[report].note = note;
  // A refused session has its one line, and nothing of the far side's to tell.
  if (decided_now && !refused_ && observer_ != nullptr) observer_->FileEnded(reports_[report]);
}

void LinkSession::End(const std::string& failure) {
  if (Finished()) return;
  failure_ = failure;
  if (offers_over_limit_ > 0)
    SetOutcome(over_limit_report_, Outcome::kRefused, "more than " + std::to_string(settings_.max_offers) + " offered at once");
  // The log says why, as the screen does.
  const std::string cut_off = failure.empty() || failure == kCutOff ? std::string(kCutOff) : std::string(kCutOff) + " (" + failure + ")";
  for (auto& [id, f] : in_)
    if (f.partial.handle >= 0) {
      CloseIncoming(&f, settings_.keep_partial);
      SetOutcome(f.report, Outcome::kFailed, settings_.keep_partial ? cut_off + ": partial kept" : cut_off);
    }
  for (OutFile& f : out_) f.source.Close();
  for (size_t i = 0; i < reports_.size(); ++i)
    if (reports_[i].outcome == Outcome::kPending) SetOutcome(i, Outcome::kFailed, cut_off);
  if (observer_ != nullptr && refused_) observer_->SessionRefused(failure);
  else if (!failure.empty() && observer_ != nullptr) observer_->SessionFailed(failure);
  phase_ = Phase::kEnded;
}

void LinkSession::Abort(const std::string& why) { End(why.empty() ? kCutOff : why); }

void LinkSession::CarrierLost(const std::string& why) {
  const bool over = phase_ == Phase::kClosing || (phase_ == Phase::kRunning && AllDone());
  End(over ? std::string() : why);
}

int LinkSession::ExitStatus() const {
  if (refused_) return kExitRefused;
  if (!Finished() || !failure_.empty()) return 1;
  for (const FileReport& r : reports_)
    if (r.outcome != Outcome::kDone && r.outcome != Outcome::kSkipped) return 1;
  return 0;
}

}  // namespace vorn
