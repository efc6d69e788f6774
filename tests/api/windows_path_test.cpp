// Windows paths through the C interface: the backslash in messages, drive-letter, relative
// and forward-slash scatter paths, and a directory named in the ANSI code page, which is
// 1252 here (the tests run under LC_ALL=de_DE.UTF-8). Names outside it are in
// code_page_path_test.cpp.
#include "test_support.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <algorithm>

namespace kic::test {
namespace {

class WindowsPath : public temp_dir_test {
protected:
    // The test directory in the ANSI code page, as the library writes paths in messages.
    std::string ansi_dir() const
    {
        return dir.string();
    }
};

call_outcome label_text(const std::string& path)
{
    return run_captured(korvix_images_checker_label, path, nullptr);
}

call_outcome verify_text(const std::string& path)
{
    return run_captured(korvix_images_checker_verify, path, nullptr);
}

std::string with_forward_slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

TEST_F(WindowsPath, MissingImageIsJoinedWithABackslash)
{
    write_file(dir / "scatter.xml", scatter_xml({"boot.img"}));
    EXPECT_EQ(label(dir / "scatter.xml").output, "File not found:" + ansi_dir() + "\\boot.img");
    write_file(dir / "scatter_checksum.xml", manifest_text({{"boot.img", "0x0"}}));
    EXPECT_EQ(verify(dir / "scatter.xml").output, "File not found:" + ansi_dir() + "\\boot.img");
}

TEST_F(WindowsPath, MismatchQuotesTheBackslashPathWithAmpersandsDoubled)
{
    write_file(dir / "a&b.img", "abc");
    write_file(dir / "scatter.xml", "");
    write_file(dir / "scatter_checksum.xml", manifest_text({{"a&amp;b.img", "0x127"}}));
    const call_outcome outcome = verify(dir / "scatter.xml");
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "Image checksum mismatch: \"" + ansi_dir() + "\\a&&b.img\"");
}

// The image names of the scatter description are joined with a backslash even when the
// scatter path itself uses forward slashes.
TEST_F(WindowsPath, DriveLetterPathWithForwardSlashes)
{
    ASSERT_GE(ansi_dir().size(), 3u);
    ASSERT_EQ(ansi_dir().substr(1, 2), ":\\") << "the test directory has a drive letter";
    write_file(dir / "a.img", "abc");
    write_file(dir / "scatter.xml", scatter_xml({"a.img"}));
    const std::string forward = with_forward_slashes(ansi_dir());

    for (const std::string& scatter : {ansi_dir() + "\\scatter.xml", forward + "/scatter.xml"}) {
        EXPECT_EQ(label_text(scatter).result, 0) << scatter;
        EXPECT_EQ(read_file(dir / "scatter_checksum.xml"), manifest_text({{"a.img", "0x126"}}));
        EXPECT_EQ(verify_text(scatter).result, 0) << scatter;
    }
    fs::remove(dir / "a.img");
    EXPECT_EQ(verify_text(forward + "/scatter.xml").output,
              "File not found:" + forward + "\\a.img");
}

// Restores the process's current directory when the test ends.
struct current_directory_guard {
    fs::path saved = fs::current_path();
    ~current_directory_guard()
    {
        fs::current_path(saved);
    }
};

TEST_F(WindowsPath, RelativePathsStartAtTheCurrentDirectory)
{
    fs::create_directory(dir / "build");
    write_file(dir / "build" / "a.img", "abc");
    write_file(dir / "build" / "scatter.xml", scatter_xml({"a.img"}));
    const current_directory_guard guard;
    fs::current_path(dir);

    for (const char* scatter :
         {"build\\scatter.xml", "build/scatter.xml", ".\\build\\scatter.xml"}) {
        EXPECT_EQ(label_text(scatter).result, 0) << scatter;
        EXPECT_EQ(verify_text(scatter).result, 0) << scatter;
    }
    fs::remove(dir / "build" / "a.img");
    EXPECT_EQ(verify_text("build\\scatter.xml").output, "File not found:build\\a.img");
    EXPECT_EQ(verify_text("build/scatter.xml").output, "File not found:build\\a.img");
    EXPECT_EQ(verify_text("absent\\scatter.xml").result, -2);
}

// "Größe" in UTF-8 becomes "Gr\xF6\xDF" "e" in code page 1252: the library opens the files,
// and its messages give the path in the ANSI code page, not in UTF-8.
TEST_F(WindowsPath, DirectoryNamedInTheAnsiCodePageIsReached)
{
    ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=de_DE.UTF-8";
    const fs::path build = dir / L"Gr\u00F6\u00DF"
                                 L"e";
    fs::create_directory(build);
    write_file(build / "a.img", "abc");
    const std::string scatter_utf8 = utf8_path(build / "scatter.xml");
    ASSERT_NE(scatter_utf8.find("Gr\xC3\xB6\xC3\x9F"
                                "e"),
              std::string::npos);

    write_file(build / "scatter.xml", scatter_xml({"a.img"}));
    EXPECT_EQ(label_text(scatter_utf8).result, 0);
    EXPECT_EQ(read_file(build / "scatter_checksum.xml"), manifest_text({{"a.img", "0x126"}}));
    EXPECT_EQ(verify_text(scatter_utf8).result, 0);

    write_file(build / "scatter.xml", scatter_xml({"a.img", "gone.img"}));
    EXPECT_EQ(label_text(scatter_utf8).output, "File not found:" + ansi_dir()
                                                   + "\\Gr\xF6\xDF"
                                                     "e\\gone.img");
}

// The scatter description and the manifest are UTF-8, but their image names reach the file
// interfaces as they are, and those read them in the ANSI code page: the UTF-8 bytes of "bär.img"
// are taken as "bÃ¤r.img" in 1252 and name no file, although "bär.img" exists.
TEST_F(WindowsPath, ImageNameIsTakenInTheAnsiCodePage)
{
    ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=de_DE.UTF-8";
    write_file(dir / L"b\u00E4r.img", "abc");
    write_file(dir / "scatter.xml", scatter_xml({"b\xC3\xA4r.img"}));
    const call_outcome outcome = label(dir / "scatter.xml");
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.output, "File not found:" + ansi_dir() + "\\b\xC3\xA4r.img");
    write_file(dir / "scatter_checksum.xml", manifest_text({{"b\xC3\xA4r.img", "0x126"}}));
    EXPECT_EQ(verify(dir / "scatter.xml").output,
              "File not found:" + ansi_dir() + "\\b\xC3\xA4r.img");
}

}  // namespace
}  // namespace kic::test
