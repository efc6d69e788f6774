// AVX2 ADD checksum kernel: four 256-bit accumulators of 32-bit lanes.
// Built with -mavx2 on its own: it includes nothing but the intrinsics and fixed-width
// headers, so no inline or template code compiled for AVX2 can be shared with, and
// picked by the linker for, code that runs on CPUs without it.
#include "checksum/sum_avx2.hpp"

#include <immintrin.h>

namespace kic {

namespace {

__m256i load(const unsigned char* p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The 1 to 7 whole words left after the last full vector, read with a lane mask so
// nothing past the buffer's end is touched.
__m256i load_words(const unsigned char* p, std::size_t words) noexcept
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(words)), lane);
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
}

std::uint32_t fold_lanes(__m256i acc) noexcept
{
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace

std::uint32_t sum_avx2(const unsigned char* data, std::size_t length) noexcept
{
    // Each lane adds the little-endian word at its offset modulo 2^32; the lanes are
    // folded at the end, which the order-free sum allows. Unaligned loads keep the word
    // boundaries at multiples of 4 from `data` whatever its address; four independent
    // accumulators keep both load ports busy.
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    __m256i acc2 = _mm256_setzero_si256();
    __m256i acc3 = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 128 <= length; k += 128) {
        acc0 = _mm256_add_epi32(acc0, load(data + k));
        acc1 = _mm256_add_epi32(acc1, load(data + k + 32));
        acc2 = _mm256_add_epi32(acc2, load(data + k + 64));
        acc3 = _mm256_add_epi32(acc3, load(data + k + 96));
    }
    for (; k + 32 <= length; k += 32) {
        acc0 = _mm256_add_epi32(acc0, load(data + k));
    }
    const std::size_t words = (length - k) / 4;
    if (words != 0) {
        acc1 = _mm256_add_epi32(acc1, load_words(data + k, words));
        k += words * 4;
    }
    std::uint32_t sum =
        fold_lanes(_mm256_add_epi32(_mm256_add_epi32(acc0, acc1), _mm256_add_epi32(acc2, acc3)));
    // The 0 to 3 trailing bytes count as signed: 0x80 to 0xFF subtract 128 down to 1.
    for (; k < length; ++k) {
        sum += static_cast<std::uint32_t>(std::int32_t{static_cast<signed char>(data[k])});
    }
    return sum;
}

}  // namespace kic
