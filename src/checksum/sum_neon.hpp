// Advanced SIMD (NEON) ADD checksum kernel (AArch64): same result as sum_scalar for every
// input; every AArch64 CPU runs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

std::uint32_t sum_neon(const unsigned char* data, std::size_t length) noexcept;

}  // namespace kic
