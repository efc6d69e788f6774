// The tool's conversion of a UTF-16 argument into the UTF-8 that the library takes.
#include "arguments_win32.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ArgumentConversion, WellFormedTextBecomesItsUtf8Bytes)
{
    EXPECT_EQ(kic::cli::utf8_from_utf16(L""), "");
    EXPECT_EQ(kic::cli::utf8_from_utf16(L"C:\\b\u00fcild\\scatter.xml"),
              "C:\\b\xc3\xbcild\\scatter.xml");
    EXPECT_EQ(kic::cli::utf8_from_utf16(L"\U0001F600.xml"), "\xf0\x9f\x98\x80.xml");
}

// A lone surrogate would become U+FFFD, the name of another folder where the ANSI code
// page is UTF-8.
TEST(ArgumentConversion, LoneSurrogateIsRefusedInsteadOfReplaced)
{
    const wchar_t high_alone[] = {L'a', 0xD800, L'b', 0};
    const wchar_t low_alone[] = {0xDC00, L'.', L'x', 0};
    EXPECT_THROW(kic::cli::utf8_from_utf16(high_alone), std::runtime_error);
    EXPECT_THROW(kic::cli::utf8_from_utf16(low_alone), std::runtime_error);
}

}  // namespace
