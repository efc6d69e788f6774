// The C++ header on Windows, under code page 1252 (LC_ALL=de_DE.UTF-8): a wide path reaches
// the library exactly as UTF-8, and one that the ANSI code page cannot spell names nothing,
// not the folder of a look-alike.
#include <korvix_images_checker.hpp>

#include "cpp_header_test.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// <windows.h> came in through the header, without its min and max macros.
static_assert(std::max(1, 2) == 2 && std::min(1, 2) == 1);

namespace kic::test {

// The file system takes the name; it is simply not there.
std::string missing_long_image_message(const fs::path& image)
{
    return "File not found:" + image.string();
}

std::string stdout_identity()
{
    return std::to_string(_get_osfhandle(1));
}

namespace {

namespace ic = korvix::images_checker;

class CppHeaderWindowsTest : public example_build_test {
protected:
    void SetUp() override
    {
        example_build_test::SetUp();
        ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=de_DE.UTF-8";
    }
};

TEST_F(CppHeaderWindowsTest, WidePathInTheAnsiCodePageReachesItsFolder)
{
    const fs::path build = copy_example(L"Gr\u00F6\u00DFe");
    const std::filesystem::path scatter((build / "scatter.xml").wstring());
    EXPECT_EQ(ic::label(scatter).result, ic::result::ok);
    fs::remove(build / "boot.img");
    EXPECT_EQ(ic::verify(scatter).message, "File not found:" + (build / "boot.img").string());
}

// A wide folder name, and the folder that a best-fit conversion or '?' would reach instead,
// where a build lies ready to be labelled.
struct look_alike_case {
    std::string name;
    std::wstring folder;
    std::wstring look_alike;
};

void PrintTo(const look_alike_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<look_alike_case> LOOK_ALIKE_CASES = {
    {"Omega", L"\u03A9mega", L"Omega"},
    {"FullwidthSolidus", L"x\uFF0Fy", L"x\\y"},
    {"FullwidthFullStops", L"up\\\uFF0E\uFF0E", L""},
    {"CyrillicZhe", L"\u0416", L"?"},
};

class CppHeaderLookAlikeTest : public CppHeaderWindowsTest,
                               public testing::WithParamInterface<look_alike_case> {};

TEST_P(CppHeaderLookAlikeTest, PathBeyondTheAnsiCodePageNamesNothing)
{
    const look_alike_case& c = GetParam();
    // '?' cannot be a folder name; a wildcard search would take "X" for it.
    const fs::path look_alike = copy_example(c.look_alike == L"?" ? L"X" : c.look_alike);
    fs::create_directories(dir / c.folder);
    const std::filesystem::path scatter((dir / c.folder / "scatter.xml").wstring());
    for (int round = 0; round < 2; ++round) {
        const ic::outcome outcome = round == 0 ? ic::label(scatter) : ic::verify(scatter);
        EXPECT_EQ(outcome.result, ic::result::not_found);
        EXPECT_EQ(outcome.message, "");
    }
    EXPECT_FALSE(fs::exists(look_alike / "scatter_checksum.xml"));
}

INSTANTIATE_TEST_SUITE_P(Paths, CppHeaderLookAlikeTest, testing::ValuesIn(LOOK_ALIKE_CASES),
                         [](const auto& info) { return info.param.name; });

// UTF-16 with a lone surrogate has no UTF-8 form; it must not become U+FFFD and the name of
// another folder. That folder can be named under code page 65001 only, so CTest runs this
// suite under every code page of the conversion's tests (1252, 932, 65001).
class CppHeaderAnyCodePageTest : public example_build_test {};

TEST_F(CppHeaderAnyCodePageTest, WidePathWithALoneSurrogateNamesNothing)
{
    const fs::path build = copy_example(L"a\uFFFDb");
    const std::wstring lone = (dir / L"a").wstring() + L'\xD800' + L"b\\scatter.xml";
    const ic::outcome outcome = ic::label(std::filesystem::path(lone));
    EXPECT_EQ(outcome.result, ic::result::not_found);
    EXPECT_EQ(outcome.message, "");
    EXPECT_FALSE(fs::exists(build / "scatter_checksum.xml"));
}

}  // namespace
}  // namespace kic::test
