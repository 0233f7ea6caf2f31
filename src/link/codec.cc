#include "link/codec.h"

#include <utility>

#include "link/channel.h"

namespace vorn {

namespace {

// A flow-control stop that no XON ends is taken as noise after this long.
constexpr int64_t kXoffLimitUs = 1000000;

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

// A frame as its reader takes it: a block's DATA unfolded, a mapped frame's
// inner body; only data goes mapped, and a broken map stays as it came.
void MakePlain(std::string* body) {
  if ((*body)[0] == kFrameBlockData) {
    if (body->size() >= kDataHeader) *body = UnfoldBlock(*body);
    return;
  }
  if ((*body)[0] != kFrameMapped) return;
  std::string inner;
  if (!UnmapFrameBody(*body, &inner) || inner[0] == kFrameMapped || !IsDataFrameType(inner[0])) return;
  *body = std::move(inner);
  MakePlain(body);
}

}  // namespace

bool IsDataFrameType(char type) {
  return type == kFrameData || type == kFrameBlockData || type == kFramePiece || type == kFrameMapped;
}

LineCodec::LineCodec(bool xon_xoff) : xon_xoff_(xon_xoff), decoder_(xon_xoff) {}

bool LineCodec::EscapeXonXoff() const {
  // Until the peer has told us its settings, assume it needs them escaped.
  return xon_xoff_ || peer_xon_xoff_.value_or(true);
}

std::string LineCodec::Encode(const std::string& body, bool lead_flag, int parity, uint32_t key) const {
  std::string out;
  EncodeFrame(body, EscapeXonXoff(), lead_flag, &out, parity, key);
  return out;
}

std::string LineCodec::DataBody(const std::string& body, bool lean) const {
  return lean ? MapFrameBody(FoldBlock(body), EscapeXonXoff()) : body;
}

void LineCodec::Feed(const uint8_t* data, size_t size, int64_t now_us, std::vector<std::string>* frames) {
  const size_t first = frames->size();
  decoder_.Feed(data, size, frames);
  if (uint8_t flow = decoder_.TakeFlowControl()) paused_until_us_ = flow == kXoff ? now_us + kXoffLimitUs : 0;
  // A stop that noise made inside a frame is no stop.
  if (decoder_.TakeFlowNoise()) paused_until_us_ = 0;
  for (size_t i = first; i < frames->size(); ++i) MakePlain(&(*frames)[i]);
}

}  // namespace vorn
