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

// The kernel's code when it is built in, whatever the CPU.
sum_kernel built_kernel(sum_kernel_id id) noexcept
{
    switch (id) {
    case sum_kernel_id::scalar: return &sum_scalar;
    case sum_kernel_id::sse2:
#if defined(KIC_HAVE_SSE2)
        return &sum_sse2;
#else
        return nullptr;
#endif
    case sum_kernel_id::avx2:
#if defined(KIC_HAVE_AVX2)
        return &sum_avx2;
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

}  // namespace

built_kernels kernels_in_this_build() noexcept
{
    return {built_kernel(sum_kernel_id::sse2) != nullptr,
            built_kernel(sum_kernel_id::avx2) != nullptr,
            built_kernel(sum_kernel_id::neon) != nullptr};
}

bool kernel_runs_on(sum_kernel_id id, const cpu_answers& cpu) noexcept
{
    switch (id) {
    case sum_kernel_id::scalar: return true;
    case sum_kernel_id::sse2: return cpu.sse2;
    case sum_kernel_id::avx2: return cpu.avx2 && cpu.avx && cpu.osxsave && cpu.os_saves_ymm;
    // Advanced SIMD is part of every AArch64 CPU, the only one it is built for.
    case sum_kernel_id::neon: return true;
    }
    return false;
}

sum_kernel_id choose_sum_kernel(const cpu_answers& cpu, const built_kernels& built) noexcept
{
    if (built.neon) {
        return sum_kernel_id::neon;
    }
    if (built.avx2 && kernel_runs_on(sum_kernel_id::avx2, cpu)) {
        return sum_kernel_id::avx2;
    }
    if (built.sse2 && kernel_runs_on(sum_kernel_id::sse2, cpu)) {
        return sum_kernel_id::sse2;
    }
    return sum_kernel_id::scalar;
}

sum_kernel sum_kernel_for(sum_kernel_id id) noexcept
{
    return kernel_runs_on(id, read_cpu_answers()) ? built_kernel(id) : nullptr;
}

sum_kernel_id best_sum_kernel_id() noexcept
{
    return choose_sum_kernel(read_cpu_answers(), kernels_in_this_build());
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
