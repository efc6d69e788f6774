// The ADD checksum of one buffer: little-endian 32-bit words plus signed tail bytes.
#pragma once

#include <cstdint>

namespace kic {

// Sum, modulo 2^32, of every complete little-endian 32-bit word of the buffer plus each of
// the 0 to 3 trailing bytes taken as a signed 8-bit value. Reads `length` bytes in place
// at any alignment; null data is allowed when `length` is 0.
std::uint32_t add_checksum(const unsigned char* data, std::uint32_t length) noexcept;

}  // namespace kic
