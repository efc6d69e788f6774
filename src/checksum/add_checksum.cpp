// The ADD checksum, portable form.
#include "checksum/add_checksum.hpp"

#include <cstddef>

namespace kic {

std::uint32_t add_checksum(const unsigned char* data, std::uint32_t length) noexcept
{
    const std::size_t word_bytes = length & ~std::uint32_t{3};
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < word_bytes; k += 4) {
        sum += std::uint32_t{data[k]} | std::uint32_t{data[k + 1]} << 8
             | std::uint32_t{data[k + 2]} << 16 | std::uint32_t{data[k + 3]} << 24;
    }
    for (std::size_t k = word_bytes; k < length; ++k) {
        // Trailing bytes count as signed: 0x80 to 0xFF subtract 128 down to 1.
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(data[k])));
    }
    return sum;
}

}  // namespace kic
