// Companion names: "-verified" before an extension of at most 7 bytes, within 511 bytes.
#include "manifest/verified_name.hpp"

#include <gtest/gtest.h>

namespace {

// Checks verified_name_for against a table that pairs each image name with its companion, or with
// nullopt where none may be formed.
struct companion_case {
    const char* name;
    std::string image;
    std::optional<std::string> companion;
};

void PrintTo(const companion_case& c, std::ostream* out)
{
    *out << c.name;
}

class CompanionName : public testing::TestWithParam<companion_case> {};

TEST_P(CompanionName, IsFormedFromTheLastDot)
{
    // An empty optional equals only another empty one, so returning an empty string for a refused
    // name fails.
    EXPECT_EQ(kic::verified_name_for(GetParam().image), GetParam().companion);
}

// The extension's length includes its dot: .abcdef has 7 bytes, .abcdefg 8. A 502-byte name plus
// the 9 bytes of -verified makes exactly 511. Backslashes are ordinary bytes, so d.1\img has the
// 6-byte extension .1\img.
const companion_case companion_cases[] = {
    {"PlainExtension", "boot.img", "boot-verified.img"},
    {"LastOfSeveralDots", "system.ext4.img", "system.ext4-verified.img"},
    {"NoDot", "preloader", std::nullopt},
    {"EmptyName", "", std::nullopt},
    {"OnlyDotIsFirstByte", ".img", std::nullopt},
    {"LoneDot", ".", std::nullopt},
    {"TrailingDotIsTheExtension", "boot.", "boot-verified."},
    {"SevenByteExtension", "x.abcdef", "x-verified.abcdef"},
    {"EightByteExtensionTooLong", "x.abcdefg", std::nullopt},
    {"DotInDirectoryPart", "d.1\\img", "d-verified.1\\img"},
    {"DotInDirectoryMakesLongExtension", "data.old\\image", std::nullopt},
    {"LongestName502Bytes", std::string(498, 'n') + ".img",
     std::string(498, 'n') + "-verified.img"},
    {"Name503BytesTooLong", std::string(499, 'n') + ".img", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Names, CompanionName, testing::ValuesIn(companion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
