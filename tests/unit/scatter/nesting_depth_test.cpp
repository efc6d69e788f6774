// Element nesting is counted as the XML reader would descend, before it runs.
#include "scatter/nesting_depth.hpp"

#include <gtest/gtest.h>

namespace {

// Checks kic::nests_deeper_than on short texts against a limit of 3, then on generated nesting at
// the real limit. nested() writes the given number of start tags, the inner text and the matching
// end tags, so the depth of its elements equals its first argument when the inner text holds no
// elements.
std::string nested(std::size_t levels, const std::string& inner = "")
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += "<e>";
    }
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) {
        text += "</e>";
    }
    return text;
}

// The flag is the expected answer for a limit of 3, so it is true once a fourth level is reached.
struct depth_case {
    const char* name;
    std::string text;
    bool deeper_than_3;
};

void PrintTo(const depth_case& c, std::ostream* out)
{
    *out << c.name;
}

class NestingDepth : public testing::TestWithParam<depth_case> {};

TEST_P(NestingDepth, CountsOnlyRealElements)
{
    EXPECT_EQ(kic::nests_deeper_than(GetParam().text, 3), GetParam().deeper_than_3);
}

// An empty-element tag counts at its own depth but leaves nothing open: <d/> inside a, b and c
// reaches level 4, while three <c/> in a row inside a and b stay at 3. A start tag cut off by the
// end of the text still counts, as "<a><b><c><d" shows.
const depth_case depth_cases[] = {
    {"ThreeLevels", nested(3), false},
    {"FourLevels", nested(4), true},
    {"SiblingsDoNotAddUp", "<a><b><c/></b><b><c></c></b><b/><b/><b/></a>", false},
    {"EmptyElementTagsOpenNoLevel", "<a><b><c/><c/><c x='1'/></b></a>", false},
    {"AttributeValueHoldingBrackets", "<a><b><c x=\"/>\" y='>'><d/></c></b></a>", true},
    {"QuoteInElementNameOpensNoValue", "<a\"><b><c><d/></c></b></a\">", true},
    {"QuoteInAttributeNameOpensNoValue", "<a x'='1'><b><c><d/></c></b></a>", true},
    {"StartTagThatTheReaderRefusesEndsTheScan", "<a \"><b><c><d/></c></b></a>", false},
    {"MarkupInCommentIgnored", "<a><b><!-- <c><d><e> --></b></a>", false},
    {"MarkupInCdataIgnored", "<a><b><![CDATA[<c><d><e>]]></b></a>", false},
    {"MarkupInProcessingInstructionIgnored", "<?xml version='1.0'?><?pi <c><d>?><a><b/></a>",
     false},
    {"DoctypeSubsetIgnored", "<!DOCTYPE a [<!ELEMENT a (b)> <!ENTITY x '<c>'>]><a><b/></a>", false},
    {"UnknownDeclarationEndsAtFirstBracket", "<!x [><a><b><c><d>", true},
    {"DoctypeWithoutBlankIsUnknownDeclaration", "<!DOCTYPEx [><a><b><c><d>", true},
    {"UnclosedStartTags", "<a><b><c><d", true},
    {"UnterminatedCommentHidesTheRest", "<a><!-- <b><c><d>", false},
    {"EmptyText", "", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, NestingDepth, testing::ValuesIn(depth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NestingDepthLimit, AcceptsTheLimitAndRefusesOneMore)
{
    // The comparison is strict, so the pair pins both sides of the boundary: exactly MAX_XML_DEPTH
    // levels pass and one more is refused.
    EXPECT_FALSE(kic::nests_deeper_than(nested(kic::MAX_XML_DEPTH), kic::MAX_XML_DEPTH));
    EXPECT_TRUE(kic::nests_deeper_than(nested(kic::MAX_XML_DEPTH + 1), kic::MAX_XML_DEPTH));
}

}  // namespace
