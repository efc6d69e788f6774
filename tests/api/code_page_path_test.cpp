// Path arguments with characters that the ANSI code page lacks, through the C interface:
// such a path names nothing, even where a look-alike of it names a build. CTest runs the
// table under code pages 1252 (LC_ALL=de_DE.UTF-8), 932 (ja_JP.UTF-8) and 65001
// (hi_IN.UTF-8).
#include "test_support.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kic::test {
namespace {

enum class outcome {
    names_nothing,  // -2 from both operations, nothing written, no file created or changed
    reaches_named,  // both operations work on the folder that the argument names
};

// One path argument: the folder of its scatter description, relative to the test directory,
// as UTF-8 bytes and as the UTF-16 name of that folder (none when the bytes are malformed);
// the folders that a conversion taking look-alikes or U+FFFD would reach instead; and the
// outcome per ANSI code page.
struct path_case {
    std::string name;
    std::string argument;
    std::wstring named;
    std::vector<std::wstring> look_alikes;
    outcome cp1252;
    outcome cp932;
    outcome cp65001;
};

void PrintTo(const path_case& c, std::ostream* out)
{
    *out << c.name;
}

constexpr outcome NOTHING = outcome::names_nothing;
constexpr outcome NAMED = outcome::reaches_named;

const std::vector<path_case> CASES = {
    {"FullwidthSolidus",
     "r0\\x\xEF\xBC\x8Fy",
     L"r0\\x\uFF0Fy",
     {L"r0\\x\\y"},
     NOTHING,
     NAMED,
     NAMED},
    {"FullwidthReverseSolidus",
     "r1\\x\xEF\xBC\xBCy",
     L"r1\\x\uFF3Cy",
     {L"r1\\x\\y"},
     NOTHING,
     NAMED,
     NAMED},
    // "up\..\" would climb back into r2.
    {"FullwidthFullStops",
     "r2\\up\\\xEF\xBC\x8E\xEF\xBC\x8E",
     L"r2\\up\\\uFF0E\uFF0E",
     {L"r2"},
     NOTHING,
     NAMED,
     NAMED},
    {"Omega", "r3\\\xCE\xA9mega", L"r3\\\u03A9mega", {L"r3\\Omega"}, NOTHING, NAMED, NAMED},
    {"DivisionSlash",
     "r4\\x\xE2\x88\x95y",
     L"r4\\x\u2215y",
     {L"r4\\x\\y"},
     NOTHING,
     NOTHING,
     NAMED},
    // 932 spells the backslash with the byte that is the yen sign in Japanese fonts.
    {"YenSign", "r5\\x\xC2\xA5y", L"r5\\x\u00A5y", {L"r5\\x\\y"}, NAMED, NOTHING, NAMED},
    // No look-alike: '?' stands in for it, which a wildcard search would match with "X".
    {"CyrillicZhe", "r6\\\xD0\x96", L"r6\\\u0416", {L"r6\\X"}, NOTHING, NAMED, NAMED},
    {"Umlauts",
     "r7\\Gr\xC3\xB6\xC3\x9F"
     "e",
     L"r7\\Gr\u00F6\u00DF"
     L"e",
     {L"r7\\Grose"},
     NAMED,
     NOTHING,
     NAMED},
    // Malformed UTF-8 read with flags 0 is U+FFFD, which 65001 spells and 1252 and 932
    // replace with '?'.
    {"LoneContinuationByte",
     "r8\\a\x80"
     "b",
     L"",
     {L"r8\\a\uFFFD"
      L"b",
      L"r8\\axb"},
     NOTHING,
     NOTHING,
     NOTHING},
    {"OverlongSlash",
     "r9\\a\xC0\xAF"
     "b",
     L"",
     {L"r9\\a\\b",
      L"r9\\a\uFFFD\uFFFD"
      L"b"},
     NOTHING,
     NOTHING,
     NOTHING},
};

outcome expected_outcome(const path_case& c)
{
    switch (GetACP()) {
    case 1252: return c.cp1252;
    case 932: return c.cp932;
    case 65001: return c.cp65001;
    }
    ADD_FAILURE() << "run under LC_ALL=de_DE.UTF-8, ja_JP.UTF-8 or hi_IN.UTF-8, not code page "
                  << GetACP();
    return NOTHING;
}

// Files are written and read through their UTF-16 names: the ANSI code page cannot spell
// most of them.
void write_wide(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path.wstring().c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << utf8_path(path);
}

std::string read_wide(const fs::path& path)
{
    std::ifstream in(path.wstring().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every folder and file under `root`, by UTF-8 path, with the files' contents.
using tree_snapshot = std::map<std::string, std::string>;

tree_snapshot snapshot(const fs::path& root)
{
    tree_snapshot tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = utf8_path(entry.path().lexically_relative(root));
        tree[name] = fs::is_directory(entry.path()) ? "(folder)" : read_wide(entry.path());
    }
    return tree;
}

call_outcome run_on_folder(exported_operation operation, const fs::path& dir,
                           const std::string& folder)
{
    return run_captured(operation, utf8_path(dir) + "\\" + folder + "\\scatter.xml", nullptr);
}

const std::string NAMED_MANIFEST = manifest_text({{"a.img", "0x126"}});

// The named folder's build has a.img "abc" (0x126); each look-alike's has a.img "abcd", so
// a manifest labelled there differs, and NAMED_MANIFEST placed there does not match.
class CodePagePath : public temp_dir_test, public testing::WithParamInterface<path_case> {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        const path_case& c = GetParam();
        if (!c.named.empty()) {
            fs::create_directories(dir / c.named);
            ASSERT_EQ(utf8_path(dir / c.named), utf8_path(dir) + "\\" + c.argument);
        }
        for (const std::wstring& look_alike : c.look_alikes) {
            fs::create_directories(dir / look_alike);
        }
        if (!c.named.empty()) {
            write_build(dir / c.named, "abc");
        }
        for (const std::wstring& look_alike : c.look_alikes) {
            write_build(dir / look_alike, "abcd");
        }
    }

    static void write_build(const fs::path& folder, const std::string& image)
    {
        write_wide(folder / "a.img", image);
        write_wide(folder / "scatter.xml", scatter_xml({"a.img"}));
    }

    std::string named_manifest_key() const
    {
        return utf8_path(fs::path(GetParam().named) / "scatter_checksum.xml");
    }
};

TEST_P(CodePagePath, LabelWritesOnlyTheNamedFolder)
{
    const path_case& c = GetParam();
    tree_snapshot expected = snapshot(dir);
    const call_outcome labelled = run_on_folder(korvix_images_checker_label, dir, c.argument);
    if (expected_outcome(c) == NAMED) {
        EXPECT_EQ(labelled.result, 0);
        expected[named_manifest_key()] = NAMED_MANIFEST;
    } else {
        EXPECT_EQ(labelled.result, -2);
    }
    EXPECT_EQ(labelled.output, "");
    EXPECT_EQ(snapshot(dir), expected);
}

TEST_P(CodePagePath, VerifyReadsOnlyTheNamedFolder)
{
    const path_case& c = GetParam();
    if (!c.named.empty()) {
        write_wide(dir / c.named / "scatter_checksum.xml", NAMED_MANIFEST);
    }
    for (const std::wstring& look_alike : c.look_alikes) {
        write_wide(dir / look_alike / "scatter_checksum.xml", NAMED_MANIFEST);
    }
    const tree_snapshot before = snapshot(dir);
    const call_outcome verified = run_on_folder(korvix_images_checker_verify, dir, c.argument);
    EXPECT_EQ(verified.result, expected_outcome(c) == NAMED ? 0 : -2);
    EXPECT_EQ(verified.output, "");
    EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, CodePagePath, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<path_case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace kic::test
