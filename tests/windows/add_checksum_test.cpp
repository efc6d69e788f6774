// Tests of the ADD checksum as built for Windows: fixed vectors, and every kernel against the
// portable one.
#include "checksum/add_checksum.hpp"

#include <gtest/gtest.h>

#if __has_include("checksum/sum_dispatch.hpp")
#  include "checksum/sum_dispatch.hpp"
// Set only when the dispatch header can be found, this switches on the kernel comparison below.
// Without it the fixed vectors still build and run.
#  define KIC_TEST_SUM_KERNELS 1
#endif

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Expected sums worked out by hand: little-endian words, trailing bytes signed, mod 2^32.
struct vector_case {
    std::string name;
    std::vector<unsigned char> bytes;
    std::uint32_t expected;
};

void PrintTo(const vector_case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<unsigned char> repeated(unsigned char byte, std::size_t count)
{
    // Parentheses choose the constructor that takes a count and a value; braces would be read as a
    // list of two elements.
    return std::vector<unsigned char>(count, byte);
}

// 65536 bytes of FF are 16384 words of 0xFFFFFFFF, each worth -1 modulo 2^32, so the sum is
// -16384, or 0xFFFFC000. Three tail bytes of -1 lower it to 0xFFFFBFFD. The tail 80 81 gives -128
// - 127 = -255, or 0xFFFFFF01.
const std::vector<vector_case> VECTORS = {
    {"Empty", {}, 0x0},
    {"ThreeTailBytes", {0x61, 0x62, 0x63}, 0x126},
    {"OneWordIsLittleEndian", {0x01, 0x02, 0x03, 0x04}, 0x04030201},
    {"TailByteFFIsMinusOne", {0xFF}, 0xFFFFFFFF},
    {"TailBytes80And81AreNegative", {0x80, 0x81}, 0xFFFFFF01},
    {"WordsWrapAround", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, 0x0},
    {"WordThenTailByte", {0x04, 0x03, 0x02, 0x01, 0x05}, 0x01020309},
    {"SixtyFourKiBOfFF", repeated(0xFF, 65536), 0xFFFFC000},
    {"SixtyFourKiBOfFFAndThreeTailBytes", repeated(0xFF, 65539), 0xFFFFBFFD},
};

class AddChecksum : public testing::TestWithParam<vector_case> {};

TEST_P(AddChecksum, GivesTheHandWorkedSum)
{
    // For the Empty case data() may be a null pointer, which is then passed with length 0.
    const std::vector<unsigned char>& bytes = GetParam().bytes;
    EXPECT_EQ(kic::add_checksum(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, AddChecksum, testing::ValuesIn(VECTORS),
                         [](const testing::TestParamInfo<vector_case>& info) {
                             return info.param.name;
                         });

#if defined(KIC_TEST_SUM_KERNELS)
struct kernel_case {
    std::string name;
    kic::sum_kernel_id id;
};

void PrintTo(const kernel_case& c, std::ostream* out)
{
    *out << c.name;
}

class SumKernel : public testing::TestWithParam<kernel_case> {};

// The Windows x64 calling convention and stack alignment differ from Linux, so the vector
// kernels are run here too, at every start offset within a 32-byte vector.
TEST_P(SumKernel, MatchesThePortableKernelAtEveryOffset)
{
    const kic::sum_kernel kernel = kic::sum_kernel_for(GetParam().id);
    // A null kernel is reported as a skip, so a machine without AVX2 does not fail the suite.
    if (kernel == nullptr) {
        GTEST_SKIP() << GetParam().name << " is not built in or not supported by this CPU";
    }
    const kic::sum_kernel reference = kic::sum_kernel_for(kic::sum_kernel_id::scalar);
    // The fixed seed gives the same bytes on each run with the same standard library, so a
    // mismatch can be reproduced.
    std::mt19937 engine(6);
    // The distribution works on int because the standard does not allow character types here; the
    // values are narrowed when stored.
    std::uniform_int_distribution<int> byte(0, 255);
    // The 32 spare bytes leave room for the largest start: offset 31 plus length 4096 ends at
    // 4127, within the 4128 bytes.
    std::vector<unsigned char> buffer(4096 + 32);
    for (unsigned char& b : buffer) {
        b = static_cast<unsigned char>(byte(engine));
    }
    for (std::size_t offset = 0; offset < 32; ++offset) {
        // Most lengths sit just below, on and just above 4, 32, 128 and 256, where a kernel
        // working in blocks would switch to its remainder handling.
        for (std::size_t length : {0, 1, 3, 4, 31, 32, 33, 127, 128, 129, 255, 256, 257, 4096}) {
            // ASSERT stops at the first mismatch, so one offset and length are printed instead of
            // a long list.
            ASSERT_EQ(kernel(buffer.data() + offset, length),
                      reference(buffer.data() + offset, length))
                << "offset " << offset << ", length " << length;
        }
    }
}

// The scalar kernel is left out because it is the reference and would only be compared with
// itself.
INSTANTIATE_TEST_SUITE_P(Kernels, SumKernel,
                         testing::Values(kernel_case{"Sse2", kic::sum_kernel_id::sse2},
                                         kernel_case{"Avx2", kic::sum_kernel_id::avx2}),
                         [](const testing::TestParamInfo<kernel_case>& info) {
                             return info.param.name;
                         });
#endif

}  // namespace
