// Forward error correction of frames (version 4): the Reed-Solomon codec
// alone, encoding and decoding codewords; mending a frame the line changed in
// shape is repair.h's. On a noisy line most
// damage is a byte here and there; a frame that carries Reed-Solomon parity
// is corrected where it arrives instead of going again. A FEC frame is its
// type, the parity count twice (one damaged copy leaves the other), then the
// protected bytes (a frame body and its CRC) as codewords of at most 255
// bytes, each its share of the bytes followed by its parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// The codec's own pieces, for a search that reads a FEC body in other
// shapes than it came in (repair.h).
// Where each codeword of a FEC body starts (and, last, where the body ends)
// and its share of the protected bytes; empty when no codewords of parity
// make up coded bytes after the header.
struct FecLayout {
  std::vector<size_t> start;
  std::vector<size_t> share;
};
FecLayout FecLayoutOf(size_t coded, int parity);
// Corrects up to parity/2 damaged bytes of the codeword c of n bytes: how
// many, or -1 when it is past repair (then c is as it came).
int FecRepairCodeword(uint8_t* c, size_t n, int parity);
// The syndromes of the codeword c of n bytes.
std::vector<uint8_t> FecSyndromes(const uint8_t* c, size_t n, int parity);
// The syndromes updated for a byte of value change (XOR) moving from place
// from of the codeword to place to.
void FecMoveInSyndromes(std::vector<uint8_t>* s, size_t n, size_t from, size_t to, uint8_t change);
// Whether the error locator of nonzero syndromes s, within what the parity
// corrects, places damage at byte r of a codeword of n bytes.
bool FecLocatesAt(const std::vector<uint8_t>& s, size_t n, size_t r, int parity);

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
