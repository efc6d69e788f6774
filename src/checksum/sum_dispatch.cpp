// Chooses the ADD checksum kernel from what the build contains and the CPU reports.
#include "checksum/sum_dispatch.hpp"

#include "checksum/sum_scalar.hpp"
#if defined(KIC_HAVE_SSE2)
#  include "checksum/sum_sse2.hpp"
#endif
#if defined(KIC_HAVE_AVX2)
#  include "checksum/sum_avx2.hpp"
#endif
#if defined(KIC_HAVE_NEON)
#  include "checksum/sum_neon.hpp"
#endif

#include <atomic>

namespace kic {

namespace {

// The one process-wide setting: the kernel picked at the first use. Only the test
// setter changes it afterwards; atomic so that a forced change is seen whole.
std::atomic<sum_kernel>& kernel_in_use() noexcept
{
    static std::atomic<sum_kernel> kernel{sum_kernel_for(best_sum_kernel_id())};
    return kernel;
}

}  // namespace

sum_kernel sum_kernel_for(sum_kernel_id id) noexcept
{
    switch (id) {
    case sum_kernel_id::scalar: return &sum_scalar;
    case sum_kernel_id::sse2:
#if defined(KIC_HAVE_SSE2)
        // Always there on x86-64; a 32-bit build may compile this one kernel for SSE2.
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") ? &sum_sse2 : nullptr;
#else
        return nullptr;
#endif
    case sum_kernel_id::avx2:
#if defined(KIC_HAVE_AVX2)
        // The init call makes the answer safe even before static constructors have run.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &sum_avx2 : nullptr;
#else
        return nullptr;
#endif
    case sum_kernel_id::neon:
#if defined(KIC_HAVE_NEON)
        // Advanced SIMD is part of every AArch64 CPU.
        return &sum_neon;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

sum_kernel_id best_sum_kernel_id() noexcept
{
    if (sum_kernel_for(sum_kernel_id::neon) != nullptr) {
        return sum_kernel_id::neon;
    }
    if (sum_kernel_for(sum_kernel_id::avx2) != nullptr) {
        return sum_kernel_id::avx2;
    }
    if (sum_kernel_for(sum_kernel_id::sse2) != nullptr) {
        return sum_kernel_id::sse2;
    }
    return sum_kernel_id::scalar;
}

sum_kernel current_sum_kernel() noexcept
{
    return kernel_in_use().load(std::memory_order_relaxed);
}

namespace detail {

bool force_sum_kernel(sum_kernel_id id) noexcept
{
    const sum_kernel kernel = sum_kernel_for(id);
    if (kernel == nullptr) {
        return false;
    }
    kernel_in_use().store(kernel, std::memory_order_relaxed);
    return true;
}

}  // namespace detail

}  // namespace kic
