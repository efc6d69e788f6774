// The manifest of a small fixed device build, byte for byte as committed under golden/:
// the Linux and the Windows library must both write exactly this file.
#include "test_support.hpp"

namespace kic::test {
namespace {

// `size_bytes` bytes that depend only on their offset and `seed`.
std::string pattern_bytes(std::size_t size_bytes, unsigned int seed)
{
    std::string bytes(size_bytes, '\0');
    for (std::size_t k = 0; k < size_bytes; ++k) {
        bytes[k] = static_cast<char>((k * 31 + seed * 7 + (k >> 8)) & 0xFF);
    }
    return bytes;
}

// Word-aligned and odd sizes (signed tail bytes), an empty image, a companion, a name
// with an ampersand and one in a subfolder written with a forward slash.
class GoldenManifest : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        fs::create_directory(dir / "sub");
        write_file(dir / "preloader.bin", pattern_bytes(37, 1));
        write_file(dir / "boot.img", pattern_bytes(4099, 2));
        write_file(dir / "boot-verified.img", pattern_bytes(512, 3));
        write_file(dir / "system.ext4.img", pattern_bytes(65536, 4));
        write_file(dir / "empty.img", "");
        write_file(dir / "a&b.img", pattern_bytes(5, 5));
        write_file(dir / "sub" / "dtbo.img", pattern_bytes(1001, 6));
        write_file(dir / "scatter.xml",
                   scatter_xml({"preloader.bin", "NONE", "boot.img", "system.ext4.img", "empty.img",
                                "a&amp;b.img", "sub/dtbo.img"}));
    }
};

TEST_F(GoldenManifest, LabelWritesTheCommittedFile)
{
    const call_outcome labelled = label(dir / "scatter.xml");
    ASSERT_EQ(labelled.result, 0) << labelled.output;
    EXPECT_EQ(read_file(dir / "scatter_checksum.xml"),
              read_file(fs::path(KIC_GOLDEN_DIR) / "scatter_checksum.xml"));
    const call_outcome verified = verify(dir / "scatter.xml");
    EXPECT_EQ(verified.result, 0) << verified.output;
}

}  // namespace
}  // namespace kic::test
