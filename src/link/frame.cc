#include "link/frame.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "link/crc32.h"
#include "link/fec.h"

namespace vorn {

namespace {

// The modem's words that end a call: the call gone, or the modem back in
// command mode answering what it takes for commands (our own frames). Each
// comes as a line of its own: a line feed, the words, a carriage return.
constexpr const char* kModemResults[] = {"NO CARRIER", "ERROR", "OK"};
constexpr size_t kLongestModemResult = 10;

bool IsModemResult(const std::string& line) {
  return std::any_of(std::begin(kModemResults), std::end(kModemResults),
                     [&line](const char* r) { return line == r; });
}

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

bool NeedsEscape(uint8_t c, bool escape_xon_xoff) {
  if (c == kFrameFlag || c == kFrameEscape) return true;
  return escape_xon_xoff && (c == kXon || c == kXoff);
}

void AppendEscaped(const std::string& bytes, bool escape_xon_xoff, std::string* out) {
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    if (NeedsEscape(c, escape_xon_xoff)) {
      out->push_back(static_cast<char>(kFrameEscape));
      out->push_back(static_cast<char>(c ^ kEscapeXor));
    } else {
      out->push_back(ch);
    }
  }
}

size_t CountEscapes(const std::string& bytes, bool escape_xon_xoff) {
  size_t n = 0;
  for (char ch : bytes) n += NeedsEscape(static_cast<uint8_t>(ch), escape_xon_xoff) ? 1 : 0;
  return n;
}

std::string CrcBytes(const std::string& body, uint32_t key = 0) {
  std::string crc;
  PutU32(&crc, Crc32(0, body.data(), body.size()) ^ key);
  return crc;
}

// The bytes a map exchanges, in the order of its four bytes.
constexpr uint8_t kMappedSpecials[kMapBytes] = {kFrameFlag, kFrameEscape, kXon, kXoff};

bool IsSpecial(uint8_t c) {
  return std::find(std::begin(kMappedSpecials), std::end(kMappedSpecials), c) != std::end(kMappedSpecials);
}

// The byte each byte becomes under map (and back: the exchange is its own inverse).
std::array<uint8_t, 256> MapTable(const uint8_t (&map)[kMapBytes]) {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (size_t i = 0; i < kMapBytes; ++i) {
    table[kMappedSpecials[i]] = map[i];
    table[map[i]] = kMappedSpecials[i];
  }
  return table;
}

std::string Exchanged(const std::string& bytes, size_t from, const std::array<uint8_t, 256>& table) {
  std::string out(bytes.size() - from, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data()) + from;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(table[in[i]]);
  return out;
}

// A frame's line bytes but for its CRC's escapes: body, escapes, CRC, flag.
size_t LineBytesButCrcEscapes(const std::string& body, bool escape_xon_xoff) {
  return body.size() + CountEscapes(body, escape_xon_xoff) + kFrameCrcBytes + 1;
}

// What mending may cost, in field operations a line byte: at 115200 bps
// (11 520 bytes a second) and about a nanosecond an operation, a tenth of a
// core at most; a clean stretch saves up enough for a few of the largest
// frames mended in full.
constexpr int64_t kMendWorkPerByte = 1500;
constexpr int64_t kMendWorkSaved = 8000000;

// The most a decoder gathers between flags: the largest FEC frame.
constexpr size_t kMaxLineBody = MaxFecBody(kMaxFrameBody + kFrameCrcBytes);

// What a decoder gathers between flags: two of the largest frames, that a
// spoiled flag between them made one.
constexpr size_t kMaxGather = 2 * kMaxLineBody;


// A FEC frame: its type, or its two parity counts the same (the type damaged).
bool FecShaped(const std::string& body) {
  return body.size() > kFecHeader && (body[0] == kFrameFec || body[1] == body[2]);
}

// The header bytes of a FEC frame that were damaged: a type that is not 'F', one count of two.
int64_t FecHeaderDamage(const std::string& body) {
  return (body[0] != kFrameFec ? 1 : 0) + (body[1] != body[2] ? 1 : 0);
}

// What stands in for a byte the line took away: parity puts it right. No
// byte a flip turns into a flag, escape, XON or XOFF is 0, so it is always mended.
constexpr char kStandIn = 0;

// The flow-control bytes inside a frame whose places are kept for mending it:
// a frame with more is past what one line hit does.
constexpr size_t kMostFlowMends = 4;

// The escapes of a frame whose places are kept: each could be a byte a flip
// made an escape of. Only those in the codewords that can be at fault cost
// a decode (see FecReshape), a few in random bytes, and at most this many
// (of escapes, and of bytes that look escaped) are decoded.
constexpr size_t kMostEscapeMends = 256;
constexpr size_t kMostEscapeTries = 64;

// The places a frame read as two joined is cut at: those where the second's
// header could start, of which random bytes give about one in a thousand.
constexpr int kMostSplits = 8;

// A byte that an escape's second byte can be: a flip that spoiled the escape
// before it leaves it so, and the frame a byte longer.
bool LooksEscaped(uint8_t c) { return IsSpecial(c ^ kEscapeXor); }

// The parity counts a FEC frame's header gives: one, or two when its copies differ.
std::vector<int> ParityCounts(const std::string& body) {
  std::vector<int> counts{static_cast<uint8_t>(body[1])};
  if (body[2] != body[1]) counts.push_back(static_cast<uint8_t>(body[2]));
  return counts;
}

}  // namespace

size_t FrameLineBytes(const std::string& body, bool escape_xon_xoff) {
  return LineBytesButCrcEscapes(body, escape_xon_xoff) + CountEscapes(CrcBytes(body), escape_xon_xoff);
}

std::string MapFrameBody(const std::string& body, bool escape_xon_xoff) {
  std::array<size_t, 256> count{};
  for (uint8_t c : std::string_view(body)) ++count[c];
  // The plain bytes, least frequent first, to stand in for the special ones.
  std::vector<uint8_t> rare;
  for (int c = 0; c < 256; ++c)
    if (!IsSpecial(static_cast<uint8_t>(c))) rare.push_back(static_cast<uint8_t>(c));
  std::partial_sort(rare.begin(), rare.begin() + kMapBytes, rare.end(),
                    [&count](uint8_t x, uint8_t y) { return count[x] < count[y]; });
  uint8_t map[kMapBytes];
  size_t next_rare = 0;
  for (size_t i = 0; i < kMapBytes; ++i) {
    const uint8_t s = kMappedSpecials[i];
    map[i] = s;
    // An exchange costs the stand-in's escapes in place of the special's, and
    // saves the escape of the map byte itself.
    if (NeedsEscape(s, escape_xon_xoff) && count[rare[next_rare]] <= count[s]) map[i] = rare[next_rare++];
  }
  if (next_rare == 0) return body;
  std::string mapped(1, kFrameMapped);
  mapped.append(reinterpret_cast<const char*>(map), kMapBytes);
  mapped += Exchanged(body, 0, MapTable(map));
  // The map's bytes must not take the frame past what a decoder takes.
  if (mapped.size() > kMaxFrameBody) return body;
  // The CRC's own escapes (none to all of its bytes) decide only a near thing:
  // only then are both CRCs worked out.
  const size_t plain_cost = LineBytesButCrcEscapes(body, escape_xon_xoff);
  const size_t mapped_cost = LineBytesButCrcEscapes(mapped, escape_xon_xoff);
  if (mapped_cost + kFrameCrcBytes < plain_cost) return mapped;
  if (mapped_cost >= plain_cost + kFrameCrcBytes) return body;
  return FrameLineBytes(mapped, escape_xon_xoff) < FrameLineBytes(body, escape_xon_xoff) ? mapped : body;
}

bool UnmapFrameBody(const std::string& mapped, std::string* body) {
  if (mapped.size() <= 1 + kMapBytes || mapped[0] != kFrameMapped) return false;
  uint8_t map[kMapBytes];
  bool used[256] = {};
  for (size_t i = 0; i < kMapBytes; ++i) {
    map[i] = static_cast<uint8_t>(mapped[1 + i]);
    if (map[i] == kMappedSpecials[i]) continue;
    if (IsSpecial(map[i]) || used[map[i]]) return false;
    used[map[i]] = true;
  }
  *body = Exchanged(mapped, 1 + kMapBytes, MapTable(map));
  return true;
}

void EncodeFrame(const std::string& body, bool escape_xon_xoff, bool lead_flag, std::string* out,
                 int fec_parity, uint32_t key) {
  const std::string crc = CrcBytes(body, key);
  if (lead_flag) out->push_back(static_cast<char>(kFrameFlag));
  if (fec_parity > 0) {
    AppendEscaped(FecEncode(body + crc, fec_parity), escape_xon_xoff, out);
  } else {
    AppendEscaped(body, escape_xon_xoff, out);
    AppendEscaped(crc, escape_xon_xoff, out);
  }
  out->push_back(static_cast<char>(kFrameFlag));
}

FrameDecoder::FrameDecoder(bool drop_xon_xoff)
    : drop_xon_xoff_(drop_xon_xoff),
      mend_budget_(kMendWorkSaved),
      mend_work_per_byte_(kMendWorkPerByte),
      mend_work_most_(kMendWorkSaved) {}

void FrameDecoder::SetMendBudget(int64_t work_per_byte, int64_t most) {
  mend_work_per_byte_ = work_per_byte;
  mend_work_most_ = most;
  mend_budget_ = most;
}

void FrameDecoder::Feed(const uint8_t* data, size_t size, std::vector<std::string>* frames) {
  mend_budget_ = std::min(mend_work_most_, mend_budget_ + static_cast<int64_t>(size) * mend_work_per_byte_);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    WatchModemLine(c, frames->size());
    if (c == kFrameFlag) {
      EndFrame(frames);
      continue;
    }
    if (drop_xon_xoff_ && (c == kXon || c == kXoff)) {
      flow_ = c;
      flow_in_frame_ = !body_.empty() || escaped_ || broken_;
      if (!broken_ && flow_at_.size() < kMostFlowMends) flow_at_.push_back({body_.size(), escaped_ ? c : uint8_t{0}});
      continue;
    }
    if (broken_) continue;
    // ESC ESC is 0x5D like any other escaped byte: an escape hit on the line
    // then leaves a damaged byte, not a frame out of shape.
    if (c == kFrameEscape && !escaped_) {
      escaped_ = true;
      continue;
    }
    if (escaped_) {
      c ^= kEscapeXor;
      escaped_ = false;
      if (escape_at_.size() < kMostEscapeMends) escape_at_.push_back(body_.size());
    }
    if (body_.size() >= kMaxGather) {
      broken_ = true;
      continue;
    }
    body_.push_back(static_cast<char>(c));
    frame_has_data_ = frame_has_data_ || !IsLineEnd(c);
  }
}

void FrameDecoder::WatchModemLine(uint8_t c, size_t frames_so_far) {
  if (c == '\n') {
    modem_line_.clear();
    modem_line_open_ = true;
    modem_line_first_ = !frame_has_data_ && !broken_ && !escaped_;
    return;
  }
  if (!modem_line_open_) return;
  if (c != '\r') {
    if (modem_line_.size() < kLongestModemResult) modem_line_.push_back(static_cast<char>(c));
    else modem_line_open_ = false;
    return;
  }
  modem_line_open_ = false;
  if (!IsModemResult(modem_line_) || (modem_words_sure_ && !modem_words_.empty())) return;
  modem_words_ = modem_line_;
  modem_words_sure_ = modem_line_first_;
  modem_words_after_ = frames_so_far;
}

bool FrameDecoder::TakeModemWords(std::string* words, bool* sure, size_t* first_after) {
  if (modem_words_.empty()) return false;
  *words = std::move(modem_words_);
  *sure = modem_words_sure_;
  *first_after = modem_words_after_;
  modem_words_after_ = 0;
  modem_words_.clear();
  modem_words_sure_ = false;
  return true;
}

void FrameDecoder::AcceptKey(uint32_t key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
}

FrameDecoder::Keyed FrameDecoder::KeyOf(const std::string& bytes) const {
  if (bytes.size() <= kFrameCrcBytes) return Keyed::kNone;
  const size_t n = bytes.size() - kFrameCrcBytes;
  FieldReader r(bytes, n);
  const uint32_t key = r.U32() ^ Crc32(0, bytes.data(), n);
  // The echo key first: a key of 0 (a side that draws none) is never an echo.
  if (echo_key_ != 0 && key == echo_key_) return Keyed::kEcho;
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end() ? Keyed::kPeer : Keyed::kNone;
}

void FrameDecoder::TakeBody(std::string bytes, std::vector<std::string>* frames) {
  const bool echo = KeyOf(bytes) == Keyed::kEcho;
  bytes.resize(bytes.size() - kFrameCrcBytes);
  if (echo) ++echo_frames_;
  else frames->push_back(std::move(bytes));
}

void FrameDecoder::EndFrame(std::vector<std::string>* frames) {
  // Two flags in a row (the end of one frame, the start of the next) are no frame.
  bool empty = body_.empty() && !broken_ && !escaped_;
  bool thrown_away = false;
  if (!empty) {
    frame_bytes_ += static_cast<int64_t>(body_.size());
    int64_t damage = 1;
    const bool whole = body_.size() <= kMaxLineBody && !broken_;
    const bool good = whole && !escaped_ && TakeFrame(body_, 0, frames, &damage);
    mending_ = true;
    const bool mended = !good && ((whole && (Mend(frames) || MendJoined(frames))) || (!broken_ && MendSplit(frames)));
    mending_ = false;
    if (!good && !mended && mend_budget_ <= 0) ++mends_given_up_;
    thrown_away = !good && !mended;
    if (thrown_away) {
      ++bad_frames_;
      damaged_bytes_ += damage;
    }
    if (!good && flow_in_frame_) {
      // Not the modem's: it would have left the frame whole.
      if (flow_ != 0) flow_ = 0;
      else flow_noise_ = true;
    }
    if (thrown_away) left_over_ = {body_, escaped_, damage};
  }
  frame_has_data_ = false;
  if (!thrown_away) left_over_.body.clear();
  flow_in_frame_ = false;
  flow_at_.clear();
  escape_at_.clear();
  body_.clear();
  escaped_ = false;
  broken_ = false;
}

bool FrameDecoder::TakeFec(const std::string& body, int64_t shape_damage, std::vector<std::string>* frames,
                           int64_t* damage) {
  if (body.size() > kMaxLineBody || !FecShaped(body)) return false;
  for (int parity : ParityCounts(body)) {
    if (mending_ && (mend_budget_ <= 0 || (mend_budget_ -= FecDecodeWork(body.size(), parity)) < 0)) return false;
    FecDecoded d;
    if (!FecDecode(body, parity, &d)) continue;
    if (d.failed == 0 && TakeMended(std::move(d.bytes), d.corrected + FecHeaderDamage(body) + shape_damage, frames))
      return true;
    // A codeword past repair had more than the parity puts right; those
    // after it may only be out of place (a byte lost before them), one each.
    *damage = std::max<int64_t>(*damage, d.corrected + (d.failed > 0 ? parity / 2 + d.failed : 0));
  }
  return false;
}

bool FrameDecoder::TakeMended(std::string bytes, int64_t damage, std::vector<std::string>* frames) {
  if (KeyOf(bytes) == Keyed::kNone) return false;
  TakeBody(std::move(bytes), frames);
  ++fec_frames_;
  damaged_bytes_ += damage;
  if (damage > 0) ++repaired_frames_;
  return true;
}

// Every mend is tried only on a frame that failed, with a few candidates
// each, and every one must still give the CRC of the body: parity that a
// wrong guess fooled is caught there.
bool FrameDecoder::Mend(std::vector<std::string>* frames) {
  // Flow-control bytes inside a frame thrown away were most likely made by
  // a flip, but may have been the modem's.
  return (!flow_at_.empty() && MendFlowControl(frames)) || MendHeader(frames) ||
         MendLength(body_, escape_at_, escaped_, 0, frames);
}

bool FrameDecoder::MendFlowControl(std::vector<std::string>* frames) {
  // A flip that made XON or XOFF took that byte out of the frame: a stand-in
  // goes back in its place. One that took the escape bit off an escaped XON
  // or XOFF left the byte after it unescaped in error: the flow byte was the
  // frame's own, and that byte goes back as it came. The frame may have
  // lost its shape elsewhere as well.
  std::string mended = body_;
  std::vector<size_t> escapes = escape_at_;
  bool ended_escaped = escaped_;
  int64_t exact = 0;
  for (auto f = flow_at_.rbegin(); f != flow_at_.rend(); ++f) {
    for (size_t& e : escapes) e += e >= f->at ? 1 : 0;
    if (f->escaped == 0) {
      mended.insert(f->at, 1, kStandIn);
      continue;
    }
    if (f->at < mended.size()) mended[f->at] = static_cast<char>(mended[f->at] ^ kEscapeXor);
    else ended_escaped = false;
    mended.insert(f->at, 1, static_cast<char>(f->escaped));
    ++exact;
  }
  int64_t damage = 0;
  return (!ended_escaped && TakeFec(mended, exact, frames, &damage)) ||
         MendLength(mended, escapes, ended_escaped, exact, frames);
}

bool FrameDecoder::MendHeader(std::vector<std::string>* frames) {
  // A dropped type byte leaves the counts first; a dropped count, the type
  // and the other count with a codeword byte after it.
  if (body_.size() <= kFecHeader) return false;
  std::string mended = body_;
  if (body_[0] == body_[1] && IsFecParity(static_cast<uint8_t>(body_[0]))) mended.insert(0, 1, kFrameFec);
  else if (body_[0] == kFrameFec && IsFecParity(static_cast<uint8_t>(body_[1])) && body_[1] != body_[2])
    mended.insert(1, 1, body_[1]);
  else
    return false;
  int64_t damage = 0;
  return TakeFec(mended, 1, frames, &damage);
}

bool FrameDecoder::MendLength(const std::string& body, const std::vector<size_t>& escapes, bool ended_escaped,
                              int64_t shape_damage, std::vector<std::string>* frames) {
  if (body.size() > kMaxLineBody || !FecShaped(body)) return false;
  // The first byte any change makes could already be damaged: the least a mend costs.
  BestMend best(this, FecHeaderDamage(body) + shape_damage + 1);
  const std::string stand_in(1, kStandIn);
  FecDecoded d;
  for (int parity : ParityCounts(body)) {
    if (best.Done()) break;
    // A flip that made an escape took the byte it hit and unescaped the next:
    // a stand-in goes back before that one, escaped again. One just before
    // the closing flag leaves the escape waiting: a stand-in ends the frame.
    FecReshape longer(body, parity, 1);
    longer.SetBudget(&mend_budget_);
    for (size_t at : escapes) {
      if (longer.Tries() >= kMostEscapeTries) break;
      const std::string back = stand_in + static_cast<char>(body[at] ^ kEscapeXor);
      if (longer.Try(at, 1, back, 0, &d) && best.Offer(&d, 0)) break;
    }
    if (ended_escaped && longer.Try(body.size(), 0, stand_in, 0, &d)) best.Offer(&d, 0);
    // A flip that spoiled an escape left a byte for it and the next one as
    // escaped: the pair goes back to the byte escaped.
    FecReshape shorter(body, parity, -1);
    shorter.SetBudget(&mend_budget_);
    for (size_t at = kFecHeader + 1; at < body.size() && !best.Done() && shorter.Tries() < kMostEscapeTries; ++at) {
      if (!LooksEscaped(static_cast<uint8_t>(body[at]))) continue;
      const std::string back(1, static_cast<char>(body[at] ^ kEscapeXor));
      if (shorter.Try(at - 1, 2, back, -1, &d)) best.Offer(&d, 1);
    }
    // A byte the line dropped: the frame is a byte short at a place nothing
    // marks. Only the codewords where it can be are searched, every place in them.
    for (const auto& places : longer.InsertPlaces())
      if (!best.Done()) longer.TryStandIns(places, kStandIn, [&best](FecDecoded* mended) { return best.Offer(mended, 0); });
  }
  return best.Take(this, frames);
}

bool FrameDecoder::BestMend::Offer(FecDecoded* d, int64_t shape_damage) {
  const int64_t damage = least_ - 1 + d->corrected + shape_damage;
  if ((damage_ < 0 || damage < damage_) && decoder_->KeyOf(d->bytes) != Keyed::kNone) {
    bytes_ = std::move(d->bytes);
    damage_ = damage;
  }
  return Done();
}

bool FrameDecoder::BestMend::Take(FrameDecoder* decoder, std::vector<std::string>* frames) {
  return damage_ >= 0 && decoder->TakeMended(std::move(bytes_), damage_, frames);
}

bool FrameDecoder::MendJoined(std::vector<std::string>* frames) {
  // A flip that made a flag cut a frame in two, each thrown away: the two go
  // back together with a stand-in for the byte hit. One that took the escape
  // bit off an escaped flag left the first part waiting for it: the flag
  // goes back as it was.
  if (left_over_.body.empty()) return false;
  const std::string joined =
      left_over_.body + (left_over_.escaped ? static_cast<char>(kFrameFlag) : kStandIn) + body_;
  const int64_t shape_damage = left_over_.escaped ? 1 : 0;
  int64_t damage = 0;
  if (!TakeFec(joined, shape_damage, frames, &damage) && !MendLength(joined, {}, escaped_, shape_damage, frames))
    return false;
  // The first part was counted thrown away, with the damage guessed then:
  // the two are one frame mended now, counted as that alone.
  --bad_frames_;
  damaged_bytes_ -= left_over_.damage;
  return true;
}

bool FrameDecoder::TakeFrame(const std::string& body, int64_t shape_damage, std::vector<std::string>* frames,
                             int64_t* damage) {
  if (body.size() > kMaxFrameBody + kFrameCrcBytes || KeyOf(body) == Keyed::kNone)
    return TakeFec(body, shape_damage, frames, damage);
  TakeBody(body, frames);
  damaged_bytes_ += shape_damage;
  if (shape_damage > 0) ++repaired_frames_;
  return true;
}

bool FrameDecoder::MendSplit(std::vector<std::string>* frames) {
  // A flip that spoiled the flag between two frames, or a dropped flag, made
  // them one: it is cut where the second's FEC header could start, its type
  // or one count damaged at most, the byte before the cut the flag hit or not.
  const auto parity_at = [this](size_t i) { return IsFecParity(static_cast<uint8_t>(body_[i])); };
  int tried = 0;
  for (size_t cut = kFecHeader + 2; cut + kFecHeader < body_.size() && tried < kMostSplits; ++cut) {
    const bool header = body_[cut] == kFrameFec ? parity_at(cut + 1) || parity_at(cut + 2)
                                                : body_[cut + 1] == body_[cut + 2] && parity_at(cut + 1);
    if (!header) continue;
    ++tried;
    const std::string second = body_.substr(cut);
    for (size_t flag_byte : {1, 0}) {
      int64_t damage = 1;
      if (!TakeFrame(body_.substr(0, cut - flag_byte), 1, frames, &damage)) continue;
      if (!TakeFrame(second, 0, frames, &damage)) {
        ++bad_frames_;
        damaged_bytes_ += damage;
      }
      return true;
    }
  }
  return false;
}

uint8_t FrameDecoder::TakeFlowControl() {
  uint8_t f = flow_;
  flow_ = 0;
  return f;
}

bool FrameDecoder::TakeFlowNoise() {
  const bool noise = flow_noise_;
  flow_noise_ = false;
  return noise;
}

void PutU16(std::string* out, uint32_t v) {
  for (int i = 0; i < 2; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool FieldReader::Need(size_t n) {
  if (!ok_ || pos_ > body_.size() || body_.size() - pos_ < n) ok_ = false;
  return ok_;
}

uint8_t FieldReader::U8() {
  if (!Need(1)) return 0;
  return static_cast<uint8_t>(body_[pos_++]);
}

uint32_t FieldReader::U16() {
  uint32_t lo = U8();
  return lo | uint32_t{U8()} << 8;
}

uint32_t FieldReader::U32() {
  uint32_t lo = U16();
  return lo | U16() << 16;
}

uint64_t FieldReader::U64() {
  uint64_t lo = U32();
  return lo | uint64_t{U32()} << 32;
}

std::string FieldReader::Bytes(size_t n) {
  if (!Need(n)) return "";
  std::string s = body_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string FieldReader::Rest() {
  if (!ok_) return "";
  std::string s = body_.substr(pos_);
  pos_ = body_.size();
  return s;
}

}  // namespace vorn
