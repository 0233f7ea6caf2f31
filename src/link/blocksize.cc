#include "link/blocksize.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// The error rate is judged over about this many recent bytes.
constexpr double kErrorMemoryBytes = 64 * 1024;

// Parity that saves fewer than this share of the frames that would be lost
// without it does not pay for what it costs; on a line that damages bytes
// here and there it saves nearly all of them.
constexpr double kParityMustSave = 0.5;
// Losses enough to judge by, and the memory of the judgement.
constexpr double kJudgedLosses = 8;
constexpr double kJudgeMemoryLosses = 32;
// Data bytes that go plain before parity is tried again.
constexpr int64_t kPlainHoldBytes = 128 * 1024;
// Until this many bytes have gone the far side's report of the noise is young.
constexpr int64_t kJudgeAfterBytes = 16 * 1024;
// A first copy not named missing while this many newer ones went came
// through: nothing in flight is further apart.
constexpr uint32_t kJudgedWithin = 1024;

}  // namespace

void BlockSizer::Sent(size_t bytes) {
  recent_bytes_ += static_cast<double>(bytes);
  if (recent_bytes_ > 2 * kErrorMemoryBytes) {
    recent_bytes_ /= 2;
    recent_errors_ /= 2;
  }
}

void BlockSizer::Damaged(int64_t strokes) {
  // Only what the far side named missing is damage; a timeout may only have
  // hurried an answer. It counts as soon as it is named, so that the copy
  // sent again already goes at the block size it calls for.
  if (strokes == counted_damage_) return;
  clean_since_growth_ = 0;
  recent_errors_ += static_cast<double>(strokes - counted_damage_);
  counted_damage_ = strokes;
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

void ParityJudge::SentWithParity(uint32_t seq, size_t bytes, double plain_loss) {
  bytes_sent_ += static_cast<int64_t>(bytes);
  plain_losses_ += plain_loss;
  with_parity_.insert(seq);
  while (seq - *with_parity_.begin() > kJudgedWithin) with_parity_.erase(with_parity_.begin());
  if (plain_losses_ > kJudgeMemoryLosses) {
    plain_losses_ /= 2;
    losses_ /= 2;
  }
}

void ParityJudge::SentPlain(size_t bytes) {
  bytes_sent_ += static_cast<int64_t>(bytes);
  held_bytes_left_ -= static_cast<int64_t>(bytes);
}

void ParityJudge::Named(uint32_t seq) {
  if (with_parity_.erase(seq) == 0) return;
  losses_ += 1;
  // Until the far side's report of the noise is of some length, parity may
  // fall short merely because the report is young.
  if (bytes_sent_ < kJudgeAfterBytes) return;
  if (losses_ >= kJudgedLosses && losses_ > (1 - kParityMustSave) * plain_losses_) {
    held_bytes_left_ = kPlainHoldBytes;
    losses_ = 0;
    plain_losses_ = 0;
    with_parity_.clear();
  }
}

}  // namespace vorn
