// The manifest lies in the scatter description's directory.
#include "manifest/manifest_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Boost.Filesystem joins with the platform's preferred separator: a slash, or on Windows a
// backslash, whatever separators the scatter path itself uses.
struct path_case {
    const char* name;
    const char* scatter_path;
    const char* manifest_path;
    const char* windows_manifest_path;
};

void PrintTo(const path_case& c, std::ostream* out)
{
    *out << c.name;
}

class ManifestPath : public testing::TestWithParam<path_case> {};

TEST_P(ManifestPath, ReplacesTheLastComponent)
{
#if defined(_WIN32)
    // Each build compares one column only, so a changed row has to be checked on both kinds of
    // platform.
    const std::string expected = GetParam().windows_manifest_path;
#else
    const std::string expected = GetParam().manifest_path;
#endif
    // Comparing strings keeps the separators in the check; Boost compares paths component by
    // component and would not tell a slash from a backslash on Windows.
    EXPECT_EQ(kic::manifest_path_for(GetParam().scatter_path).string(), expected);
}

// Only what follows the last separator is replaced: /img/build loses build, while /img/build/ has
// nothing there to lose and keeps its whole directory. Separators already present stay as written,
// so the Windows column can mix both kinds. None is added after a root, after a bare drive such as
// C: or to an empty directory, which is why those results show no new backslash.
const std::vector<path_case> path_cases = {
    {"FileInDirectory", "/img/build/scatter.xml", "/img/build/scatter_checksum.xml",
     "/img/build\\scatter_checksum.xml"},
    {"FileUnderRoot", "/scatter.xml", "/scatter_checksum.xml", "/scatter_checksum.xml"},
    {"BareFileName", "scatter.xml", "scatter_checksum.xml", "scatter_checksum.xml"},
    {"RelativeDirectory", "out/scatter.xml", "out/scatter_checksum.xml",
     "out\\scatter_checksum.xml"},
    {"DirectoryWithoutSeparatorMeansItsParent", "/img/build", "/img/scatter_checksum.xml",
     "/img\\scatter_checksum.xml"},
    {"DirectoryWithSeparatorMeansItself", "/img/build/", "/img/build/scatter_checksum.xml",
     "/img/build\\scatter_checksum.xml"},
    {"EmptyPath", "", "scatter_checksum.xml", "scatter_checksum.xml"},
#if defined(_WIN32)
    // Forms only Windows has; the POSIX expectations are unused.
    {"DriveLetterAndBackslashes", "C:\\img\\build\\scatter.xml", "",
     "C:\\img\\build\\scatter_checksum.xml"},
    {"FileUnderDriveRoot", "C:\\scatter.xml", "", "C:\\scatter_checksum.xml"},
    {"DriveRelative", "C:scatter.xml", "", "C:scatter_checksum.xml"},
    {"DriveLetterAndForwardSlashes", "C:/img/build/scatter.xml", "",
     "C:/img/build\\scatter_checksum.xml"},
    {"RelativeWithBackslash", "out\\scatter.xml", "", "out\\scatter_checksum.xml"},
    {"BackslashDirectoryWithSeparatorMeansItself", "C:\\img\\build\\", "",
     "C:\\img\\build\\scatter_checksum.xml"},
    {"NetworkShare", "\\\\server\\share\\scatter.xml", "",
     "\\\\server\\share\\scatter_checksum.xml"},
#endif
};

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ManifestPath, testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
