// Image names that no file can have: a NUL byte, which only a character reference can bring in.
#include "test_support.hpp"

namespace kic::test {
namespace {

constexpr const char* HEADER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scatter>\n\t<version>1.0</version>\n\t<images>\n";

class NulInImageName : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file(dir / "a.img", "abc");
        write_file(dir / "b.img", "abcd");
    }
    fs::path scatter() const
    {
        return dir / "scatter.xml";
    }
    std::string refusal(const char* name_before_nul) const
    {
        return "Image name holds a NUL byte: \"" + (dir / name_before_nul).string() + "\"";
    }
};

// The file interfaces would stop at the NUL and read b.img, and the manifest line would
// hold the NUL, which cuts the manifest short for every later verify.
TEST_F(NulInImageName, LabelRefusesItAfterTheImagesBeforeIt)
{
    write_file(scatter(), scatter_xml({"a.img", "b.img&#0;.bak"}));

    const call_outcome outcome = label(scatter());

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, refusal("b.img"));
    EXPECT_EQ(
        read_file(dir / "scatter_checksum.xml"),
        HEADER + std::string("\t\t<file name=\"a.img\" chk_method=\"ADD\" checksum=\"0x126\"/>\n"));
}

TEST_F(NulInImageName, VerifyRefusesItInsteadOfCheckingAnotherFile)
{
    write_file(scatter(), "");
    write_file(dir / "scatter_checksum.xml", manifest_text({{"b.img&#0;.bak", "0x64636261"}}));

    const call_outcome outcome = verify(scatter());

    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, refusal("b.img"));
}

}  // namespace
}  // namespace kic::test
