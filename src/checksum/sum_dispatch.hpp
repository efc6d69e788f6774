// Picks the fastest ADD checksum kernel this CPU runs, once per process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

using sum_kernel = std::uint32_t (*)(const unsigned char* data, std::size_t length) noexcept;

enum class sum_kernel_id { scalar, sse2, avx2, neon };

// What the CPU and the operating system report, as far as the kernels care; all false
// where the question cannot be asked (a processor other than x86).
struct cpu_answers {
    bool sse2 = false;          // CPUID leaf 1, EDX bit 26
    bool avx = false;           // CPUID leaf 1, ECX bit 28
    bool osxsave = false;       // CPUID leaf 1, ECX bit 27: the OS uses XSAVE, XGETBV works
    bool os_saves_ymm = false;  // XCR0 bits 1 and 2: the OS keeps XMM and YMM registers
                                // across a thread switch (false unless osxsave)
    bool avx2 = false;          // CPUID leaf 7 sub-leaf 0, EBX bit 5
};

// The kernels other than the portable one that this build contains.
struct built_kernels {
    bool sse2 = false;
    bool avx2 = false;
    bool neon = false;  // AArch64 only, where every CPU runs it
};

// The answers of the CPU running this process.
cpu_answers read_cpu_answers() noexcept;

// The kernels compiled into this library.
built_kernels kernels_in_this_build() noexcept;

// Whether a CPU that gives those answers runs the kernel: AVX2 needs the AVX2 and AVX
// bits and an OS that saves the YMM registers, or its first instruction faults.
bool kernel_runs_on(sum_kernel_id id, const cpu_answers& cpu) noexcept;

// The fastest of the built kernels that runs on that CPU; the portable one at worst.
sum_kernel_id choose_sum_kernel(const cpu_answers& cpu, const built_kernels& built) noexcept;

// The kernel in use: the one `choose_sum_kernel` gives for this CPU and build, chosen on
// the first call; safe to call from any thread.
sum_kernel current_sum_kernel() noexcept;

// The kernel with that id, or null when it is not built in or this CPU lacks it.
sum_kernel sum_kernel_for(sum_kernel_id id) noexcept;

// The id of the fastest kernel available here.
sum_kernel_id best_sum_kernel_id() noexcept;

namespace detail {

// Tests only: makes `current_sum_kernel` return the kernel with that id. Returns false,
// changing nothing, when that kernel is not available here.
bool force_sum_kernel(sum_kernel_id id) noexcept;

}  // namespace detail

}  // namespace kic
