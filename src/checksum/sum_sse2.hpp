// SSE2 ADD checksum kernel (x86): same result as sum_scalar for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

std::uint32_t sum_sse2(const unsigned char* data, std::size_t length) noexcept;

}  // namespace kic
