// Verifying through the C interface: which entries are checked, matches, messages.
#include "test_support.hpp"

namespace kic::test {
namespace {

// Runs verify on small builds in a temporary directory and compares its result code, its output
// and the order of its callbacks with exact expectations. The fixture puts a placeholder at the
// scatter path, since verify needs that file to exist but takes its entries from the manifest
// beside it. Tests write images and a manifest, by hand or through label, then call verify, with a
// recorder where the callback order matters. Hand-written checksums follow one sum: full four-byte
// groups count as little-endian words and leftover bytes are added singly, so "abc" is 97 + 98 +
// 99 = 0x126.
class Verify : public temp_dir_test {
protected:
    void SetUp() override
    {
        // The base class goes first, because scatter() builds its path from the directory prepared
        // there.
        temp_dir_test::SetUp();
        write_file(scatter(), "the scatter description is never read by verify");
    }
    fs::path scatter() const
    {
        return dir / "scatter.xml";
    }
    fs::path manifest() const
    {
        return dir / "scatter_checksum.xml";
    }
    // Names go in as XML text, so a caller escapes them itself: "a&amp;b.img" stands for the file
    // a&b.img.
    void write_manifest(const std::vector<std::pair<std::string, std::string>>& lines)
    {
        write_file(manifest(), manifest_text(lines));
    }
};

TEST_F(Verify, AcceptsWhatLabelWrote)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "a-verified.img", "abcd");
    write_file(dir / "x&y.img", "\x01\x02\x03\x04\xff");
    // Label does read the scatter description, so the placeholder is replaced with a real one. It
    // lists neither a-verified.img, which label picks up from beside a.img, nor a file for NONE,
    // which yields no entry.
    write_file(scatter(), scatter_xml({"a.img", "x&amp;y.img", "NONE"}));
    ASSERT_EQ(label(scatter()).result, 0);
    // Created after label has run, so that only verify's callbacks are recorded.
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = verify(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    // Each image gives a report at 0, one cancel query and a report at 100 with its size in bytes.
    // The entity in the manifest is decoded before the name is reported.
    EXPECT_EQ(
        recorder.events,
        (std::vector<callback_event>{
            progress(0, 0, "a.img"), cancel_query(), progress(100, 3, "a.img"),
            progress(0, 0, "a-verified.img"), cancel_query(), progress(100, 4, "a-verified.img"),
            progress(0, 0, "x&y.img"), cancel_query(), progress(100, 5, "x&y.img")}));
}

struct checksum_text_case {
    const char* name;
    std::string text;
    int result;
    std::string output;  // beyond the mismatch message, which tests add themselves
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const checksum_text_case& c, std::ostream* out)
{
    *out << c.name;
}

class VerifyChecksumText : public Verify, public testing::WithParamInterface<checksum_text_case> {};

TEST_P(VerifyChecksumText, IsReadLikeAnUnsignedNumberWithAutomaticBase)
{
    write_file(dir / "26.bin", "\x1a");  // one signed tail byte: checksum 26
    write_manifest({{"26.bin", GetParam().text}});
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = verify(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, GetParam().result);
    const std::string mismatch = "Image checksum mismatch: \"" + (dir / "26.bin").string() + "\"";
    // The word "mismatch" in a case stands for the full message, which needs the test directory
    // and so cannot be written in the static table. Other texts are compared as they are.
    EXPECT_EQ(outcome.output, GetParam().output == "mismatch" ? mismatch : GetParam().output);
    EXPECT_EQ(recorder.events.size(), 3u)
        << "the image is read whole before its checksum text is read";
}

// The image's checksum is 26, written as 0x1a, 26 or octal 032 (3 * 8 + 2). 0x10000001a equals it
// in the low 32 bits only and must still differ, so the parsed value may not be narrowed before
// the comparison. 0x10000000000000000 is 2 to the 64th, one more than unsigned long long holds on
// the usual platforms.
const checksum_text_case checksum_text_cases[] = {
    {"LowercaseHex", "0x1a", 0, ""},
    {"UppercaseHex", "0X1A", 0, ""},
    {"Decimal", "26", 0, ""},
    {"Octal", "032", 0, ""},
    {"LeadingBlank", " 0x1a", 0, ""},
    {"TrailingCharactersIgnored", "0x1a; checked", 0, ""},
    {"OtherValue", "0x1b", -1, "mismatch"},
    {"SameLowHalfNonzeroHighHalf", "0x10000001a", -1, "mismatch"},
    // C libraries disagree on these; the standard reads the 0 and stops at the x.
    {"PrefixAloneIsZero", "0x", -1, "mismatch"},
    {"BlankThenPrefixBeforeNonHexLetter", " 0xg", -1, "mismatch"},
    {"LettersOnly", "abc", -1, "invalid stoull argument"},
    {"Empty", "", -1, "invalid stoull argument"},
    {"SeventeenHexDigits", "0x10000000000000000", -1, "stoull argument out of range"},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, VerifyChecksumText, testing::ValuesIn(checksum_text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verify, MismatchNamesTheQuotedPathWithAmpersandsDoubled)
{
    write_file(dir / "a&b.img", "abc");
    // 0x127 is one above the real sum of "abc", which forces the mismatch. The name passes through
    // two forms: the entity becomes a single ampersand on disk, and the message then doubles it.
    write_manifest({{"a&amp;b.img", "0x127"}});
    const call_outcome outcome = verify(scatter());
    EXPECT_EQ(outcome.result, -1);
    std::string quoted = (dir / "a&&b.img").string();
    EXPECT_EQ(outcome.output, "Image checksum mismatch: \"" + quoted + "\"");
}

TEST_F(Verify, StopsAtTheFirstMissingImage)
{
    write_file(dir / "a.img", "abc");
    // The first entry matches, so verify gets past it; the third is missing too, but the message
    // may name only boot.img.
    write_manifest({{"a.img", "0x126"}, {"boot.img", "0x0"}, {"also-missing.img", "0x0"}});
    const call_outcome outcome = verify(scatter());
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "File not found:" + (dir / "boot.img").string());
}

TEST_F(Verify, MissingManifestHasItsFixedMessage)
{
    const call_outcome outcome = verify(scatter());
    EXPECT_EQ(outcome.result, -2);
    EXPECT_EQ(outcome.output, "File not found: scatter_checksum.xm");
}

// An absent path and an empty one give the same code as a missing manifest but print nothing, so a
// caller can tell the two apart only by the output.
TEST_F(Verify, MissingScatterPathIsNotFoundEvenWithAManifest)
{
    write_manifest({});
    for (const fs::path& path : {dir / "absent.xml", fs::path()}) {
        const call_outcome outcome = verify(path);
        EXPECT_EQ(outcome.result, -2) << path;
        EXPECT_EQ(outcome.output, "") << path;
    }
}

TEST_F(Verify, DirectoryPathWithTrailingSeparatorLooksInsideIt)
{
    fs::create_directory(dir / "build");
    write_file(dir / "build" / "a.img", "abc");
    write_file(dir / "build" / "scatter_checksum.xml", manifest_text({{"a.img", "0x126"}}));
    // With the trailing separator the manifest is looked for inside build; without it, build
    // counts as the file name and the manifest is looked for in `dir`, where there is none.
    EXPECT_EQ(verify(dir / "build/").result, 0);
    EXPECT_EQ(verify(dir / "build").output, "File not found: scatter_checksum.xm");
}

struct manifest_case {
    const char* name;
    std::string manifest;
    int result;
    // Only the start of the output is compared, because parser and file system errors go on with
    // details that vary. An empty prefix matches any output.
    std::string output_prefix;
    std::vector<std::string> images_read;  // in order, as their first progress reports them
};

void PrintTo(const manifest_case& c, std::ostream* out)
{
    *out << c.name;
}

class VerifyManifestShape : public Verify, public testing::WithParamInterface<manifest_case> {};

TEST_P(VerifyManifestShape, DecidesWhatIsVerified)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "b.img", "abcd");
    write_file(manifest(), GetParam().manifest);
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = verify(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, GetParam().result);
    EXPECT_EQ(outcome.output.substr(0, GetParam().output_prefix.size()), GetParam().output_prefix)
        << outcome.output;
    std::vector<std::string> images_read;
    for (const callback_event& event : recorder.events) {
        // Zero bytes mark the first report of an image. Both images hold data, so their closing
        // reports carry 3 or 4 bytes and are not counted again.
        if (event.kind == callback_event::progress && event.bytes == 0) {
            images_read.push_back(event.name);
        }
    }
    EXPECT_EQ(images_read, GetParam().images_read);
}

// These strings are built at run time and used by the table below; initialization within a file
// follows the order of definition, so they must stay above it. "abcd" is one little-endian word,
// 0x64636261, and B_BAD is one more.
const std::string A_OK = "<file name=\"a.img\" checksum=\"0x126\"/>";
const std::string A_BAD = "<file name=\"a.img\" checksum=\"0x0\"/>";
const std::string B_OK = "<file name=\"b.img\" checksum=\"0x64636261\"/>";
const std::string B_BAD = "<file name=\"b.img\" checksum=\"0x64636262\"/>";
// The reader keeps comments as children of "images", beside any other element.
const std::string NOT_FILES_FIRST = "<!-- first --><note>text</note>";
const std::string NOT_FILES_BETWEEN = "<!-- between --><other x=\"1\"/>";

// A missing attribute is reported with no image read, even when the named file does not exist
// either. The text after the NUL is given its length, 8, because a plain literal would end at the
// NUL and add nothing. An empty name joins to the directory itself, whose size cannot be taken.
const manifest_case manifest_cases[] = {
    {"HeaderAndFooterOnly", manifest_text({}), 0, "", {}},
    {"NoImagesElement", "<scatter><version>1.0</version></scatter>", 0, "", {}},
    {"ImagesWithoutFiles", "<scatter><images><other/></images></scatter>", 0, "", {}},
    {"OnlyTheFirstImagesElement",
     "<scatter><images>" + A_OK
         + "</images><images><file name=\"gone\" checksum=\"0\"/></images></scatter>",
     0,
     "",
     {"a.img"}},
    {"ChkMethodIsIgnored",
     "<scatter><images><file name=\"a.img\" chk_method=\"CRC\" checksum=\"0x126\"/></images></scatter>",
     0,
     "",
     {"a.img"}},
    {"ImageListedTwiceIsVerifiedTwice",
     "<scatter><images>" + A_OK + A_BAD + "</images></scatter>",
     -1,
     "Image checksum mismatch: ",
     {"a.img", "a.img"}},
    {"CommentsAndOtherElementsAmongFilesAreSkipped",
     "<scatter><images>" + NOT_FILES_FIRST + A_OK + NOT_FILES_BETWEEN + B_OK
         + "</images></scatter>",
     0,
     "",
     {"a.img", "b.img"}},
    {"ChangedFileAfterACommentAndAnotherElementIsFound",
     "<scatter><images>" + NOT_FILES_FIRST + A_OK + NOT_FILES_BETWEEN + B_BAD
         + "</images></scatter>",
     -1,
     "Image checksum mismatch: ",
     {"a.img", "b.img"}},
    {"BytesAfterNulIgnored",
     manifest_text({{"a.img", "0x126"}}) + std::string("\0<broken", 8),
     0,
     "",
     {"a.img"}},
    {"MissingChecksumIsReadBeforeTheFile",
     "<scatter><images><file name=\"gone.img\"/></images></scatter>",
     -1,
     "No such node (<xmlattr>.checksum)",
     {}},
    {"MissingName",
     "<scatter><images><file checksum=\"0\"/></images></scatter>",
     -1,
     "No such node (<xmlattr>.name)",
     {}},
    {"NoScatterElement", "<images/>", -1, "No such node (scatter)", {}},
    {"EmptyManifest", "", -1, "No such node (scatter)", {}},
    {"NotWellFormed", "<scatter>\n<images>", -1, "<unspecified file>(2): ", {}},
    {"EmptyNameIsTheDirectory",
     "<scatter><images><file name=\"\" checksum=\"0\"/></images></scatter>",
     -1,
     "boost::filesystem::file_size",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Manifests, VerifyManifestShape, testing::ValuesIn(manifest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verify, CancelDuringTheSecondImage)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "b.img", "abcd");
    write_manifest({{"a.img", "0x126"}, {"b.img", "0x0"}});
    callback_recorder recorder;
    // Queries count from 0, so 1 is the one made for b.img. Its checksum is wrong on purpose:
    // reading on would end in -1 instead of -3.
    recorder.cancel_at_query = 1;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = verify(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -3);
    EXPECT_EQ(outcome.output, "");
    // The query is the last event: a cancelled image gets no report at 100.
    EXPECT_EQ(recorder.events.back(), cancel_query());
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], progress(0, 0, "b.img"));
}

TEST_F(Verify, ImageThatShrinksWhileReadIsReported)
{
    fs::path image = dir / "a.img";
    write_sparse_file(image, 2 * 67108864, "z");
    // The zeros add nothing and the final z, 0x7a, is the top byte of the last word, so this is
    // the sum of the full file. The failure can then come only from the shrinking.
    write_manifest({{"a.img", "0x7a000000"}});
    // The lambda captures nothing, so it converts to a C function pointer, and the path travels
    // through user_data. Cutting the file to 10 bytes at the report of 0 percent comes after
    // verify has started on the image but before it has read it whole.
    images_checker_callbacks callbacks{
        &image, nullptr, [](void* user_data, std::int32_t percent, std::uint64_t, const char*) {
            if (percent == 0) {
                shrink_file(*static_cast<fs::path*>(user_data), 10);
            }
        }};
    const call_outcome outcome = verify(scatter(), &callbacks);
    EXPECT_EQ(outcome.result, -1);
    // The lost bytes must surface as a read error, not as a mismatch computed from what is left.
    EXPECT_EQ(outcome.output, "Cannot read image: \"" + image.string() + "\"");
}

}  // namespace
}  // namespace kic::test
