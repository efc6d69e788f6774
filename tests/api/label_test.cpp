// Labelling through the C interface: manifest bytes, callbacks, results and messages.
#include "test_support.hpp"

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

// Builds small device builds in a temporary directory, labels them and compares the result code,
// the captured standard output, the manifest bytes and, where a recorder is attached, the exact
// sequence of callbacks. The manifest is expected to grow as the call proceeds: header first, a
// line after each finished image, the footer last. A manifest without footer therefore shows how
// far a stopped call came. Expected results are 0 for success, -1 for a failure, -2 for a missing
// scatter description and -3 for a cancellation.
extern "C" images_checker_cancel_fn c_host_cancel_answering_256(void);

namespace kic::test {
namespace {

// The companion case table below is built from these strings during static initialization, which
// runs in order of definition within a file, so they must stay above it.
const std::string HEADER = MANIFEST_HEADER_TEXT;
const std::string FOOTER = MANIFEST_FOOTER_TEXT;

class Label : public temp_dir_test {
protected:
    fs::path scatter() const
    {
        return dir / "scatter.xml";
    }
    fs::path manifest() const
    {
        return dir / "scatter_checksum.xml";
    }
    // Names go into the description as XML text, so a caller must pass them already escaped;
    // "NONE" stands for an entry without an image.
    void write_scatter(const std::vector<std::string>& names)
    {
        write_file(scatter(), scatter_xml(names));
    }
};

// Takes the name as escaped in XML and the checksum as lower-case hexadecimal without leading
// zeros, such as 0x4030200.
const auto line = manifest_line_text;

// An image name with the characters that the manifest escapes, as the scatter description
// writes it. Windows file names cannot hold '<' or '"', so there only '&' is tried.
#if defined(_WIN32)
constexpr const char* ESCAPED_NAME = "a&b.img";
constexpr const char* ESCAPED_NAME_IN_XML = "a&amp;b.img";
#else
constexpr const char* ESCAPED_NAME = "a&b<\"c\".img";
constexpr const char* ESCAPED_NAME_IN_XML = "a&amp;b&lt;&quot;c&quot;.img";
#endif

TEST_F(Label, WritesTheManifestByteForByte)
{
    // The checksum adds little-endian 32-bit words modulo 2^32, then the leftover bytes as signed
    // values. Three bytes make no word, so "abc" gives 0x61 + 0x62 + 0x63 = 0x126, while "abcd" is
    // the single word 0x64636261.
    write_file(dir / "abc.bin", "abc");
    write_file(dir / "empty.img", "");
    write_file(dir / "boot.img", "abcd");
    // Not listed in the scatter description: it is found as the companion of boot.img and gets its
    // line right after it. Two words of 0xffffffff add up to 0x1fffffffe, which wraps to
    // 0xfffffffe.
    write_file(dir / "boot-verified.img", std::string(8, '\xff'));
    // One word, 0x04030201, and the tail byte 0xff, which counts as -1: 0x4030200.
    write_file(dir / ESCAPED_NAME, "\x01\x02\x03\x04\xff");
    // The words 0x40302010 and 0x80706050 add up to 0xc0a08060; the tail bytes are -112, -96 and
    // -80, together -0x120, which leaves 0xc0a07f40.
    write_file(dir / "tail.bin", "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0");
    write_scatter({"abc.bin", "NONE", "empty.img", "boot.img", ESCAPED_NAME_IN_XML, "tail.bin"});

    const call_outcome outcome = label(scatter());

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(read_file(manifest()), HEADER + line("abc.bin", "0x126") + line("empty.img", "0x0")
                                         + line("boot.img", "0x64636261")
                                         + line("boot-verified.img", "0xfffffffe")
                                         + line(ESCAPED_NAME_IN_XML, "0x4030200")
                                         + line("tail.bin", "0xc0a07f40") + FOOTER);
}

TEST_F(Label, WithoutImagesWritesHeaderAndFooterOnly)
{
    write_scatter({"NONE", "NONE"});
    EXPECT_EQ(label(scatter()).result, 0);
    EXPECT_EQ(read_file(manifest()), HEADER + FOOTER);
    // A literal size, independent of the two header and footer macros, so an edit to them shows up
    // here even if the library follows it.
    EXPECT_EQ(read_file(manifest()).size(), 105u);
}

// Duplicates are neither merged nor refused: the image is labelled once per entry, in the order of
// the description.
TEST_F(Label, NameListedTwiceGetsTwoLines)
{
    write_file(dir / "x", "abc");
    write_scatter({"x", "x"});
    EXPECT_EQ(label(scatter()).result, 0);
    EXPECT_EQ(read_file(manifest()), HEADER + line("x", "0x126") + line("x", "0x126") + FOOTER);
}

struct chunking_case {
    const char* name;
    // Zero or a multiple of four, so that the single 0x7f byte at the end falls into a whole word
    // and not into the signed tail.
    std::uint64_t size;
    std::vector<std::pair<std::int32_t, std::uint64_t>> progress;  // after the initial 0 %
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the structure's bytes.
void PrintTo(const chunking_case& c, std::ostream* out)
{
    *out << c.name;
}

class LabelChunking : public Label, public testing::WithParamInterface<chunking_case> {};

TEST_P(LabelChunking, QueriesBeforeAndReportsAfterEveryChunk)
{
    write_sparse_file(dir / "image.bin", GetParam().size, GetParam().size == 0 ? "" : "\x7f");
    write_scatter({"image.bin"});
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    ASSERT_EQ(label(scatter(), &callbacks).result, 0);

    // The 0 % report comes without a query before it, and for an empty image it is the only
    // callback.
    std::vector<callback_event> expected{progress(0, 0, "image.bin")};
    // The query precedes the read of a chunk, so a cancellation there spares that read; the report
    // follows with the bytes done so far.
    for (const auto& [percent, bytes] : GetParam().progress) {
        expected.push_back(cancel_query());
        expected.push_back(progress(percent, bytes, "image.bin"));
    }
    EXPECT_EQ(recorder.events, expected);
    // The host's pointer has to come back unchanged in each callback, queries included.
    for (void* seen : recorder.user_data_seen) {
        EXPECT_EQ(seen, &recorder);
    }
    EXPECT_EQ(read_file(manifest()),
              HEADER + line("image.bin", GetParam().size == 0 ? "0x0" : "0x7f000000") + FOOTER)
        << "one 0x7f byte at the end of a word-aligned size is the top byte of its last word";
}

// Percentages are rounded down: 67,108,864 of 67,108,868 bytes is 99 %, not 100, and 67,108,864 of
// 100,000,000 bytes is 67 %.
const chunking_case chunking_cases[] = {
    {"Empty", 0, {}},
    {"OneWord", 4, {{100, 4}}},
    {"ExactlyOneChunk", CHUNK_BYTES, {{100, CHUNK_BYTES}}},
    {"OneChunkAndFourBytes", CHUNK_BYTES + 4, {{99, CHUNK_BYTES}, {100, CHUNK_BYTES + 4}}},
    {"HundredMillionBytes", 100000000, {{67, CHUNK_BYTES}, {100, 100000000}}},
};

// GoogleTest accepts only letters, digits and underscores in a parameterized test's name, and no
// duplicates, so case names must be single words that differ.
INSTANTIATE_TEST_SUITE_P(Sizes, LabelChunking, testing::ValuesIn(chunking_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Label, ChunkSplitGivesTheWholeFileChecksum)
{
    // 67,108,865 bytes: the trailing byte of the second chunk is a signed tail byte.
    write_sparse_file(dir / "odd.bin", CHUNK_BYTES + 1, "\xff");
    write_scatter({"odd.bin"});
    ASSERT_EQ(label(scatter()).result, 0);
    // All other bytes are zero, so the sum is the tail byte alone: 0xff as a signed value is -1,
    // or 0xffffffff; unsigned it would be 0xff.
    EXPECT_EQ(read_file(manifest()), HEADER + line("odd.bin", "0xffffffff") + FOOTER);
}

TEST_F(Label, CancelAtFirstQueryStopsWithoutFooter)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "b.img", "abcd");
    write_scatter({"a.img", "b.img"});
    callback_recorder recorder;
    // Queries count from 0, and query 0 belongs to a.img, which fits in one chunk and so asks
    // once.
    recorder.cancel_at_query = 1;  // the first query of b.img
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = label(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -3);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(recorder.events,
              (std::vector<callback_event>{progress(0, 0, "a.img"), cancel_query(),
                                           progress(100, 3, "a.img"), progress(0, 0, "b.img"),
                                           cancel_query()}));
    // The line of a.img was complete before the cancellation and stays; b.img gets none.
    EXPECT_EQ(read_file(manifest()), HEADER + line("a.img", "0x126"));
}

// A cancellation during a companion pass ends the whole operation as one during a
// principal pass does: for the last image no later query could stop it, and the host
// must not take the call for a success.
struct companion_cancel_case {
    const char* name;
    std::vector<std::string> scatter_names;
    // Counted from 0: with a.img first, its own query is 0 and the companion's is 1; with b.bin
    // ahead of it, the companion's is 2.
    int cancel_at_query;  // the companion's first query
    std::vector<callback_event> events;
    std::string manifest;
};

void PrintTo(const companion_cancel_case& c, std::ostream* out)
{
    *out << c.name;
}

class LabelCompanionCancel : public Label,
                             public testing::WithParamInterface<companion_cancel_case> {};

TEST_P(LabelCompanionCancel, EndsTheOperationWithoutFooter)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "a-verified.img", "abcd");
    write_file(dir / "b.bin", "abcd");
    write_scatter(GetParam().scatter_names);
    callback_recorder recorder;
    recorder.cancel_at_query = GetParam().cancel_at_query;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = label(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -3);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(recorder.events, GetParam().events) << "no image is read after the cancellation";
    EXPECT_EQ(read_file(manifest()), GetParam().manifest);
}

// Ends on the query without a 100 % report, because the companion's only chunk must not be read
// once the host has cancelled.
const std::vector<callback_event> A_AND_CANCELLED_COMPANION{
    progress(0, 0, "a.img"), cancel_query(), progress(100, 3, "a.img"),
    progress(0, 0, "a-verified.img"), cancel_query()};
const std::vector<callback_event> B_READ{progress(0, 0, "b.bin"), cancel_query(),
                                         progress(100, 4, "b.bin")};

// Takes the first list by value, so appending to it leaves the shared constant as it was.
std::vector<callback_event> joined(std::vector<callback_event> first,
                                   const std::vector<callback_event>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// In the first case b.bin must be missing from events and manifest. In the second nothing follows
// the companion, so only the result -3 and the absent footer tell the host that the call did not
// finish.
const companion_cancel_case companion_cancel_cases[] = {
    {"MiddleImage",
     {"a.img", "b.bin"},
     1,
     A_AND_CANCELLED_COMPANION,
     HEADER + line("a.img", "0x126")},
    {"LastImage",
     {"b.bin", "a.img"},
     2,
     joined(B_READ, A_AND_CANCELLED_COMPANION),
     HEADER + line("b.bin", "0x64636261") + line("a.img", "0x126")},
};

INSTANTIATE_TEST_SUITE_P(Images, LabelCompanionCancel, testing::ValuesIn(companion_cancel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Label, OnlyTheLowEightBitsOfTheCancelAnswerCount)
{
    write_file(dir / "a.img", "abc");
    write_scatter({"a.img"});
    // 256 is 0x100, whose low eight bits are zero, so the answer has to be taken as "go on"; a
    // test of the whole integer would end the call with -3.
    images_checker_callbacks callbacks{nullptr, c_host_cancel_answering_256(), nullptr};
    EXPECT_EQ(label(scatter(), &callbacks).result, 0);
}

TEST_F(Label, NullRecordOrNullFieldsGiveTheSameManifest)
{
    write_file(dir / "a.img", "abc");
    write_scatter({"a.img"});
    // The user data is no valid address, so the call would most likely crash if the library
    // dereferenced it instead of only handing it on.
    const images_checker_callbacks empty{reinterpret_cast<void*>(0x1), nullptr, nullptr};
    ASSERT_EQ(label(scatter(), &empty).result, 0);
    const std::string with_empty_record = read_file(manifest());
    ASSERT_EQ(label(scatter(), nullptr).result, 0);
    EXPECT_EQ(read_file(manifest()), with_empty_record);
    EXPECT_EQ(with_empty_record, HEADER + line("a.img", "0x126") + FOOTER);
}

TEST_F(Label, MissingImageStopsWithItsPathAndNoFooter)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "a-verified.img", "abcd");
    // Neither gone.img nor never.img exists; the message must name the first, which shows that the
    // call stops there.
    write_scatter({"a.img", "gone.img", "never.img"});
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = label(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "File not found:" + (dir / "gone.img").string());
    EXPECT_EQ(read_file(manifest()),
              HEADER + line("a.img", "0x126") + line("a-verified.img", "0x64636261"));
    // Three callbacks each for a.img and its companion: 0 %, one query and 100 %.
    EXPECT_EQ(recorder.events.size(), 6u) << "no callback for the missing image";
}

// The description is looked for before the manifest is opened, so an earlier manifest survives.
// The result code is the only report, as no message is written.
TEST_F(Label, MissingScatterDescriptionTouchesNothing)
{
    write_file(manifest(), "earlier manifest");
    const call_outcome outcome = label(dir / "absent.xml");
    EXPECT_EQ(outcome.result, -2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(read_file(manifest()), "earlier manifest");
}

struct broken_scatter_case {
    const char* name;
    std::string xml;
    std::string output_prefix;
    // Tells the two stages of failure apart. Text that does not parse fails before the manifest is
    // opened and keeps the earlier one; text that parses but lacks a needed node fails after the
    // header has replaced it.
    bool manifest_replaced;  // with a header-only manifest
};

void PrintTo(const broken_scatter_case& c, std::ostream* out)
{
    *out << c.name;
}

class LabelBrokenScatter : public Label, public testing::WithParamInterface<broken_scatter_case> {};

TEST_P(LabelBrokenScatter, FailsWithTheLibraryText)
{
    write_file(manifest(), "earlier manifest");
    write_file(scatter(), GetParam().xml);

    const call_outcome outcome = label(scatter());

    EXPECT_EQ(outcome.result, -1);
    // Only the start is compared, so the cases need not pin the parser's full wording; the whole
    // output is shown on a failure.
    EXPECT_EQ(outcome.output.substr(0, GetParam().output_prefix.size()), GetParam().output_prefix)
        << outcome.output;
    EXPECT_EQ(outcome.output.find('\n'), std::string::npos);
    EXPECT_EQ(read_file(manifest()), GetParam().manifest_replaced ? HEADER : "earlier manifest");
}

const broken_scatter_case broken_scatter_cases[] = {
    {"UnclosedElement", "<root>\n<storage_type>\n", "<unspecified file>(3): ", false},
    {"NotXml", "hello", "<unspecified file>(1): expected <", false},
    {"ZeroByteInsideRoot", std::string("<root><storage_type name='x'>\0</storage_type></root>", 51),
     "<unspecified file>(1): ", false},
    {"EmptyFile", "", "No such node (root)", true},
    {"NoRoot", "<other/>", "No such node (root)", true},
    {"NoStorageTypeName", "<root><storage_type/></root>", "No such node (<xmlattr>.name)", true},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, LabelBrokenScatter, testing::ValuesIn(broken_scatter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Label, ZeroByteAfterRootIsIgnored)
{
    write_file(dir / "a.img", "abc");
    // The explicit length keeps the leading zero byte and what follows it; built from the plain
    // literal, the string would end at once. The parser stops at that byte, so the broken markup
    // behind it causes no error.
    write_file(scatter(), scatter_xml({"a.img"}) + std::string("\0<<garbage", 10));
    EXPECT_EQ(label(scatter()).result, 0);
}

TEST_F(Label, ByteOrderMarkIsSkipped)
{
    write_file(dir / "a.img", "abc");
    write_file(scatter(), "\xef\xbb\xbf" + scatter_xml({"a.img"}));
    EXPECT_EQ(label(scatter()).result, 0);
}

TEST_F(Label, ScatterPathNamingADirectoryFailsBeforeTheManifest)
{
    fs::create_directory(dir / "build");
    // The path exists, so this is not the -2 of a missing description; the failure comes from
    // asking a directory for its size.
    const call_outcome outcome = label(dir / "build");
    EXPECT_EQ(outcome.result, -1);
    EXPECT_NE(outcome.output.find("boost::filesystem::file_size"), std::string::npos)
        << outcome.output;
    EXPECT_FALSE(fs::exists(manifest()));
}

TEST_F(Label, ImageThatIsNotARegularFileFailsWithTheSizeError)
{
    fs::create_directory(dir / "dir.img");
    for (const std::string name : {"dir.img", ""}) {
        write_scatter({name});
        const call_outcome outcome = label(scatter());
        EXPECT_EQ(outcome.result, -1) << name;
        EXPECT_NE(outcome.output.find("boost::filesystem::file_size"), std::string::npos)
            << outcome.output;
        // The header is already written when the image's size is queried, so it remains as the
        // whole manifest.
        EXPECT_EQ(read_file(manifest()), HEADER) << name;
    }
}

// The size query refuses a FIFO before it is opened, which would block.
TEST_F(Label, FifoImageFailsWithTheSizeErrorInsteadOfBlocking)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no FIFO in the file system";
#else
    ASSERT_EQ(mkfifo((dir / "fifo.img").c_str(), 0600), 0);
    write_scatter({"fifo.img"});
    const call_outcome outcome = label(scatter());
    EXPECT_EQ(outcome.result, -1);
    EXPECT_NE(outcome.output.find("boost::filesystem::file_size"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(read_file(manifest()), HEADER);
#endif
}

// The cut happens on the 0 % report, before the first chunk is read. What is left is one full
// chunk and 100 bytes, so the first read still succeeds and the second comes up short.
void truncate_after_first_chunk(void* user_data, std::int32_t percent, std::uint64_t, const char*)
{
    if (percent == 0) {
        shrink_file(*static_cast<fs::path*>(user_data), CHUNK_BYTES + 100);
    }
}

TEST_F(Label, ImageThatShrinksWhileReadIsAnErrorNotAStaleChecksum)
{
    fs::path image = dir / "shrinking.img";
    write_sparse_file(image, 3 * CHUNK_BYTES, "x");
    write_file(dir / "first.img", "abc");
    write_scatter({"first.img", "shrinking.img"});
    // The callback gets the address of this local path, which has to outlive the call.
    images_checker_callbacks callbacks{&image, nullptr, nullptr};
    callbacks.on_progress = [](void* user_data, std::int32_t percent, std::uint64_t bytes,
                               const char* name) {
        // first.img reports 0 % too; without this check the file would be cut during that earlier
        // image, perhaps before its own size is taken, and the shrinking would go unnoticed.
        if (std::string(name) == "shrinking.img") {
            truncate_after_first_chunk(user_data, percent, bytes, name);
        }
    };

    const call_outcome outcome = label(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "Cannot read image: \"" + image.string() + "\"");
    EXPECT_EQ(read_file(manifest()), HEADER + line("first.img", "0x126"));
}

TEST_F(Label, UnwritableManifestFailsBeforeAnyImageIsRead)
{
    write_file(dir / "a.img", "abc");
    write_scatter({"a.img"});
    // A directory in the manifest's place makes opening it for writing fail whatever rights the
    // test runs with, which file permissions would not do for a privileged user.
    fs::create_directory(manifest());
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = label(scatter(), &callbacks);

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "Cannot write manifest: \"" + manifest().string() + "\"");
    EXPECT_TRUE(recorder.events.empty());
}

// More than a single read of the Windows C runtime can deliver; the zeros after the text
// (a hole) are not parsed. A 32-bit process cannot hold either file: there both calls end
// with the memory-exhaustion text, and nothing is written.
TEST_F(Label, ScatterDescriptionAndManifestOfOverTwoGibAreReadInFull)
{
    // 2,147,483,653 bytes, six more than a signed 32-bit integer can hold; the shift is done in 64
    // bits so that the constant itself does not overflow.
    constexpr std::uint64_t OVER_TWO_GIB = (std::uint64_t{2} << 30) + 5;
    const call_outcome expected =
        PROCESS_IS_32_BIT ? call_outcome{-1, MEMORY_EXHAUSTED_TEXT} : call_outcome{0, ""};
    const std::string labelled_manifest = HEADER + line("a.img", "0x126") + FOOTER;
    write_file(dir / "a.img", "abc");
    write_scatter({"a.img"});
    // Extending the file fills it with zero bytes, and the parser stops at the first one after the
    // root element.
    fs::resize_file(scatter(), OVER_TWO_GIB);

    const call_outcome labelled = label(scatter());
    EXPECT_EQ(labelled.result, expected.result);
    EXPECT_EQ(labelled.output, expected.output);
    // The refused label call must not have created a manifest, so the test writes the expected one
    // itself to give the verify half something to read.
    if (PROCESS_IS_32_BIT) {
        EXPECT_FALSE(fs::exists(manifest()));
        write_file(manifest(), labelled_manifest);
    }
    EXPECT_EQ(read_file(manifest()), labelled_manifest);

    fs::resize_file(manifest(), OVER_TWO_GIB);
    const call_outcome verified = verify(scatter());
    EXPECT_EQ(verified.result, expected.result);
    EXPECT_EQ(verified.output, expected.output);
    // Verifying only reads the manifest, so its size must be unchanged afterwards.
    EXPECT_EQ(fs::file_size(manifest()), OVER_TWO_GIB);
}

TEST_F(Label, TwoFailingCallsWriteTheirMessagesOnOneLine)
{
    write_scatter({"gone.img"});
    const std::string path = utf8_path(scatter());
    // Captures across both calls, because the label helper returns the output of one call at a
    // time. The messages end without a line break, so the second must follow the first directly.
    testing::internal::CaptureStdout();
    korvix_images_checker_label(path.c_str(), nullptr);
    korvix_images_checker_label(path.c_str(), nullptr);
    const std::string message = "File not found:" + (dir / "gone.img").string();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), message + message);
}

}  // namespace
}  // namespace kic::test
