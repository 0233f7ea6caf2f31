// The data block size of one direction: blocks start small and double as
// clean bytes are acknowledged, and on a damaging line shrink to the size that
// moves most per byte sent. It owns the error rate seen and the growth so far.
#pragma once

#include <cstdint>
#include <cstddef>

namespace vorn {

// The smallest data block: on a very noisy line only small frames get through.
constexpr int kMinBlock = 32;
// The first blocks; each doubles once its size has been acknowledged clean.
constexpr int kStartBlock = 128;

class BlockSizer {
 public:
  // most: the largest block this side sends.
  explicit BlockSizer(int most) : most_(most) {}

  // A message of bytes went out fresh: the error rate is judged over the recent ones.
  void Sent(size_t bytes);
  // The far side has named named messages missing so far.
  void Damaged(int64_t named);
  // count bytes were acknowledged clean.
  void Clean(int64_t count) { clean_since_growth_ += count; }
  // A clean stretch of the block's size lets the block double.
  void Grow();
  // The size to send now: at most largest, limit and what the damage calls for;
  // overhead is what the line takes for a block whatever its size.
  int Size(int largest, double overhead, double limit) const;

 private:
  int most_;
  int grown_block_ = kStartBlock;
  int64_t clean_since_growth_ = 0;
  // The error rate seen on this direction, in damaged messages and the bytes sent.
  double recent_errors_ = 0;
  double recent_bytes_ = 0;
  int64_t counted_damage_ = 0;
};

}  // namespace vorn
