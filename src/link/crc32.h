// CRC-32 (the IEEE polynomial, reflected, as in zip files) over blocks and whole files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Continues a CRC: start with 0, feed the pieces in order.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace vorn
