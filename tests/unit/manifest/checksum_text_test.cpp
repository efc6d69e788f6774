// Checksum texts read by the C standard's base-0 rules, alike on every platform.
#include "manifest/checksum_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Feeds texts to parse_checksum_text and compares what comes back with an expectation: a table of
// named cases first, then, under glibc, random texts judged by strtoull. Both tests go through
// read_text, which turns a returned number or one of two exception types into an outcome, so that
// refusals compare as simply as values. An exception of another type passes through it and fails
// the test.
enum class outcome { value, invalid, out_of_range };

struct text_case {
    const char* name;
    std::string text;
    outcome expected;
    std::uint64_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// text_case; without it a failure would print the struct's raw bytes.
void PrintTo(const text_case& c, std::ostream* out)
{
    *out << c.name;
}

// The parse's result as an outcome and a value (0 for the errors), with the error texts
// that the manifest's reader must report checked on the way.
std::pair<outcome, std::uint64_t> read_text(const std::string& text)
{
    try {
        return {outcome::value, kic::parse_checksum_text(text)};
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stoull argument");
        return {outcome::invalid, 0};
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "stoull argument out of range");
        return {outcome::out_of_range, 0};
    }
}

class ChecksumText : public testing::TestWithParam<text_case> {};

TEST_P(ChecksumText, ReadsLikeTheCStandardSays)
{
    const auto [result, value] = read_text(GetParam().text);
    EXPECT_EQ(result, GetParam().expected);
    // Checked for refusals too: read_text pairs them with 0, so a row expecting an error must hold
    // 0 as its value.
    EXPECT_EQ(value, GetParam().value);
}

constexpr std::uint64_t MAX = UINT64_MAX;

// A leading 0 selects octal, so 0789 ends at the 8 and gives 7. A prefix with no hexadecimal digit
// after it still holds the number 0 and is a value, not an error. The octal overflow row is 2 *
// 8^21 = 2^64, one above MAX. Range is judged before the sign is applied: minus 2^64 is refused
// although it would wrap to 0.
const text_case text_cases[] = {
    {"LabelsOwnForm", "0x1a2b3c4d", outcome::value, 0x1a2b3c4d},
    {"UpperCaseHex", "0XABCDEF", outcome::value, 0xabcdef},
    {"Zero", "0", outcome::value, 0},
    {"HexZero", "0x0", outcome::value, 0},
    {"Decimal", "4294967295", outcome::value, 4294967295u},
    {"Octal", "0777", outcome::value, 0777},
    {"OctalStopsAtEight", "0789", outcome::value, 07},
    {"NineAfterZeroEndsTheNumber", "09", outcome::value, 0},
    {"PlusSign", "+0x10", outcome::value, 16},
    {"MinusNegatesModulo64Bits", "-1", outcome::value, MAX},
    {"MinusHex", "-0x2", outcome::value, MAX - 1},
    {"LeadingWhiteSpace", " \t\n\v\f\r0x5", outcome::value, 5},
    {"TrailingTextIgnored", "0x5 and more", outcome::value, 5},
    {"HexStopsAtNonHexLetter", "0x5g", outcome::value, 5},
    {"PrefixAloneIsZero", "0x", outcome::value, 0},
    {"UpperPrefixAloneIsZero", "0X", outcome::value, 0},
    {"PrefixBeforeNonHexLetterIsZero", "0xg", outcome::value, 0},
    {"BlankThenPrefixAlone", " 0x", outcome::value, 0},
    {"MinusPrefixAlone", "-0x", outcome::value, 0},
    {"LargestValue", "0xffffffffffffffff", outcome::value, MAX},
    {"LargestDecimal", "18446744073709551615", outcome::value, MAX},
    {"LeadingZerosDoNotOverflow", "0x0000000000000000000000001", outcome::value, 1},
    {"TwoToThe64", "0x10000000000000000", outcome::out_of_range, 0},
    {"TwoToThe64Decimal", "18446744073709551616", outcome::out_of_range, 0},
    {"TwoToThe64Octal", "02000000000000000000000", outcome::out_of_range, 0},
    {"NegativeOverflow", "-0x10000000000000000", outcome::out_of_range, 0},
    {"FarBeyond", "99999999999999999999999999999", outcome::out_of_range, 0},
    {"Empty", "", outcome::invalid, 0},
    {"WhiteSpaceOnly", "  ", outcome::invalid, 0},
    {"SignOnly", "-", outcome::invalid, 0},
    {"TwoSigns", "+-1", outcome::invalid, 0},
    {"LettersOnly", "abc", outcome::invalid, 0},
    {"BlankAfterSign", "- 1", outcome::invalid, 0},
    {"TextBeforeDigits", "x10", outcome::invalid, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, ChecksumText, testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(__GLIBC__)
// glibc's strtoull follows the standard; random texts made of the characters that matter
// must read the same through both.
TEST(ChecksumTextAgainstGlibc, RandomTextsReadTheSame)
{
    const std::string alphabet = " \t+-0123456789abcdefgxX";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261223);
    for (int round = 0; round < 200000; ++round) {
        std::string text(random() % 24, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        // strtoull sets errno on overflow but does not clear it on success; an ERANGE left from an
        // earlier round would be mistaken for this one's.
        errno = 0;
        char* end = nullptr;
        const unsigned long long expected = std::strtoull(text.c_str(), &end, 0);
        // With no number found, strtoull returns 0 and leaves end at the start; only end tells
        // that from a real zero.
        const outcome expected_outcome = end == text.c_str() ? outcome::invalid
                                         : errno == ERANGE   ? outcome::out_of_range
                                                             : outcome::value;
        const auto [result, value] = read_text(text);
        ASSERT_EQ(result, expected_outcome) << '"' << text << '"';
        // On overflow strtoull returns its largest value but read_text gives 0, so only real
        // values are compared.
        if (result == outcome::value) {
            ASSERT_EQ(value, expected) << '"' << text << '"';
        }
    }
}
#endif

}  // namespace
