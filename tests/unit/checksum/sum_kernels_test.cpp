// Tests of the ADD checksum kernels against the portable reference, and of the dispatcher.
#include "checksum/add_checksum.hpp"
#include "checksum/sum_dispatch.hpp"
#include "checksum/sum_scalar.hpp"
#include "guarded_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using kic::sum_kernel;
using kic::sum_kernel_id;

struct kernel_case {
    std::string name;
    sum_kernel_id id;
};

const std::vector<kernel_case> ALL_KERNELS = {
    {"Scalar", sum_kernel_id::scalar},
    {"Sse2", sum_kernel_id::sse2},
    {"Avx2", sum_kernel_id::avx2},
    {"Neon", sum_kernel_id::neon},
};

void PrintTo(const kernel_case& kernel, std::ostream* out)
{
    *out << kernel.name;
}

// The kernels other than the reference.
const std::vector<kernel_case> FAST_KERNELS(ALL_KERNELS.begin() + 1, ALL_KERNELS.end());

std::vector<unsigned char> random_bytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(byte(engine));
    }
    return bytes;
}

// Fixed vectors whose values are worked out by hand from the checksum's definition.
struct vector_case {
    std::string name;
    std::vector<unsigned char> bytes;
    std::uint32_t expected;
};

const std::vector<vector_case> FIXED_VECTORS = {
    {"Empty", {}, 0x0},
    {"ThreeLettersAreSignedTailBytes", {0x61, 0x62, 0x63}, 0x126},
    {"SingleHighByteIsNegative", {0x80}, 0xFFFFFF80},
    {"ThreeFfBytesAreMinusThree", {0xFF, 0xFF, 0xFF}, 0xFFFFFFFD},
    {"FourLettersAreOneLittleEndianWord", {0x61, 0x62, 0x63, 0x64}, 0x64636261},
    {"TwoFullWordsWrap", std::vector<unsigned char>(8, 0xFF), 0xFFFFFFFE},
    {"WordPlusNegativeTailByte", {0x01, 0x02, 0x03, 0x04, 0xFF}, 0x04030200},
    {"TwoWordsPlusThreeNegativeTailBytes",
     {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0},
     0xC0A07F40},
    {"TailBytes80And81AreNegative", {0x80, 0x81}, 0xFFFFFF01},
    {"WordsWrapToZero", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, 0x0},
    {"SixtyFourKiBOfFf", std::vector<unsigned char>(65536, 0xFF), 0xFFFFC000},
    {"SixtyFourKiBOfFfAndThreeTailBytes", std::vector<unsigned char>(65539, 0xFF), 0xFFFFBFFD},
};

// Runs the body only when the kernel is built in and this CPU supports it.
#define KERNEL_OR_SKIP(variable, id)                             \
  const sum_kernel variable = kic::sum_kernel_for(id);           \
  if (variable == nullptr) {                                     \
    GTEST_SKIP() << "kernel not available on this build or CPU"; \
  }

void PrintTo(const vector_case& vector, std::ostream* out)
{
    *out << vector.name;
}

class KernelFixedVectors : public testing::TestWithParam<std::tuple<kernel_case, vector_case>> {};

TEST_P(KernelFixedVectors, GivesTheWorkedOutValue)
{
    const auto& [kernel, vector] = GetParam();
    KERNEL_OR_SKIP(sum, kernel.id);
    EXPECT_EQ(sum(vector.bytes.data(), vector.bytes.size()), vector.expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelFixedVectors,
                         testing::Combine(testing::ValuesIn(ALL_KERNELS),
                                          testing::ValuesIn(FIXED_VECTORS)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + std::get<1>(info.param).name;
                         });

class FastKernel : public testing::TestWithParam<kernel_case> {};

// Every length from 0 to 300 at every start offset within a cache line, over random
// bytes (half of all tail bytes are negative) and over all-0xFF bytes (every lane wraps,
// every tail byte is -1).
TEST_P(FastKernel, MatchesScalarAtEveryLengthAndAlignment)
{
    KERNEL_OR_SKIP(sum, GetParam().id);
    constexpr std::size_t MAX_LENGTH = 300;
    constexpr std::size_t MAX_OFFSET = 63;
    const std::vector<std::vector<unsigned char>> fills = {
        random_bytes(MAX_LENGTH + MAX_OFFSET + 64, 1),
        std::vector<unsigned char>(MAX_LENGTH + MAX_OFFSET + 64, 0xFF),
    };
    for (std::size_t fill = 0; fill < fills.size(); ++fill) {
        // Start from a 64-byte boundary so the offsets are real alignments.
        const auto base = reinterpret_cast<std::uintptr_t>(fills[fill].data());
        const unsigned char* line = fills[fill].data() + (64 - base % 64) % 64;
        for (std::size_t offset = 0; offset <= MAX_OFFSET; ++offset) {
            for (std::size_t length = 0; length <= MAX_LENGTH; ++length) {
                ASSERT_EQ(sum(line + offset, length), kic::sum_scalar(line + offset, length))
                    << "fill " << fill << ", offset " << offset << ", length " << length;
            }
        }
    }
}

// Large buffers: many iterations of the unrolled loop and lanes that wrap many times.
TEST_P(FastKernel, MatchesScalarOnLargeRandomBuffers)
{
    KERNEL_OR_SKIP(sum, GetParam().id);
    const auto bytes = random_bytes((4u << 20) + 64, 2);
    for (const std::size_t offset : {0, 1, 2, 3, 17, 32, 63}) {
        for (const std::size_t length :
             {std::size_t{65536}, std::size_t{262147}, std::size_t{4u << 20}}) {
            EXPECT_EQ(sum(bytes.data() + offset, length),
                      kic::sum_scalar(bytes.data() + offset, length))
                << "offset " << offset << ", length " << length;
        }
    }
}

// A buffer that ends right before an inaccessible page: a kernel that reads one byte
// too many (a full vector over the tail, say) crashes here instead of passing by luck.
TEST_P(FastKernel, NeverReadsPastTheEnd)
{
    KERNEL_OR_SKIP(sum, GetParam().id);
    const kic::test::guarded_page page = kic::test::map_guarded_page();
    ASSERT_NE(page.bytes, nullptr);
    const auto bytes = random_bytes(page.size_bytes, 3);
    std::copy(bytes.begin(), bytes.end(), page.bytes);
    const unsigned char* end = page.bytes + page.size_bytes;
    for (std::size_t length = 0; length <= 300; ++length) {
        ASSERT_EQ(sum(end - length, length), kic::sum_scalar(end - length, length))
            << "length " << length;
    }
    kic::test::unmap_guarded_page(page);
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastKernel, testing::ValuesIn(FAST_KERNELS),
                         [](const auto& info) { return info.param.name; });

// add_checksum goes through whichever kernel is in use; forcing each one in turn must
// neither change a checksum nor break the split rule the chunk loop relies on (a buffer
// cut at a multiple of 4 sums to the sum of its pieces).
class AddChecksumWithKernel : public testing::TestWithParam<kernel_case> {
protected:
    void TearDown() override
    {
        kic::detail::force_sum_kernel(kic::best_sum_kernel_id());
    }
};

TEST_P(AddChecksumWithKernel, UsesTheForcedKernelAndKeepsTheSplitRule)
{
    if (!kic::detail::force_sum_kernel(GetParam().id)) {
        GTEST_SKIP() << "kernel not available on this build or CPU";
    }
    EXPECT_EQ(kic::current_sum_kernel(), kic::sum_kernel_for(GetParam().id));
    for (const auto& vector : FIXED_VECTORS) {
        EXPECT_EQ(
            kic::add_checksum(vector.bytes.data(), static_cast<std::uint32_t>(vector.bytes.size())),
            vector.expected)
            << vector.name;
    }
    const auto bytes = random_bytes(1000003, 4);
    const auto whole = kic::sum_scalar(bytes.data(), bytes.size());
    for (const std::uint32_t piece : {4u, 260u, 65536u, 262144u}) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < bytes.size(); k += piece) {
            const auto length =
                static_cast<std::uint32_t>(std::min<std::size_t>(piece, bytes.size() - k));
            sum += kic::add_checksum(bytes.data() + k, length);
        }
        EXPECT_EQ(sum, whole) << "pieces of " << piece << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, AddChecksumWithKernel, testing::ValuesIn(ALL_KERNELS),
                         [](const auto& info) { return info.param.name; });

TEST(SumDispatch, StartsWithTheBestAvailableKernelAndRefusesMissingOnes)
{
    EXPECT_EQ(kic::current_sum_kernel(), kic::sum_kernel_for(kic::best_sum_kernel_id()));
    EXPECT_NE(kic::sum_kernel_for(sum_kernel_id::scalar), nullptr);
#if defined(__x86_64__) || defined(__i386__)
    // Every x86 build, 32-bit too, has the SSE2 kernel, and every CPU that runs it SSE2.
    EXPECT_NE(kic::sum_kernel_for(sum_kernel_id::sse2), nullptr);
    if (__builtin_cpu_supports("avx2") && kic::sum_kernel_for(sum_kernel_id::avx2) != nullptr) {
        EXPECT_EQ(kic::best_sum_kernel_id(), sum_kernel_id::avx2);
    }
#endif
#if defined(KIC_HAVE_NEON)
    // Built in (src/checksum/kernels.cmake) means available: every AArch64 CPU has it.
    EXPECT_EQ(kic::best_sum_kernel_id(), sum_kernel_id::neon);
#endif
    for (const auto& kernel : ALL_KERNELS) {
        const bool available = kic::sum_kernel_for(kernel.id) != nullptr;
        EXPECT_EQ(kic::detail::force_sum_kernel(kernel.id), available) << kernel.name;
    }
    kic::detail::force_sum_kernel(kic::best_sum_kernel_id());
}

#if defined(__x86_64__) || defined(__i386__)
// The dispatcher's own CPUID and XGETBV reading against the compiler runtime's, which asks
// the same questions (AVX2 there already includes the OS's saving of the YMM registers).
TEST(SumDispatch, ReadsTheSameAnswersAsTheCompilerRuntime)
{
    const kic::cpu_answers cpu = kic::read_cpu_answers();
    EXPECT_EQ(cpu.sse2, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(cpu.avx && cpu.osxsave && cpu.os_saves_ymm, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(kic::kernel_runs_on(sum_kernel_id::avx2, cpu), __builtin_cpu_supports("avx2") != 0);
    EXPECT_TRUE(cpu.osxsave || !cpu.os_saves_ymm);
}
#endif

// The choice for each combination of answers a CPU, its OS and the build can give,
// including those that no CPU of this machine gives: the AVX2 kernel on any of them
// without AVX2 or without the OS's YMM saving faults at its first instruction.
struct choice_case {
    std::string name;
    kic::cpu_answers cpu;  // sse2, avx, osxsave, os_saves_ymm, avx2
    kic::built_kernels built;
    sum_kernel_id expected;
};

void PrintTo(const choice_case& choice, std::ostream* out)
{
    *out << choice.name;
}

constexpr kic::built_kernels ALL_BUILT{true, true};
constexpr kic::built_kernels SSE2_BUILT{true, false};
constexpr kic::built_kernels NEON_BUILT{false, false, true};

const std::vector<choice_case> CHOICE_CASES = {
    {"NoAnswersGiveTheScalarKernel", {}, ALL_BUILT, sum_kernel_id::scalar},
    {"Sse2Only", {true, false, false, false, false}, ALL_BUILT, sum_kernel_id::sse2},
    {"AvxWithoutAvx2", {true, true, true, true, false}, ALL_BUILT, sum_kernel_id::sse2},
    {"Avx2WithoutOsSavingYmm", {true, true, true, false, true}, ALL_BUILT, sum_kernel_id::sse2},
    {"Avx2WithoutOsxsave", {true, true, false, false, true}, ALL_BUILT, sum_kernel_id::sse2},
    {"Avx2YmmBitsNoOsxsave", {true, true, false, true, true}, ALL_BUILT, sum_kernel_id::sse2},
    {"Avx2WithAvxMasked", {true, false, true, true, true}, ALL_BUILT, sum_kernel_id::sse2},
    {"Avx2WithEverything", {true, true, true, true, true}, ALL_BUILT, sum_kernel_id::avx2},
    {"Avx2WithoutTheSse2Bit", {false, true, true, true, true}, ALL_BUILT, sum_kernel_id::avx2},
    {"Avx2NoOsYmmNoSse2", {false, true, true, false, true}, ALL_BUILT, sum_kernel_id::scalar},
    {"Avx2CpuBuildWithoutAvx2", {true, true, true, true, true}, SSE2_BUILT, sum_kernel_id::sse2},
    {"Avx2CpuBuildWithoutSimd", {true, true, true, true, true}, {}, sum_kernel_id::scalar},
    {"Sse2CpuBuildWithoutSimd", {true, false, false, false, false}, {}, sum_kernel_id::scalar},
    // An AArch64 build: its CPU answers no x86 question, and every one runs NEON.
    {"NeonBuiltWithoutAnswers", {}, NEON_BUILT, sum_kernel_id::neon},
};

class SumKernelChoice : public testing::TestWithParam<choice_case> {};

TEST_P(SumKernelChoice, IsTheFastestBuiltKernelThatRunsThere)
{
    EXPECT_EQ(kic::choose_sum_kernel(GetParam().cpu, GetParam().built), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, SumKernelChoice, testing::ValuesIn(CHOICE_CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
