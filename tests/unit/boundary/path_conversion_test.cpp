// Tests of the path conversion on Windows: UTF-8 to UTF-16 and to the ANSI code page.
#include "boundary/path_conversion.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One path argument and what each step makes of it. The ANSI bytes are given for code pages
// 1252 (LC_ALL=de_DE.UTF-8) and 932 (LC_ALL=ja_JP.UTF-8); under 65001 (LC_ALL=hi_IN.UTF-8)
// every well-formed argument is its own result. Nothing means the path names no file: the
// code page lacks a character (and a look-alike must not stand in for it), or the UTF-8 is
// malformed (and must not become U+FFFD, which 65001 would spell).
struct conversion_case {
    std::string name;
    std::string utf8;
    std::optional<std::wstring> utf16;
    std::optional<std::string> cp1252;
    std::optional<std::string> cp932;
};

void PrintTo(const conversion_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::optional<std::string> NOTHING;
const std::optional<std::wstring> MALFORMED;

const std::vector<conversion_case> CASES = {
    {"PlainAscii", "C:\\builds/device\\scatter.xml", L"C:\\builds/device\\scatter.xml",
     "C:\\builds/device\\scatter.xml", "C:\\builds/device\\scatter.xml"},
    // 932 would take 'o', 's' and 'a' for the umlauts and sharp s.
    {"Umlauts",
     "C:\\Daten\\Gr\xC3\xB6\xC3\x9F"
     "e_\xC3\xA4\xC3\x9C.img",
     L"C:\\Daten\\Gr\x00F6\x00DF"
     L"e_\x00E4\x00DC.img",
     "C:\\Daten\\Gr\xF6\xDF"
     "e_\xE4\xDC.img",
     NOTHING},
    {"JapaneseName",
     "\xE7\x94\xBB\xE5\x83\x8F_\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0.img",
     L"\x753B\x50CF_\x30B7\x30B9\x30C6\x30E0.img", NOTHING,
     "\x89\xE6\x91\x9C_\x83\x56\x83\x58\x83\x65\x83\x80.img"},
    {"EuroSignOnlyIn1252", "\xE2\x82\xAC.img", L"\x20AC.img", "\x80.img", NOTHING},
    {"CyrillicOnlyIn932", "\xD0\x96.img", L"\x0416.img", NOTHING, "\x84\x47.img"},
    // 1252 would take 'O'.
    {"OmegaOnlyIn932", "\xCE\xA9.img", L"\x03A9.img", NOTHING, "\x83\xB6.img"},
    // 1252 would take the separators and dots that these look like.
    {"FullwidthSolidusOnlyIn932",
     "a\xEF\xBC\x8F"
     "b",
     L"a\xFF0F"
     L"b",
     NOTHING,
     "a\x81\x5E"
     "b"},
    {"FullwidthReverseSolidusOnlyIn932",
     "a\xEF\xBC\xBC"
     "b",
     L"a\xFF3C"
     L"b",
     NOTHING,
     "a\x81\x5F"
     "b"},
    {"FullwidthFullStopsOnlyIn932", "\xEF\xBC\x8E\xEF\xBC\x8E", L"\xFF0E\xFF0E", NOTHING,
     "\x81\x44\x81\x44"},
    {"DivisionSlashInNeither",
     "a\xE2\x88\x95"
     "b",
     L"a\x2215"
     L"b",
     NOTHING, NOTHING},
    // 932 would take the byte of the backslash, which splits the path there.
    {"YenSignOnlyIn1252",
     "a\xC2\xA5"
     "b",
     L"a\x00A5"
     L"b",
     "a\xA5"
     "b",
     NOTHING},
    {"EmojiInNeither", "\xF0\x9F\x98\x80.img", L"\xD83D\xDE00.img", NOTHING, NOTHING},
    {"ReplacementCharacterWrittenOut",
     "a\xEF\xBF\xBD"
     "b",
     L"a\xFFFD"
     L"b",
     NOTHING, NOTHING},
    {"LoneContinuationByte",
     "a\x80"
     "b",
     MALFORMED, NOTHING, NOTHING},
    {"ByteNeverValidInUtf8",
     "a\xFF"
     "b",
     MALFORMED, NOTHING, NOTHING},
    {"SequenceCutShortInTheMiddle",
     "a\xE6\x97"
     "b",
     MALFORMED, NOTHING, NOTHING},
    {"SequenceCutShortAtTheEnd", "a\xE6\x97", MALFORMED, NOTHING, NOTHING},
    // An overlong form of '/' must not turn into a separator.
    {"OverlongSlash",
     "a\xC0\xAF"
     "b",
     MALFORMED, NOTHING, NOTHING},
    {"EncodedSurrogate", "a\xED\xA0\x80", MALFORMED, NOTHING, NOTHING},
    {"BeyondU10FFFF", "a\xF4\x90\x80\x80", MALFORMED, NOTHING, NOTHING},
    {"AnsiBytesPassedAsUtf8",
     "Gr\xF6\xDF"
     "e",
     MALFORMED, NOTHING, NOTHING},
    {"Empty", "", L"", "", ""},
};

std::optional<std::string> expected_bytes(const conversion_case& c, unsigned int code_page)
{
    switch (code_page) {
    case 1252: return c.cp1252;
    case 932: return c.cp932;
    case 65001: return c.utf16 ? std::optional<std::string>(c.utf8) : NOTHING;
    }
    ADD_FAILURE() << "no expected bytes for code page " << code_page;
    return NOTHING;
}

class PathConversion : public testing::TestWithParam<conversion_case> {};

TEST_P(PathConversion, Utf8BecomesTheseUtf16Units)
{
    EXPECT_EQ(kic::to_wide(GetParam().utf8, kic::CODE_PAGE_UTF8), GetParam().utf16);
}

TEST_P(PathConversion, AnsiCodePageOfTheLocaleGetsTheseBytes)
{
    EXPECT_EQ(kic::utf8_to_code_page(GetParam().utf8, kic::CODE_PAGE_ANSI),
              expected_bytes(GetParam(), GetACP()));
}

// Naming the code page gives the same bytes whatever the locale: the argument is used,
// not replaced by the ANSI code page.
TEST_P(PathConversion, NamedCodePageGetsTheseBytesInAnyLocale)
{
    for (const unsigned int code_page : {1252u, 932u, 65001u}) {
        EXPECT_EQ(kic::utf8_to_code_page(GetParam().utf8, code_page),
                  expected_bytes(GetParam(), code_page))
            << "code page " << code_page;
    }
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
    EXPECT_EQ(kic::to_wide("\x89\xE6\x91", 932), std::nullopt) << "a lead byte without trail";
}

// Windows refuses WC_NO_BEST_FIT_CHARS and the default-character report for UTF-7 and
// UTF-8 (Wine accepts both, so only this table shows the choice).
TEST(ExactConversionArguments, NoneForUtf7AndUtf8)
{
    for (const unsigned int code_page : {65000u, 65001u}) {
        const kic::exact_conversion_arguments arguments =
            kic::exact_conversion_arguments_for(code_page);
        EXPECT_EQ(arguments.flags, 0u) << code_page;
        EXPECT_FALSE(arguments.reports_default_char) << code_page;
    }
}

TEST(ExactConversionArguments, NoBestFitAndAReportForAnsiCodePages)
{
    for (const unsigned int code_page : {874u, 932u, 936u, 949u, 950u, 1250u, 1252u, 1258u}) {
        const kic::exact_conversion_arguments arguments =
            kic::exact_conversion_arguments_for(code_page);
        EXPECT_EQ(arguments.flags, static_cast<unsigned long>(WC_NO_BEST_FIT_CHARS)) << code_page;
        EXPECT_TRUE(arguments.reports_default_char) << code_page;
    }
}

// CTest runs this program once per locale; a locale that Wine did not turn into its code
// page would otherwise test the same code page twice.
TEST(AnsiCodePage, IsTheOneTheLocaleSelects)
{
    const char* locale = std::getenv("LC_ALL");
    const std::string language = locale == nullptr ? "" : std::string(locale).substr(0, 5);
    const std::string hint = "is the locale on the host? localedef -i " + language + " -f UTF-8 "
                             + language + ".UTF-8 makes it";
    if (language == "de_DE") {
        EXPECT_EQ(GetACP(), 1252u) << hint;
    } else if (language == "ja_JP") {
        EXPECT_EQ(GetACP(), 932u) << hint;
    } else if (language == "hi_IN") {
        EXPECT_EQ(GetACP(), 65001u) << hint;
    } else {
        GTEST_SKIP() << "LC_ALL names none of de_DE, ja_JP and hi_IN";
    }
}

}  // namespace
