// Numeric character references in scatter descriptions and manifests, through both operations.
#include "test_support.hpp"

#include <algorithm>

namespace kic::test {
namespace {

// Puts each reference of one table in four places, an image name and an attribute of the
// description, and an image name and a text of the manifest, and expects the same verdict in all.
// A row with decoded text must let the operation succeed; a row without it must give the reader's
// error with the right line number. The fixture turns the row into file contents and checks the
// outcome, while each test chooses the place and the line.
struct reference_row {
    const char* name;
    std::string reference;
    std::string decoded;  // empty: refused
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages.
void PrintTo(const reference_row& row, std::ostream* out)
{
    *out << row.name;
}

// The reader's text for a reference above U+10FFFF on `line`.
std::string refusal(int line)
{
    return "<unspecified file>(" + std::to_string(line) + "): invalid numeric character entity";
}

// Line feeds within a row's reference text move the error down by as many lines.
int line_feeds(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class CharacterReference : public temp_dir_test, public testing::WithParamInterface<reference_row> {
protected:
    fs::path scatter() const
    {
        return dir / "scatter.xml";
    }
    fs::path manifest() const
    {
        return dir / "scatter_checksum.xml";
    }
    // "a.img" with the row's reference in place of the dot, and its file when it reads.
    std::string image_name_in_xml()
    {
        // A refused row gets no image file, since the reader has to stop before any image is
        // looked for.
        if (!GetParam().decoded.empty()) {
            write_file(dir / ("a" + GetParam().decoded + "img"), "abc");
        }
        return "a" + GetParam().reference + "img";
    }
    void expect_outcome(const call_outcome& outcome, int line_when_refused) const
    {
        if (GetParam().decoded.empty()) {
            EXPECT_EQ(outcome.result, -1);
            EXPECT_EQ(outcome.output,
                      refusal(line_when_refused + line_feeds(GetParam().reference)));
        } else {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.output, "");
        }
    }
};

TEST_P(CharacterReference, InAnImageNameOfTheScatterDescription)
{
    write_file(scatter(), scatter_xml({image_name_in_xml()}));  // the name on line 4
    expect_outcome(label(scatter()), 4);
    // A refused description must not leave a manifest behind.
    EXPECT_EQ(fs::exists(manifest()), !GetParam().decoded.empty());
}

TEST_P(CharacterReference, InAnAttributeOfTheScatterDescription)
{
    write_file(dir / "a.img", "abc");
    std::string xml = scatter_xml({"a.img"});
    const std::string name = "name=\"EMMC\"";  // on line 3
    // The reference goes inside the quotes, at the end of the attribute's value. Labelling does
    // not use that value, so an accepted reference changes nothing else.
    xml.replace(xml.find(name), name.size(), "name=\"EMMC" + GetParam().reference + "\"");
    write_file(scatter(), xml);
    expect_outcome(label(scatter()), 3);
}

TEST_P(CharacterReference, InAnImageNameOfTheManifest)
{
    write_file(scatter(), "");
    // 0x126 is the byte sum of "abc", so an accepted row verifies only if the decoded name leads
    // to the file written for it.
    write_file(manifest(), manifest_text({{image_name_in_xml(), "0x126"}}));  // on line 5
    expect_outcome(verify(scatter()), 5);
}

TEST_P(CharacterReference, InTextOfTheManifest)
{
    write_file(scatter(), "");
    write_file(dir / "a.img", "abc");
    std::string text = manifest_text({{"a.img", "0x126"}});
    const std::string version = "<version>1.0";  // on line 3
    text.replace(text.find(version), version.size(), version + GetParam().reference);
    write_file(manifest(), text);
    expect_outcome(verify(scatter()), 3);
}

// The largest code point is 0x10FFFF, or 1114111, and the rows next to it differ by one. The large
// values are 2^32 + 46 and 2^64 + 46: cut to 32 or 64 bits they would become 46, the dot, and
// silently name "a.img". The rows with 60 zeros show that the value decides, not the number of
// digits.
const reference_row reference_rows[] = {
    {"HexJustBelowTheLimit", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"DecimalJustBelowTheLimit", "&#1114111;", "\xF4\x8F\xBF\xBF"},
    {"HexJustAboveTheLimit", "&#x110000;", ""},
    {"DecimalJustAboveTheLimit", "&#1114112;", ""},
    {"HexTwoToThe32PlusDot", "&#x10000002e;", ""},
    {"DecimalTwoToThe32PlusDot", "&#4294967342;", ""},
    {"HexTwoToThe64PlusDot", "&#x1000000000000002e;", ""},
    {"DecimalTwoToThe64PlusDot", "&#18446744073709551662;", ""},
    {"HexDotAfterManyZeros", "&#x" + std::string(60, '0') + "2e;", "."},
    {"DecimalTwoToThe32AfterManyZeros", "&#" + std::string(60, '0') + "4294967342;", ""},
    {"HexTwoToThe32AfterThreeLineFeeds", "\n\n\n&#x10000002e;", ""},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, CharacterReference, testing::ValuesIn(reference_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kic::test
