// Advanced SIMD (NEON) ADD checksum kernel: four 128-bit accumulators of 32-bit lanes.
// Advanced SIMD is part of the AArch64 baseline, so this file needs no flag of its own and
// the dispatcher no question to the CPU.
#include "checksum/sum_neon.hpp"

#include "checksum/sum_scalar.hpp"

#include <arm_neon.h>

namespace kic {

// A 16-byte load seen as four 32-bit lanes holds the little-endian words at its offsets
// only on a little-endian target (AArch64 Linux); big-endian AArch64 is not built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the NEON kernel needs little-endian");

namespace {

uint32x4_t load_words(const unsigned char* p) noexcept
{
    return vreinterpretq_u32_u8(vld1q_u8(p));
}

}  // namespace

std::uint32_t sum_neon(const unsigned char* data, std::size_t length) noexcept
{
    // Each lane adds the word at its offset modulo 2^32; the lanes are folded at the end,
    // which the order-free sum allows. vld1q_u8 takes any alignment, so the word
    // boundaries stay at multiples of 4 from `data`; four independent accumulators keep
    // the adds from waiting on each other.
    uint32x4_t acc0 = vdupq_n_u32(0);
    uint32x4_t acc1 = vdupq_n_u32(0);
    uint32x4_t acc2 = vdupq_n_u32(0);
    uint32x4_t acc3 = vdupq_n_u32(0);
    std::size_t k = 0;
    for (; k + 64 <= length; k += 64) {
        acc0 = vaddq_u32(acc0, load_words(data + k));
        acc1 = vaddq_u32(acc1, load_words(data + k + 16));
        acc2 = vaddq_u32(acc2, load_words(data + k + 32));
        acc3 = vaddq_u32(acc3, load_words(data + k + 48));
    }
    for (; k + 16 <= length; k += 16) {
        acc0 = vaddq_u32(acc0, load_words(data + k));
    }
    const std::uint32_t vector_sum =
        vaddvq_u32(vaddq_u32(vaddq_u32(acc0, acc1), vaddq_u32(acc2, acc3)));
    // k is a multiple of 4, so the rest (under 16 bytes) keeps the same word boundaries
    // and its own signed trailing bytes.
    return vector_sum + sum_scalar(data + k, length - k);
}

}  // namespace kic
