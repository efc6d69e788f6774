// Tests of the companion name as built for Windows, including backslash-separated names.
#include "manifest/verified_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks kic::verified_name_for against a table of image names, each with its expected companion
// or std::nullopt where none can be formed. Each entry becomes one named test through the shared
// VerifiedName body.
struct name_case {
    std::string name;
    std::string image_name;
    std::optional<std::string> companion;
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.name; }

// The extension limit counts the dot: ".123456" is seven bytes and passes, ".1234567" is eight and
// does not. For the length, 498 + 9 for "-verified" + 4 for ".img" gives 511 bytes, the longest
// accepted result; one more byte gives 512 and no companion.
const std::vector<name_case> CASES = {
    {"InfixBeforeTheExtension", "boot.img", "boot-verified.img"},
    {"OnlyTheLastDotCounts", "system.tar.gz", "system.tar-verified.gz"},
    {"BackslashIsNoSeparator", "images\\boot.img", "images\\boot-verified.img"},
    {"DotInAFolderName", "v1.2\\boot", "v1-verified.2\\boot"},
    {"TrailingDot", "boot.", "boot-verified."},
    {"SevenByteExtension", "a.123456", "a-verified.123456"},
    {"EightByteExtensionHasNoCompanion", "a.1234567", std::nullopt},
    {"NoDotHasNoCompanion", "preloader", std::nullopt},
    {"DotFirstHasNoCompanion", ".img", std::nullopt},
    {"LongestName", std::string(498, 'n') + ".img", std::string(498, 'n') + "-verified.img"},
    {"OneByteTooLong", std::string(499, 'n') + ".img", std::nullopt},
};

class VerifiedName : public testing::TestWithParam<name_case> {};

TEST_P(VerifiedName, IsFormedFromTheImageName)
{
    // Comparing optionals checks both whether a companion exists and what its text is.
    EXPECT_EQ(kic::verified_name_for(GetParam().image_name), GetParam().companion);
}

INSTANTIATE_TEST_SUITE_P(Names, VerifiedName, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<name_case>& info) {
                             return info.param.name;
                         });

}  // namespace
