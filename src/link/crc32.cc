/*
 * Computes the checksum by table lookup, with tables built once on the first call: eight bytes a
 * step, then the tail byte by byte.
 */
#include "link/crc32.h"

#include <array>

namespace vorn {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Eight tables, so eight bytes are taken a step: a 20 MB file costs little.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  // Entry t[k][i] is byte i followed by k zero bytes, one more than in t[k - 1].
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

const Tables& TheTables() {
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const Tables& t = TheTables();
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the inversion the last call ended with, so pieces chain; size 0 returns crc unchanged.
  crc = ~crc;
  while (size >= 8) {
    // Assembled by shifts, so host byte order and alignment don't matter; p[0] has seven bytes
    // after it, hence t[7].
    uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

}  // namespace vorn
