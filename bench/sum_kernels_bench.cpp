// Throughput of each ADD checksum kernel over buffers of 4 KiB to 64 MiB, in bytes per second.
#include "checksum/sum_dispatch.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// One 64-byte aligned, filled buffer of the largest size, shared by all runs: the
// chunk loop reads into a buffer aligned the same way.
const unsigned char* bench_buffer(std::size_t size)
{
    constexpr std::size_t LARGEST = std::size_t{64} << 20;
    static const auto buffer = [] {
        auto* bytes = static_cast<unsigned char*>(std::aligned_alloc(64, LARGEST));
        for (std::size_t k = 0; k < LARGEST; ++k) {
            bytes[k] = static_cast<unsigned char>(k * 131 + (k >> 12));
        }
        return std::unique_ptr<unsigned char, decltype(&std::free)>(bytes, &std::free);
    }();
    return size <= LARGEST ? buffer.get() : nullptr;
}

void run_kernel(benchmark::State& state, kic::sum_kernel_id id)
{
    const kic::sum_kernel sum = kic::sum_kernel_for(id);
    if (sum == nullptr) {
        state.SkipWithError("kernel not available on this build or CPU");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const unsigned char* data = bench_buffer(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sum(data, size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(size));
}

void kernel_sizes(benchmark::internal::Benchmark* bench)
{
    for (const std::int64_t size : {4 << 10, 256 << 10, 1 << 20, 64 << 20}) {
        bench->Arg(size);
    }
}

}  // namespace

BENCHMARK_CAPTURE(run_kernel, scalar, kic::sum_kernel_id::scalar)->Apply(kernel_sizes);
BENCHMARK_CAPTURE(run_kernel, sse2, kic::sum_kernel_id::sse2)->Apply(kernel_sizes);
BENCHMARK_CAPTURE(run_kernel, avx2, kic::sum_kernel_id::avx2)->Apply(kernel_sizes);
BENCHMARK_CAPTURE(run_kernel, neon, kic::sum_kernel_id::neon)->Apply(kernel_sizes);

BENCHMARK_MAIN();
