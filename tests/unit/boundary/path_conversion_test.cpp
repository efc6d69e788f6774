// Tests of the path conversion on Windows: UTF-8 to UTF-16 and to the ANSI code page.
#include "boundary/path_conversion.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One path argument and what each step makes of it. The ANSI bytes are given for the two
// code pages the test runs under: 1252 (LC_ALL=de_DE.UTF-8) and 932 (LC_ALL=ja_JP.UTF-8).
// Characters a code page lacks take its closest character where the platform knows one,
// and '?' otherwise; malformed UTF-8 becomes U+FFFD, which neither code page has.
struct conversion_case {
    std::string name;
    std::string utf8;
    std::wstring utf16;
    std::string cp1252;
    std::string cp932;
};

void PrintTo(const conversion_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<conversion_case> CASES = {
    {"Umlauts",
     "C:\\Daten\\Gr\xC3\xB6\xC3\x9F"
     "e_\xC3\xA4\xC3\x9C.img",
     L"C:\\Daten\\Gr\x00F6\x00DF"
     L"e_\x00E4\x00DC.img",
     "C:\\Daten\\Gr\xF6\xDF"
     "e_\xE4\xDC.img",
     "C:\\Daten\\Grose_aU.img"},
    {"JapaneseName",
     "\xE7\x94\xBB\xE5\x83\x8F_\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0.img",
     L"\x753B\x50CF_\x30B7\x30B9\x30C6\x30E0.img", "??_????.img",
     "\x89\xE6\x91\x9C_\x83\x56\x83\x58\x83\x65\x83\x80.img"},
    {"EuroSignOnlyIn1252", "\xE2\x82\xAC.img", L"\x20AC.img", "\x80.img", "?.img"},
    {"CyrillicOnlyIn932", "\xD0\x96.img", L"\x0416.img", "?.img", "\x84\x47.img"},
    {"OmegaTakesTheClosestLatinLetterIn1252", "\xCE\xA9.img", L"\x03A9.img", "O.img",
     "\x83\xB6.img"},
    // In 932 the yen sign takes the byte of the backslash, so it splits the path there.
    {"YenSignBecomesABackslashIn932",
     "a\xC2\xA5"
     "b",
     L"a\x00A5"
     L"b",
     "a\xA5"
     "b",
     "a\\b"},
    {"EmojiIsOneQuestionMarkPerUtf16Unit", "\xF0\x9F\x98\x80.img", L"\xD83D\xDE00.img", "??.img",
     "??.img"},
    {"LoneContinuationByte",
     "a\x80"
     "b",
     L"a\xFFFD"
     L"b",
     "a?b", "a?b"},
    {"ByteNeverValidInUtf8",
     "a\xFF"
     "b",
     L"a\xFFFD"
     L"b",
     "a?b", "a?b"},
    {"SequenceCutShortInTheMiddle",
     "a\xE6\x97"
     "b",
     L"a\xFFFD"
     L"b",
     "a?b", "a?b"},
    {"SequenceCutShortAtTheEnd", "a\xE6\x97", L"a\xFFFD", "a?", "a?"},
    // An overlong form of '/' must not turn into a separator.
    {"OverlongSlash",
     "a\xC0\xAF"
     "b",
     L"a\xFFFD\xFFFD"
     L"b",
     "a??b", "a??b"},
    {"AnsiBytesPassedAsUtf8",
     "Gr\xF6\xDF"
     "e",
     L"Gr\xFFFD\xFFFD"
     L"e",
     "Gr??e", "Gr??e"},
    {"Empty", "", L"", "", ""},
};

const std::string& expected_bytes(const conversion_case& c, unsigned int code_page)
{
    return code_page == 932 ? c.cp932 : c.cp1252;
}

class PathConversion : public testing::TestWithParam<conversion_case> {};

TEST_P(PathConversion, Utf8BecomesTheseUtf16Units)
{
    EXPECT_EQ(kic::to_wide(GetParam().utf8, kic::CODE_PAGE_UTF8), GetParam().utf16);
}

TEST_P(PathConversion, AnsiCodePageOfTheLocaleGetsTheseBytes)
{
    const unsigned int code_page = GetACP();
    ASSERT_TRUE(code_page == 1252 || code_page == 932)
        << "run under LC_ALL=de_DE.UTF-8 or ja_JP.UTF-8, not code page " << code_page;
    EXPECT_EQ(kic::utf8_to_code_page(GetParam().utf8, kic::CODE_PAGE_ANSI),
              expected_bytes(GetParam(), code_page));
}

// Naming the code page gives the same bytes whatever the locale: the argument is used,
// not replaced by the ANSI code page.
TEST_P(PathConversion, NamedCodePageGetsTheseBytesInAnyLocale)
{
    EXPECT_EQ(kic::utf8_to_code_page(GetParam().utf8, 1252), GetParam().cp1252);
    EXPECT_EQ(kic::utf8_to_code_page(GetParam().utf8, 932), GetParam().cp932);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathConversion, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<conversion_case>& info) {
                             return info.param.name;
                         });

TEST(ToWide, ReadsTheTextInTheGivenCodePage)
{
    EXPECT_EQ(kic::to_wide("Gr\xF6\xDF"
                           "e",
                           1252),
              L"Gr\x00F6\x00DF"
              L"e");
    EXPECT_EQ(kic::to_wide("\x89\xE6\x91\x9C", 932), L"\x753B\x50CF");
}

// CTest runs this program once per locale; a locale that Wine did not turn into its code
// page would otherwise test the same code page twice.
TEST(AnsiCodePage, IsTheOneTheLocaleSelects)
{
    const char* locale = std::getenv("LC_ALL");
    const std::string language = locale == nullptr ? "" : std::string(locale).substr(0, 5);
    if (language == "de_DE") {
        EXPECT_EQ(GetACP(), 1252u);
    } else if (language == "ja_JP") {
        EXPECT_EQ(GetACP(), 932u);
    } else {
        GTEST_SKIP() << "LC_ALL names neither de_DE nor ja_JP";
    }
}

}  // namespace
