// Picks the fastest ADD checksum kernel this CPU runs, once per process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kic {

using sum_kernel = std::uint32_t (*)(const unsigned char* data, std::size_t length) noexcept;

enum class sum_kernel_id { scalar, sse2, avx2, neon };

// The kernel in use: the fastest one built in and supported by this CPU, chosen on the
// first call; safe to call from any thread.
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
