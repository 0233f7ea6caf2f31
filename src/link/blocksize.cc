#include "link/blocksize.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// The error rate is judged over about this many recent bytes.
constexpr double kErrorMemoryBytes = 64 * 1024;

}  // namespace

void BlockSizer::Sent(size_t bytes) {
  recent_bytes_ += static_cast<double>(bytes);
  if (recent_bytes_ > 2 * kErrorMemoryBytes) {
    recent_bytes_ /= 2;
    recent_errors_ /= 2;
  }
}

void BlockSizer::Damaged(int64_t named) {
  // Only what the far side named missing is damage; a timeout may only have
  // hurried an answer. It counts as soon as it is named, so that the copy
  // sent again already goes at the block size it calls for.
  if (named == counted_damage_) return;
  clean_since_growth_ = 0;
  recent_errors_ += static_cast<double>(named - counted_damage_);
  counted_damage_ = named;
}

void BlockSizer::Grow() {
  while (clean_since_growth_ >= grown_block_ && grown_block_ < most_) {
    clean_since_growth_ -= grown_block_;
    grown_block_ *= 2;
  }
}

int BlockSizer::Size(int largest, double overhead, double limit) const {
  // The block that moves most per byte sent when a block of b is damaged with
  // probability about b times the error rate per byte: b = sqrt(overhead / rate).
  double best = largest;
  if (recent_errors_ > 0) best = std::sqrt(overhead * recent_bytes_ / recent_errors_);
  best = std::min({best, static_cast<double>(grown_block_), limit});
  return std::clamp(static_cast<int>(best), std::min(kMinBlock, largest), largest);
}

}  // namespace vorn
