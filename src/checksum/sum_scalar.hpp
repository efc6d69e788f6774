// Portable ADD checksum kernel: the reference that every other kernel must match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

// Sum, modulo 2^32, of every complete little-endian 32-bit word of the buffer plus each of
// the 0 to 3 trailing bytes taken as a signed 8-bit value. Any alignment; null data is
// allowed when `length` is 0.
std::uint32_t sum_scalar(const unsigned char* data, std::size_t length) noexcept;

}  // namespace kic
