// The manifest lies in the scatter description's directory.
#include "manifest/manifest_path.hpp"

#include <gtest/gtest.h>

namespace {

struct path_case {
    const char* name;
    const char* scatter_path;
    const char* manifest_path;
};

void PrintTo(const path_case& c, std::ostream* out)
{
    *out << c.name;
}

class ManifestPath : public testing::TestWithParam<path_case> {};

TEST_P(ManifestPath, ReplacesTheLastComponent)
{
    EXPECT_EQ(kic::manifest_path_for(GetParam().scatter_path).string(), GetParam().manifest_path);
}

const path_case path_cases[] = {
    {"FileInDirectory", "/img/build/scatter.xml", "/img/build/scatter_checksum.xml"},
    {"FileUnderRoot", "/scatter.xml", "/scatter_checksum.xml"},
    {"BareFileName", "scatter.xml", "scatter_checksum.xml"},
    {"RelativeDirectory", "out/scatter.xml", "out/scatter_checksum.xml"},
    {"DirectoryWithoutSeparatorMeansItsParent", "/img/build", "/img/scatter_checksum.xml"},
    {"DirectoryWithSeparatorMeansItself", "/img/build/", "/img/build/scatter_checksum.xml"},
    {"EmptyPath", "", "scatter_checksum.xml"},
};

INSTANTIATE_TEST_SUITE_P(Paths, ManifestPath, testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
