// Files beyond what 32 bits count: an image over 4 GiB, read in full, and scatter
// descriptions and manifests too large to hold in memory, refused before they are read.
#include "test_support.hpp"

#include <algorithm>

namespace kic::test {
namespace {

constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

// An image of 4 GiB + 5 bytes that is a hole but for four pieces, whose ADD checksum is
// 0x1 + 0x2 + 0x4 + 0x8 = 0xf: the first word, the last word before 4 GiB, the word at
// 4 GiB (an offset that wraps to 0 in 32 bits, where the first word lies) and a
// one-byte tail. Its size in 32 bits would be 5, and bytes x 100 overflows them from
// the first chunk on.
constexpr std::uint64_t LARGE_IMAGE_BYTES = FOUR_GIB + 5;
constexpr const char* LARGE_IMAGE_CHECKSUM = "0xf";

class LargeImage : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_sparse_file(image(), LARGE_IMAGE_BYTES, "\x08");
        write_bytes_at(image(), 0, std::string("\x01\x00\x00\x00", 4));
        write_bytes_at(image(), FOUR_GIB - 4, std::string("\x02\x00\x00\x00", 4));
        write_bytes_at(image(), FOUR_GIB, std::string("\x04\x00\x00\x00", 4));
        write_file(dir / "scatter.xml", scatter_xml({"huge.img"}));
    }
    fs::path image() const
    {
        return dir / "huge.img";
    }
};

// 0 % first, then per chunk a query and the bytes so far with bytes x 100 / size in 64 bits.
std::vector<callback_event> large_image_events()
{
    std::vector<callback_event> events{progress(0, 0, "huge.img")};
    for (std::uint64_t done = 0; done < LARGE_IMAGE_BYTES;) {
        done += std::min(CHUNK_BYTES, LARGE_IMAGE_BYTES - done);
        events.push_back(cancel_query());
        events.push_back(
            progress(static_cast<std::int32_t>(done * 100 / LARGE_IMAGE_BYTES), done, "huge.img"));
    }
    return events;
}

TEST_F(LargeImage, LabelRecordsItsChecksumAndReportsEveryByteCountExactly)
{
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = label(dir / "scatter.xml", &callbacks);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(read_file(dir / "scatter_checksum.xml"),
              manifest_text({{"huge.img", LARGE_IMAGE_CHECKSUM}}));
    const std::vector<callback_event> expected = large_image_events();
    ASSERT_EQ(expected.size(), 1 + 2 * 65u);  // 64 full chunks and one of 5 bytes
    EXPECT_EQ(expected[2], progress(1, CHUNK_BYTES, "huge.img"));
    EXPECT_EQ(expected[128], progress(99, FOUR_GIB, "huge.img"));
    EXPECT_EQ(recorder.events, expected);
}

TEST_F(LargeImage, VerifyMatchesItsChecksumAndReportsEveryByteCountExactly)
{
    write_file(dir / "scatter_checksum.xml", manifest_text({{"huge.img", LARGE_IMAGE_CHECKSUM}}));
    callback_recorder recorder;
    const images_checker_callbacks callbacks = recorder.record();

    const call_outcome outcome = verify(dir / "scatter.xml", &callbacks);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(recorder.events, large_image_events());
}

// A scatter description or manifest that the process cannot hold in memory, or of 4 GiB
// and more, which no process takes: -1 with a message before anything is read, and no
// manifest created or changed.
struct large_text_file_case {
    const char* name;
    std::uint64_t size;
    bool held_by_64_bit;  // a 64-bit process reads it whole
};

void PrintTo(const large_text_file_case& c, std::ostream* out)
{
    *out << c.name;
}

class LargeTextFile : public temp_dir_test,
                      public testing::WithParamInterface<large_text_file_case> {
protected:
    // What label and verify report for the file at `path` of this case's size.
    std::string expected_output(const fs::path& path) const
    {
        if (GetParam().size >= FOUR_GIB) {
            return "File too large: \"" + path.string() + "\"";
        }
        return MEMORY_EXHAUSTED_TEXT;
    }
};

// The manifest is still the same file of the same size that starts with the same text.
void expect_unchanged(const fs::path& manifest, std::uint64_t size, const std::string& text)
{
    EXPECT_EQ(fs::file_size(manifest), size);
    EXPECT_EQ(read_file_start(manifest, text.size() + 1), text + '\0');
}

TEST_P(LargeTextFile, IsRefusedWithAMessageAndNothingWritten)
{
    if (!PROCESS_IS_32_BIT && GetParam().held_by_64_bit) {
        GTEST_SKIP() << "a 64-bit process holds this file; reading one in full is "
                        "Label.ScatterDescriptionAndManifestOfOverTwoGibAreReadInFull";
    }
    const std::uint64_t size = GetParam().size;
    const fs::path scatter = dir / "scatter.xml";
    const fs::path manifest = dir / "scatter_checksum.xml";
    write_file(dir / "a.img", "abc");
    // Text that labels, followed by a hole up to the size.
    write_sparse_file(scatter, size);
    write_bytes_at(scatter, 0, scatter_xml({"a.img"}));

    const call_outcome first = label(scatter);
    EXPECT_EQ(first.result, -1);
    EXPECT_EQ(first.output, expected_output(scatter));
    EXPECT_FALSE(fs::exists(manifest));

    const std::string manifest_start = manifest_text({{"a.img", "0x126"}});
    write_sparse_file(manifest, size);
    write_bytes_at(manifest, 0, manifest_start);
    const call_outcome again = label(scatter);
    EXPECT_EQ(again.result, -1);
    EXPECT_EQ(again.output, expected_output(scatter));
    expect_unchanged(manifest, size, manifest_start);

    write_file(scatter, scatter_xml({"a.img"}));
    const call_outcome verified = verify(scatter);
    EXPECT_EQ(verified.result, -1);
    EXPECT_EQ(verified.output, expected_output(manifest));
    expect_unchanged(manifest, size, manifest_start);
}

// Up to 4 GiB - 5 the text buffer's size (file size + 4) fits in a 32-bit size_t and is
// refused by the allocator; from 4 GiB - 4 to 4 GiB - 1 the sum wraps to 0 to 3 bytes.
const large_text_file_case large_text_file_cases[] = {
    {"ThreeGib", 3 * (FOUR_GIB / 4), true},
    {"FourGibMinusFive", FOUR_GIB - 5, true},
    {"FourGibMinusFour", FOUR_GIB - 4, true},
    {"FourGibMinusThree", FOUR_GIB - 3, true},
    {"FourGibMinusTwo", FOUR_GIB - 2, true},
    {"FourGibMinusOne", FOUR_GIB - 1, true},
    {"FourGib", FOUR_GIB, false},
    {"FourGibPlusOne", FOUR_GIB + 1, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, LargeTextFile, testing::ValuesIn(large_text_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kic::test
