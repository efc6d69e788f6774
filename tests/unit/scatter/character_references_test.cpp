// Numeric character references are read alike on every platform, whatever their length.
#include "scatter/character_references.hpp"

#include "scatter/xml_file.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <vector>

namespace {

// Checks how numeric character references in XML are decoded or refused. The table test writes
// each text to a temporary file, reads it into a property tree and compares the data at one path,
// or the error's text, with the expected string. The last two tests work on strings in memory
// instead: one looks at the text that clamp_character_references leaves behind, the other at the
// values that for_each_decoded_reference visits.
const std::string REFUSED = "<unspecified file>(1): invalid numeric character entity";

// The data at `path` ('/' between keys) of the tree that read_xml_file makes of `xml`,
// or the text of the error that it throws.
std::string read_back(const std::string& xml, const std::string& path)
{
    // unique_path turns each % into a random hexadecimal digit, so test processes running side by
    // side do not share a file.
    const boost::filesystem::path file =
        boost::filesystem::path(testing::TempDir())
        / boost::filesystem::unique_path("kic-reference-%%%%-%%%%.xml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Binary mode keeps Windows from writing line feeds as two bytes.
    std::ofstream(file.string(), std::ios::binary) << xml;
    std::string outcome;
    try {
        boost::property_tree::ptree tree;
        kic::read_xml_file(file, tree);
        // get throws if the path is missing, so a wrong path also comes back as an error text.
        outcome = tree.get<std::string>(boost::property_tree::ptree::path_type(path, '/'));
    } catch (const std::exception& error) {
        outcome = error.what();
    }
    boost::filesystem::remove(file);
    return outcome;
}

struct reference_case {
    std::string name;
    std::string xml;
    std::string path;
    std::string outcome;  // the data read back, or the error text
};

void PrintTo(const reference_case& c, std::ostream* out)
{
    *out << c.name;
}

class CharacterReference : public testing::TestWithParam<reference_case> {};

TEST_P(CharacterReference, IsReadAlikeOnEveryPlatform)
{
    EXPECT_EQ(read_back(GetParam().xml, GetParam().path), GetParam().outcome);
}

struct value_row {
    const char* name;
    std::string reference;
    std::string decoded;  // empty: refused
};

// The limit is 0x10FFFF, or 1114111. The larger values are chosen to look harmless once cut:
// 4294967342 is 2^32 + 46, and 32-bit arithmetic would leave 46, a dot. The same holds for 2^64 +
// 46 in 64 bits. With letters as digits, 4f is 4 * 10 + 15 = 55, the character 7, and 429496729a
// is 2^32 + 4.
const value_row value_rows[] = {
    {"HexJustBelowTheLimit", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"DecimalJustBelowTheLimit", "&#1114111;", "\xF4\x8F\xBF\xBF"},
    {"HexJustAboveTheLimit", "&#x110000;", ""},
    {"DecimalJustAboveTheLimit", "&#1114112;", ""},
    {"HexTwoToThe32PlusDot", "&#x10000002e;", ""},
    {"DecimalTwoToThe32PlusDot", "&#4294967342;", ""},
    {"HexTwoToThe64PlusDot", "&#x1000000000000002e;", ""},
    {"DecimalTwoToThe64PlusDot", "&#18446744073709551662;", ""},
    {"HexHundredDigits", "&#x" + std::string(100, 'f') + ";", ""},
    {"HexDotAfterManyZeros", "&#x" + std::string(60, '0') + "2e;", "."},
    {"DecimalDotAfterManyZeros", "&#" + std::string(60, '0') + "46;", "."},
    {"HexTwoToThe32AfterManyZeros", "&#x" + std::string(60, '0') + "10000002e;", ""},
    {"DecimalTwoToThe32AfterManyZeros", "&#" + std::string(60, '0') + "4294967342;", ""},
    // The reader takes hexadecimal letters as digits in decimal references too.
    {"DecimalWithLetterDigit", "&#4f;", "7"},
    {"DecimalWithLetterDigitTwoToThe32PlusFour", "&#429496729a;", ""},
};

std::vector<reference_case> reference_cases()
{
    std::vector<reference_case> cases;
    for (const value_row& row : value_rows) {
        // The letters around the reference show that it is decoded in place; REFUSED fits because
        // these texts have a single line.
        const std::string outcome = row.decoded.empty() ? REFUSED : "a" + row.decoded + "img";
        cases.push_back(
            {std::string(row.name) + "InText", "<r>a" + row.reference + "img</r>", "r", outcome});
        cases.push_back({std::string(row.name) + "InAttribute",
                         "<r><e v='a" + row.reference + "img'/></r>", "r/e/<xmlattr>/v", outcome});
    }
    const std::vector<reference_case> placed = {
        {"LineOfTheReferenceAfterThreeLineFeeds", "<r>\n\n\n<e>a&#x10000002e;img</e></r>", "r",
         "<unspecified file>(4): invalid numeric character entity"},
        {"LineInAnAttributeValue", "<r>\n<e v='\n\n&#4294967342;'/></r>", "r",
         "<unspecified file>(4): invalid numeric character entity"},
        // The reader counts the line feeds before the place where it writes the decoded
        // text, references to line feeds included, and those that it has moved twice.
        {"LineCountsDecodedLineFeeds", "<r>&#10;&#10;&#x10000002e;</r>", "r",
         "<unspecified file>(3): invalid numeric character entity"},
        {"LineCountsAMovedLineFeedTwice", "<r><a x=\"&amp;\n\"/>\n<b>&#x100000000;</b></r>", "r",
         "<unspecified file>(4): invalid numeric character entity"},
        {"EarlierErrorIsReportedFirst", "<r>\n<a x=1/>\n<b>&#x10000002e;</b></r>", "r",
         "<unspecified file>(2): expected ' or \""},
        {"EarlierReferenceAboveTheLimitIsReportedFirst", "<r>\n&#x110000;\n&#x10000002e;</r>", "r",
         "<unspecified file>(2): invalid numeric character entity"},
        {"RefusedBeforeTheMissingSemicolon", "<r>a&#x10000002e</r>", "r", REFUSED},
        {"NoReferenceInCdata", "<r><![CDATA[a&#x10000002e;img]]></r>", "r", "a&#x10000002e;img"},
        {"NoReferenceInComment", "<r>a<!--&#4294967342;-->.img</r>", "r/<xmlcomment>",
         "&#4294967342;"},
        {"NoReferenceInProcessingInstruction", "<r>a<?p &#x10000002e;?>.img</r>", "r", "a.img"},
        {"NoReferenceInDoctype", "<!DOCTYPE r [<!ENTITY e '&#x10000002e;'>]><r>a.img</r>", "r",
         "a.img"},
        {"NoReferenceInNames", "<r><e&#x10000002e; a&#4294967342;='v'>t</e&#1;></r>",
         "r/e&#x10000002e;/<xmlattr>/a&#4294967342;", "v"},
        {"NoReferenceInTopLevelText", "<r/>&#x10000002e;", "r",
         "<unspecified file>(1): expected <"},
        {"NoReferenceAfterAmpersandEntity", "<r>&amp;#x10000002e;</r>", "r", "&#x10000002e;"},
    };
    cases.insert(cases.end(), placed.begin(), placed.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, CharacterReference, testing::ValuesIn(reference_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ClampCharacterReferences, RewritesTheFirstRefusedValueBeyond32BitsInPlace)
{
    // The nine digits 10000002e become 000110000: the same length, and a value just above the
    // limit, so it is still refused. The second reference stays because reading ends at the first.
    std::string hexadecimal = "<r>&#x10000002e;&#x10000002e;</r>";
    kic::clamp_character_references(hexadecimal);
    EXPECT_EQ(hexadecimal, "<r>&#x000110000;&#x10000002e;</r>");

    // Twenty digits again: 13 zeros and the 7 of 1114112, which is 0x110000 in decimal.
    std::string decimal = "<r a='&#18446744073709551662;'/>";
    kic::clamp_character_references(decimal);
    EXPECT_EQ(decimal, "<r a='&#" + std::string(13, '0') + "1114112;'/>");

    // Refused alike everywhere already, or read before the reader gets to the rest.
    for (const std::string unchanged :
         {"<r>&#x110000;&#x10000002e;</r>", "<r>&#x2e;</r>", "<r x=1>&#x10000002e;</r>"}) {
        std::string text = unchanged;
        kic::clamp_character_references(text);
        EXPECT_EQ(text, unchanged);
    }
}

TEST(DecodedReferences, AreThoseOfTextAndAttributeValuesUpToTheFirstRefusal)
{
    // Each reference has its own number, so the list shows which places count: 1, 5, 6 and 7 stand
    // in a comment, CDATA, a processing instruction and a name, and must be absent.
    const std::string text =
        "\xEF\xBB\xBF<?xml version='1.0'?><!-- &#1; --><r a='&#2;' b=\"&#x3;\">"
        "&#4;<![CDATA[&#5;]]><?p &#6;?><e&#7;/>&#x8;<f g='&#9;'/>&#10;"
        "&#x110000;&#11;</r>";
    std::vector<std::uint64_t> values;
    kic::for_each_decoded_reference(text, [&](const kic::character_reference& reference) {
        values.push_back(reference.value);
        // The answer is the same each time, so the end after 0x110000, before 11, comes from the
        // walk itself.
        return true;
    });
    // The outer parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(values, (std::vector<std::uint64_t>{2, 3, 4, 8, 9, 10, 0x110000}));
}

}  // namespace
