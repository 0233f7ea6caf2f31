#include "link/frame.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "link/crc32.h"
#include "link/fec.h"
#include "link/repair.h"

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

}  // namespace

bool IsEscapable(uint8_t c) {
  return std::find(std::begin(kMappedSpecials), std::end(kMappedSpecials), c) != std::end(kMappedSpecials);
}

namespace {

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

// What a decoder gathers between flags: two of the largest frames, that a
// spoiled flag between them made one.
constexpr size_t kMaxGather = 2 * kMaxLineBody;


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
    if (!IsEscapable(static_cast<uint8_t>(c))) rare.push_back(static_cast<uint8_t>(c));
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
    if (IsEscapable(map[i]) || used[map[i]]) return false;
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

FrameDecoder::FrameDecoder(bool drop_xon_xoff) : drop_xon_xoff_(drop_xon_xoff), repair_(this) {}

void FrameDecoder::Feed(const uint8_t* data, size_t size, std::vector<std::string>* frames) {
  taken_ = frames;
  repair_.Earn(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    WatchModemLine(c, frames->size());
    if (c == kFrameFlag) {
      EndFrame();
      continue;
    }
    if (drop_xon_xoff_ && (c == kXon || c == kXoff)) {
      flow_ = c;
      flow_in_frame_ = !frame_.body.empty() || frame_.escaped || frame_.broken;
      if (!frame_.broken && frame_.flow_at.size() < kMostFlowMends) frame_.flow_at.push_back({frame_.body.size(), frame_.escaped ? c : uint8_t{0}});
      continue;
    }
    if (frame_.broken) continue;
    // ESC ESC is 0x5D like any other escaped byte: an escape hit on the line
    // then leaves a damaged byte, not a frame out of shape.
    if (c == kFrameEscape && !frame_.escaped) {
      frame_.escaped = true;
      continue;
    }
    if (frame_.escaped) {
      c ^= kEscapeXor;
      frame_.escaped = false;
      if (frame_.escape_at.size() < kMostEscapeMends) frame_.escape_at.push_back(frame_.body.size());
    }
    if (frame_.body.size() >= kMaxGather) {
      frame_.broken = true;
      continue;
    }
    frame_.body.push_back(static_cast<char>(c));
    frame_has_data_ = frame_has_data_ || !IsLineEnd(c);
  }
}

void FrameDecoder::WatchModemLine(uint8_t c, size_t frames_so_far) {
  if (c == '\n') {
    modem_line_.clear();
    modem_line_open_ = true;
    modem_line_first_ = !frame_has_data_ && !frame_.broken && !frame_.escaped;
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

FrameDecoder::KeyKind FrameDecoder::KeyOf(const std::string& bytes) const {
  if (bytes.size() <= kFrameCrcBytes) return KeyKind::kNone;
  const size_t n = bytes.size() - kFrameCrcBytes;
  FieldReader r(bytes, n);
  const uint32_t key = r.U32() ^ Crc32(0, bytes.data(), n);
  // The echo key first: a key of 0 (a side that draws none) is never an echo.
  if (echo_key_ != 0 && key == echo_key_) return KeyKind::kEcho;
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end() ? KeyKind::kPeer : KeyKind::kNone;
}

bool FrameDecoder::Keyed(const std::string& bytes) const { return KeyOf(bytes) != KeyKind::kNone; }

void FrameDecoder::Take(std::string bytes, bool fec, int64_t damage) {
  const bool echo = KeyOf(bytes) == KeyKind::kEcho;
  bytes.resize(bytes.size() - kFrameCrcBytes);
  if (echo) ++counts_.echo_frames;
  else taken_->push_back(std::move(bytes));
  if (fec) ++counts_.fec_frames;
  counts_.damaged_bytes += damage;
  if (damage > 0) ++counts_.repaired_frames;
}

void FrameDecoder::CountThrownAway(int64_t frames, int64_t damage) {
  counts_.bad_frames += frames;
  counts_.damaged_bytes += damage;
}

void FrameDecoder::EndFrame() {
  // Two flags in a row (the end of one frame, the start of the next) are no frame.
  const bool empty = frame_.body.empty() && !frame_.broken && !frame_.escaped;
  bool thrown_away = false;
  int64_t damage = 1;
  if (!empty) {
    counts_.frame_bytes += static_cast<int64_t>(frame_.body.size());
    const bool whole = frame_.body.size() <= kMaxLineBody && !frame_.broken;
    const bool good = whole && !frame_.escaped && repair_.TakeFrame(frame_.body, 0, &damage);
    thrown_away = !good && !repair_.Mend(frame_, whole);
    if (thrown_away) CountThrownAway(1, damage);
    if (!good && flow_in_frame_) {
      // Not the modem's: it would have left the frame whole.
      if (flow_ != 0) flow_ = 0;
      else flow_noise_ = true;
    }
  }
  repair_.Ended(frame_, thrown_away, damage);
  frame_has_data_ = false;
  flow_in_frame_ = false;
  frame_.body.clear();
  frame_.escaped = false;
  frame_.broken = false;
  frame_.flow_at.clear();
  frame_.escape_at.clear();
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
