// SSE2 ADD checksum kernel: four 128-bit accumulators of 32-bit lanes.
// This file alone is built with -msse2, which matters where SSE2 is not in the target's
// baseline (32-bit x86); it includes only a declaration beside the intrinsics, so no inline
// code compiled for SSE2 can be picked by the linker for code that runs without it.
#include "checksum/sum_sse2.hpp"

#include "checksum/sum_scalar.hpp"

#include <emmintrin.h>

namespace kic {

std::uint32_t sum_sse2(const unsigned char* data, std::size_t length) noexcept
{
    // Each lane adds the little-endian word at its offset (x86 is little-endian), modulo
    // 2^32; the lanes are folded at the end, which the order-free sum allows.
    // Unaligned loads keep the word boundaries at multiples of 4 from `data`.
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    __m128i acc2 = _mm_setzero_si128();
    __m128i acc3 = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 64 <= length; k += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + k);
        acc0 = _mm_add_epi32(acc0, _mm_loadu_si128(p));
        acc1 = _mm_add_epi32(acc1, _mm_loadu_si128(p + 1));
        acc2 = _mm_add_epi32(acc2, _mm_loadu_si128(p + 2));
        acc3 = _mm_add_epi32(acc3, _mm_loadu_si128(p + 3));
    }
    for (; k + 16 <= length; k += 16) {
        acc0 = _mm_add_epi32(acc0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k)));
    }
    __m128i acc = _mm_add_epi32(_mm_add_epi32(acc0, acc1), _mm_add_epi32(acc2, acc3));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    // k is a multiple of 4, so the rest (under 16 bytes) keeps the same word boundaries
    // and its own signed trailing bytes.
    const auto vector_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc));
    return vector_sum + sum_scalar(data + k, length - k);
}

}  // namespace kic
