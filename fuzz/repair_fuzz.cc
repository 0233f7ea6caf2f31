// Fuzz target for the mending of damaged frames alone: a frame as the
// deframer would have read it (its bytes, the places of its escapes and of
// the flow-control bytes dropped from it, whether it ended escaped), handed
// to the repair after the frame before it was thrown away. The target checks
// what repair promises: every frame it takes bears its CRC, no more frames
// come of a frame than two, and the counts of frames thrown away stay whole.
//
// The input: a flags byte (bit 0: the frame ended in an escape, bit 1: it
// was broken, bit 2: the frame before it is kept for joining), a count of
// escape places and one of flow-control places, those places as two bytes
// each, then the bytes of the frame before and of the frame, split at a
// two-byte length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/crc32.h"
#include "link/frame.h"
#include "link/repair.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// Takes frames whose CRC (unkeyed) matches and keeps count.
class CheckedSink : public vorn::FrameSink {
 public:
  bool Keyed(const std::string& bytes) const override {
    if (bytes.size() <= vorn::kFrameCrcBytes) return false;
    const size_t n = bytes.size() - vorn::kFrameCrcBytes;
    vorn::FieldReader r(bytes, n);
    return r.U32() == vorn::Crc32(0, bytes.data(), n);
  }
  void Take(std::string bytes, bool, int64_t damage) override {
    Require(Keyed(bytes) && damage >= 0);
    ++taken;
  }
  void CountThrownAway(int64_t frames, int64_t) override { thrown_away += frames; }
  int64_t taken = 0;
  int64_t thrown_away = 0;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  size_t U16() { return U8() | static_cast<size_t>(U8()) << 8; }
  std::string Bytes(size_t n) {
    const size_t take = std::min(n, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.U8();
  const size_t escapes = in.U8() % (vorn::kMostEscapeMends + 1);
  const size_t flows = in.U8() % (vorn::kMostFlowMends + 1);
  std::vector<size_t> escape_places, flow_places;
  for (size_t i = 0; i < escapes; ++i) escape_places.push_back(in.U16());
  for (size_t i = 0; i < flows; ++i) flow_places.push_back(in.U16());
  const std::string before = in.Bytes(in.U16());
  vorn::ReadFrame f;
  f.body = in.Bytes(vorn::kMaxLineBody);
  f.escaped = (flags & 1) != 0;
  f.broken = (flags & 2) != 0;
  // The places the deframer keeps are in order and inside the frame.
  for (size_t p : escape_places)
    if (!f.body.empty() && (f.escape_at.empty() || f.escape_at.back() < p % f.body.size()))
      f.escape_at.push_back(p % f.body.size());
  for (size_t p : flow_places) {
    const size_t at = p % (f.body.size() + 1);
    if (f.flow_at.empty() || f.flow_at.back().at <= at) f.flow_at.push_back({at, (p & 0x8000) ? vorn::kXon : uint8_t{0}});
  }

  CheckedSink sink;
  vorn::FrameRepair repair(&sink);
  repair.Earn(size);
  vorn::ReadFrame first;
  first.body = before;
  repair.Ended(first, (flags & 4) != 0 && !before.empty(), 1);
  const bool whole = f.body.size() <= vorn::kMaxLineBody && !f.broken;
  int64_t damage = 1;
  const bool taken = whole && !f.escaped && repair.TakeFrame(f.body, 0, &damage);
  const bool mended = !taken && repair.Mend(f, whole);
  Require(sink.taken <= 2);
  Require((taken || mended) == (sink.taken > 0));
  // A join undoes the one frame before counted thrown away, a split counts its second part.
  Require(sink.thrown_away >= -1 && sink.thrown_away <= 1);
  return 0;
}
