// Repair of damaged frames: the ways a FEC frame the line changed could be
// mended (a byte lost or gained, a flow-control byte made, a flag made or
// spoiled, the header hit), each tried under a budget of work that the line's
// bytes pay for. It owns the search and its budget; frame.h owns the
// deframing and fec.h the Reed-Solomon codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/fec.h"

namespace vorn {

// A FEC body whose length the line changed by a byte (a byte lost, or one
// gained), read as the codewords it has with delta bytes more (1 or -1).
// Before the change every codeword stands where it was sent, after it every
// one stands delta bytes off: those decode as they are and are decoded once,
// so each change tried costs only the codewords it touches.
class FecReshape {
 public:
  FecReshape(const std::string& body, int parity, int delta);
  // False when no codewords of that parity make up the changed length.
  bool Fits() const { return Codewords() > 0; }
  // Where a byte put back (delta 1) could mend it: the codewords (as the
  // places a byte could go back at) with every one before them decoding
  // where it stands and every one after them a byte off, fewest bytes put
  // right in those first, at most two.
  std::vector<std::pair<size_t, size_t>> InsertPlaces();
  // Tries a stand-in byte (an erasure) at every place of one codeword of InsertPlaces in
  // turn, as Try(at, 0, stand_in, 0) would, but carrying the codeword's
  // syndromes from one place to the next: only a place where the parity
  // corrects the stand-in is decoded. offer takes the protected bytes of
  // each place that mends the frame, and says when to stop.
  void TryStandIns(std::pair<size_t, size_t> places, uint8_t stand_in,
                   const std::function<bool(FecDecoded*)>& offer);
  // The protected bytes when the erase bytes at `at` give way to insert (its
  // size less erase being delta) and every codeword is then corrected. guess
  // (an index into insert, or -1) is a stand-in byte (an erasure): its codeword must be
  // clean or have it mended, else the change is refused; it counts among the
  // bytes corrected either way.
  bool Try(size_t at, size_t erase, const std::string& insert, int guess, FecDecoded* out);
  // The changes Try has decoded codewords for (those that could fit at all).
  size_t Tries() const { return tries_; }
  // The work the search may still do, in field operations: each decode takes
  // its share from *budget, and none is begun once it is spent (what is
  // left undecoded is then past repair).
  void SetBudget(int64_t* budget) { budget_ = budget; }

 private:
  struct Word {
    int repaired = -2;  // not yet decoded; -1 past repair
    std::string share;
  };
  // The protected bytes with codeword k as given and the others read as they fit around it.
  void Assemble(size_t k, const std::vector<uint8_t>& word, int repaired, FecDecoded* out);
  // Codeword k read from its bytes in body where it stands (shift 0) or delta bytes off (1).
  const Word& Read(size_t k, int shift);
  size_t Codewords() const { return share_.size(); }
  // The first codeword that does not decode where it stands (Codewords() when none).
  size_t InPlaceUntil();
  // The first codeword from which every one decodes delta bytes off.
  size_t ShiftedFrom();

  const std::string& body_;
  int parity_;
  int delta_;
  std::vector<size_t> start_;  // where codeword k starts in the changed body, and its end
  std::vector<size_t> share_;
  std::vector<Word> read_[2];
  // Takes work from the budget; false when it was already spent.
  bool Spend(int64_t work);

  size_t tries_ = 0;
  int64_t* budget_ = nullptr;
};

// The flow-control bytes inside a frame whose places are kept for mending it:
// a frame with more is past what one line hit does.
constexpr size_t kMostFlowMends = 4;
// The escapes of a frame whose places are kept.
constexpr size_t kMostEscapeMends = 256;

// Where in a frame's bytes a flow-control byte was dropped, and the byte
// when it came right after an escape (0 when not).
struct FlowAt {
  size_t at;
  uint8_t escaped;
};

// A frame as the deframer read it between two flags.
struct ReadFrame {
  std::string body;
  bool escaped = false;  // it ended in an escape
  bool broken = false;   // too long, or gathered no further
  std::vector<FlowAt> flow_at;
  std::vector<size_t> escape_at;  // the places of escaped bytes
};

// The deframer, as repair sees it: which checked bytes it takes and the counts it keeps.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Whether bytes (ending in their CRC) bear a key the deframer takes.
  virtual bool Keyed(const std::string& bytes) const = 0;
  // Takes bytes whose CRC matched (fec: they came as a FEC frame), damage
  // bytes of them corrected.
  virtual void Take(std::string bytes, bool fec, int64_t damage) = 0;
  // Frames counted thrown away, and their damage, up or down.
  virtual void CountThrownAway(int64_t frames, int64_t damage) = 0;
};

// What the deframer hands a frame to: taking it when its CRC matches (or its
// parity corrects it), else mending it.
class FrameRepair {
 public:
  explicit FrameRepair(FrameSink* sink);
  // Mending is paid for by the bytes of the line: each byte read gives it
  // work_per_byte field operations, up to most saved up (a frame of the
  // largest kind mended after a clean stretch), so that no input can make
  // the decoder slower than the line by more than that. A frame it cannot
  // pay for is thrown away and counted as damage like any other.
  void SetBudget(int64_t work_per_byte, int64_t most);
  // Line bytes read: their share of work.
  void Earn(size_t line_bytes);
  // Frames whose mending stopped for want of budget.
  int64_t GivenUp() const { return given_up_; }
  // A plain frame with a good CRC or a FEC frame its parity corrects, its
  // body taken; else *damage is the least damage it had.
  bool TakeFrame(const std::string& body, int64_t shape_damage, int64_t* damage);
  // A frame that was not taken, mended (whole: it is not past the size of a frame).
  bool Mend(const ReadFrame& f, bool whole);
  // The frame just ended, thrown away or not: one thrown away may be the
  // first part of the next, that a flag a flip made cut from it.
  void Ended(const ReadFrame& f, bool thrown_away, int64_t damage);

 private:
  // A FEC frame corrected, its body taken; else *damage is the least damage it had.
  bool TakeFec(const std::string& body, int64_t shape_damage, int64_t* damage);
  // Protected bytes corrected with damage: taken when their CRC matches.
  bool TakeMended(std::string bytes, int64_t damage);
  // The ways the bytes read could have come from the frame sent, each tried.
  bool MendShape(const ReadFrame& f);
  bool MendFlowControl(const ReadFrame& f);
  bool MendHeader(const ReadFrame& f);
  bool MendJoined(const ReadFrame& f);
  bool MendSplit(const ReadFrame& f);
  // A frame a byte longer or shorter than it was sent: a hit escape, a dropped byte.
  bool MendLength(const std::string& body, const std::vector<size_t>& escapes, bool ended_escaped,
                  int64_t shape_damage);

  // Of the ways a frame could be mended that give its CRC, the one that
  // needed fewest bytes corrected: a change a few bytes from where the hit
  // fell can also be mended by the parity, at the cost of those bytes.
  class BestMend {
   public:
    // least: what the frame's header and the hit itself cost; no mend costs less.
    BestMend(const FrameSink* sink, int64_t least) : sink_(sink), least_(least) {}
    // Keeps d if it is better (its bytes taken); true once none can be better.
    bool Offer(FecDecoded* d, int64_t shape_damage);
    bool Done() const { return damage_ >= 0 && damage_ <= least_; }
    bool Take(FrameRepair* repair);

   private:
    const FrameSink* sink_;
    int64_t least_;
    int64_t damage_ = -1;
    std::string bytes_;
  };

  // The frame thrown away just before this one (none: an empty body);
  // escaped: it ended in an escape.
  struct LeftOver {
    std::string body;
    bool escaped = false;
    int64_t damage = 0;
  };

  FrameSink* sink_;
  LeftOver left_over_;
  // Field operations mending may still do, and what each line byte adds.
  int64_t budget_;
  int64_t work_per_byte_;
  int64_t work_most_;
  bool mending_ = false;
  int64_t given_up_ = 0;
};

}  // namespace vorn
