// The CPU's answers on x86 (32 and 64 bits): CPUID, and XGETBV once the OS allows it.
#include "checksum/sum_dispatch.hpp"

#include <cpuid.h>

#include <cstdint>

namespace kic {

namespace {

constexpr std::uint32_t XCR0_SSE_AND_AVX_STATE = 0x6;

// Extended control register 0: which register states the OS saves on a thread switch.
// Only to be read when CPUID reports OSXSAVE, or the instruction faults. `volatile`: to the
// compiler an asm without it is a pure function of its inputs, which it may execute ahead
// of the test that guards it (GCC counts such an asm as unable to trap).
std::uint32_t xcr0_low() noexcept
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

}  // namespace

cpu_answers read_cpu_answers() noexcept
{
    cpu_answers cpu;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // False on a CPU without CPUID (before the late 486s), which has none of these.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return cpu;
    }
    cpu.sse2 = (edx & bit_SSE2) != 0;
    cpu.avx = (ecx & bit_AVX) != 0;
    cpu.osxsave = (ecx & bit_OSXSAVE) != 0;
    if (cpu.osxsave) {
        cpu.os_saves_ymm = (xcr0_low() & XCR0_SSE_AND_AVX_STATE) == XCR0_SSE_AND_AVX_STATE;
    }
    // Leaf 7 exists only when the highest leaf is 7 or more; the call checks that.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        cpu.avx2 = (ebx & bit_AVX2) != 0;
    }
    return cpu;
}

}  // namespace kic
