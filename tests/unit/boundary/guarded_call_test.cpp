// Error containment: every exception becomes -1 with one message, nothing escapes.
#include "boundary/guarded_call.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

std::string output_of(int& result, int (*operation)())
{
    testing::internal::CaptureStdout();
    result = kic::guarded_call(operation);
    return testing::internal::GetCapturedStdout();
}

TEST(GuardedCall, PassesResultsThroughSilently)
{
    int result = 1;
    EXPECT_EQ(output_of(result, [] { return -3; }), "");
    EXPECT_EQ(result, -3);
}

TEST(GuardedCall, StandardExceptionWritesItsTextAndFails)
{
    int result = 0;
    EXPECT_EQ(output_of(result, []() -> int { throw std::runtime_error("disk on fire"); }),
              "disk on fire");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output_of(result, []() -> int { throw std::bad_alloc(); }), "std::bad_alloc");
    EXPECT_EQ(result, -1);
}

TEST(GuardedCall, ForeignExceptionDoesNotCrossTheBoundary)
{
    int result = 0;
    EXPECT_EQ(output_of(result, []() -> int { throw 42; }), "Unknown error");
    EXPECT_EQ(result, -1);
}

TEST(GuardedCall, ThrowingStandardOutputDoesNotEscape)
{
    // A host may enable exceptions on std::cout; with a buffer that takes nothing (the
    // base class's defaults) every write then throws.
    struct refusing_buffer_t : std::streambuf {
    } refusing_buffer;
    std::streambuf* const saved_buffer = std::cout.rdbuf(&refusing_buffer);
    std::cout.exceptions(std::ios::badbit);
    const int result = kic::guarded_call([]() -> int { throw std::runtime_error("lost"); });
    std::cout.exceptions(std::ios::goodbit);
    std::cout.rdbuf(saved_buffer);
    std::cout.clear();
    EXPECT_EQ(result, -1);
}

}  // namespace
