// Portable ADD checksum kernel: one byte-assembled word per step, no intrinsics.
#include "checksum/sum_scalar.hpp"

namespace kic {

std::uint32_t sum_scalar(const unsigned char* data, std::size_t length) noexcept
{
    // Words are the bytes at k..k+3 read little-endian (byte k least significant), built
    // from single bytes so neither the host's byte order nor the buffer's alignment
    // matters. Unsigned 32-bit addition wraps modulo 2^32, which is the checksum's rule.
    const std::size_t word_bytes = length & ~std::size_t{3};
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < word_bytes; k += 4) {
        sum += std::uint32_t{data[k]} | std::uint32_t{data[k + 1]} << 8
               | std::uint32_t{data[k + 2]} << 16 | std::uint32_t{data[k + 3]} << 24;
    }
    // The 0 to 3 trailing bytes count as signed: 0x80 to 0xFF subtract 128 down to 1.
    for (std::size_t k = word_bytes; k < length; ++k) {
        sum += static_cast<std::uint32_t>(std::int32_t{static_cast<signed char>(data[k])});
    }
    return sum;
}

}  // namespace kic
