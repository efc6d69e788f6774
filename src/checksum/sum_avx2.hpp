// AVX2 ADD checksum kernel: same result as sum_scalar for every input; run only on CPUs
// that report AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

std::uint32_t sum_avx2(const unsigned char* data, std::size_t length) noexcept;

}  // namespace kic
