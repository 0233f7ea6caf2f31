// Forward error correction of frames (version 4). On a noisy line most
// damage is a byte here and there; a frame that carries Reed-Solomon parity
// is put right where it arrives instead of going again. A FEC frame is its
// type, the parity count twice (one damaged copy leaves the other), then the
// protected bytes (a frame body and its CRC) as codewords of at most 255
// bytes, each its share of the bytes followed by its parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

constexpr char kFrameFec = 'F';
constexpr size_t kFecHeader = 3;
constexpr size_t kFecCodeword = 255;
// Parity bytes to a codeword: an even count (half of it is how many damaged
// bytes a codeword survives), from 2 up to this.
constexpr int kMaxFecParity = 64;

constexpr bool IsFecParity(int parity) { return parity >= 2 && parity <= kMaxFecParity && parity % 2 == 0; }

// The codewords protected is split into: as few as hold it, shares as even as they go.
constexpr size_t FecCodewords(size_t protected_bytes, int parity) {
  const size_t share = kFecCodeword - static_cast<size_t>(parity);
  return (protected_bytes + share - 1) / share;
}

// The FEC frame body (header and codewords) for protected.
std::string FecEncode(const std::string& protected_bytes, int parity);

// What a FEC frame body gave: the protected bytes as repaired, the bytes put
// right, and the codewords too damaged to repair (their bytes left as they came).
struct FecDecoded {
  std::string bytes;
  int corrected = 0;
  int failed = 0;
};
// Reads the codewords after the header with parity bytes each; false when
// the body's length cannot be codewords of that parity.
bool FecDecode(const std::string& body, int parity, FecDecoded* out);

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
  // Tries a stand-in byte at every place of one codeword of InsertPlaces in
  // turn, as Try(at, 0, stand_in, 0) would, but carrying the codeword's
  // syndromes from one place to the next: only a place where the parity
  // puts the stand-in right is decoded. offer takes the protected bytes of
  // each place that mends the frame, and says when to stop.
  void TryStandIns(std::pair<size_t, size_t> places, uint8_t stand_in,
                   const std::function<bool(FecDecoded*)>& offer);
  // The protected bytes when the erase bytes at `at` give way to insert (its
  // size less erase being delta) and every codeword is then put right. guess
  // (an index into insert, or -1) is a stand-in byte: its codeword must be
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

// The work of decoding a codeword of n bytes with parity, in field operations.
constexpr int64_t FecDecodeWork(size_t n, int parity) {
  return static_cast<int64_t>(n) * parity + static_cast<int64_t>(parity) * parity;
}

// The largest FEC body that protected bytes up to protected_bytes can take.
constexpr size_t MaxFecBody(size_t protected_bytes) {
  return kFecHeader + protected_bytes + FecCodewords(protected_bytes, kMaxFecParity) * kMaxFecParity;
}

// The parity to a codeword that costs a frame of protected_bytes least on a
// line that damages a byte in every 1/byte_error_rate: parity bytes against
// the frame going again. 0: a plain frame is cheaper.
int FecParityFor(size_t protected_bytes, double byte_error_rate);

}  // namespace vorn
