// The data block size of one direction: blocks start small and double as
// clean bytes are acknowledged, and on a damaging line shrink to the size that
// moves most per byte sent. It owns the error rate seen and the growth so far.
#pragma once

#include <cstdint>
#include <cstddef>
#include <set>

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
  // The far side has named messages missing in strokes runs of them next to
  // each other so far: a burst of noise takes a run at once, and the block
  // that pays is judged by how often the line strikes, not by how many
  // blocks a stroke takes.
  void Damaged(int64_t strokes);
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
  // The error rate seen on this direction, in strokes of damage and the bytes sent.
  double recent_errors_ = 0;
  double recent_bytes_ = 0;
  int64_t counted_damage_ = 0;
};

// Whether the parity this side sends pays for itself. It is chosen as if the
// line damaged bytes here and there; a burst of noise instead spoils a run of
// bytes past any parity, and the frames it takes go again all the same. So
// the first copies lost that carried parity are set against those that would
// have been lost without it: where parity saves too few of them, frames go
// plain for a while, then parity is tried again.
class ParityJudge {
 public:
  // The first copy of message seq went with parity; without it, it would
  // have been lost with the chance plain_loss.
  void SentWithParity(uint32_t seq, size_t bytes, double plain_loss);
  // A data frame of bytes went plain.
  void SentPlain(size_t bytes);
  // The far side named message seq missing.
  void Named(uint32_t seq);
  // False while parity is held back.
  bool Pays() const { return held_bytes_left_ <= 0; }

 private:
  std::set<uint32_t> with_parity_;  // the recent first copies that went with parity
  double plain_losses_ = 0;  // expected of those, had they gone plain
  double losses_ = 0;        // of those, named missing
  int64_t held_bytes_left_ = 0;
  int64_t bytes_sent_ = 0;
};

}  // namespace vorn
