// The tool's command line: split, and each UTF-16 argument converted into the UTF-8 that the
// library takes.
#include "arguments_win32.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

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

wchar_t** __stdcall failing_splitter(const wchar_t*, int* count)
{
    *count = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST(CommandLine, IsSplitAndEachArgumentConverted)
{
    const std::vector<std::string> expected = {"images-checker", "label",
                                               "C:\\b\xc3\xbcild dir\\scatter.xml"};
    EXPECT_EQ(kic::cli::utf8_arguments_of(
                  L"images-checker label \"C:\\b\u00fcild dir\\scatter.xml\"", CommandLineToArgvW),
              expected);
}

TEST(CommandLine, ThatCannotBeSplitIsAnError)
{
    EXPECT_THROW(kic::cli::utf8_arguments_of(L"images-checker label", failing_splitter),
                 std::runtime_error);
}

// The argument after the first holds a lone surrogate: the conversion throws after the
// first argument, and the split array is freed on the way out.
TEST(CommandLine, WithALoneSurrogateIsAnError)
{
    const wchar_t line[] = {L'i', L' ', L'v', L'e', L'r', L'i', L'f', L'y', L' ', L'a', 0xD800, 0};
    EXPECT_THROW(kic::cli::utf8_arguments_of(line, CommandLineToArgvW), std::runtime_error);
}

}  // namespace
