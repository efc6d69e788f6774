// Enumerating the images of the first storage-type section of a scatter description.
#include "scatter/load_scatter.hpp"

#include <gtest/gtest.h>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <vector>

namespace {

// Builds small scatter descriptions as XML strings, parses them with Boost.PropertyTree and lets
// kic::for_each_scatter_image walk the tree. enumerate() gathers the names passed to the callback
// and the text of an exception into one value, so a case can check what was delivered before a
// failure as well as the failure. The table cases run through one parameterised test; a separate
// test covers stopping early through the callback's result.
struct enumeration {
    std::vector<std::string> names;
    std::string error;  // what() of the exception that ended it, if any
};

// stop_after is the count of names after which the callback returns nonzero. The default of -1
// never matches, because the count is at least 1 when it is compared.
enumeration enumerate(const std::string& xml, int stop_after = -1)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(xml);
    // Flags 0 leave white space untrimmed and join text pieces around a comment, which two of the
    // cases depend on. Parsing stays outside the try block, so malformed XML in a case ends the
    // test instead of passing as an enumeration error.
    boost::property_tree::read_xml(stream, tree, 0);
    enumeration seen;
    try {
        kic::for_each_scatter_image(tree, [&](const std::string& name) {
            seen.names.push_back(name);
            // The name is stored before the comparison, so the image that stops the walk is still
            // listed.
            return static_cast<int>(seen.names.size()) == stop_after ? -3 : 0;
        });
    } catch (const std::exception& error) {
        seen.error = error.what();
    }
    return seen;
}

std::string partition(const std::string& file_name_element)
{
    return "<partition_index>" + file_name_element + "</partition_index>";
}

// The attributes are glued straight to the tag name, so a non-empty value must begin with a blank.
std::string section(const std::string& partitions, const std::string& attributes = " name=\"EMMC\"")
{
    return "<storage_type" + attributes + ">" + partitions + "</storage_type>";
}

struct scatter_case {
    const char* name;
    std::string xml;
    std::vector<std::string> names;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const scatter_case& c, std::ostream* out)
{
    *out << c.name;
}

class ScatterImages : public testing::TestWithParam<scatter_case> {};

TEST_P(ScatterImages, AreListedInDocumentOrder)
{
    const enumeration seen = enumerate(GetParam().xml);
    EXPECT_EQ(seen.names, GetParam().names);
    EXPECT_EQ(seen.error, GetParam().error);
}

const scatter_case scatter_cases[] = {
    {"InDocumentOrder",
     "<root>"
         + section(partition("<file_name>b.img</file_name>")
                   + partition("<file_name>a.img</file_name>"))
         + "</root>",
     {"b.img", "a.img"},
     ""},
    {"NoneIsSkipped",
     "<root>"
         + section(partition("<file_name>NONE</file_name>")
                   + partition("<file_name>a.img</file_name>"))
         + "</root>",
     {"a.img"},
     ""},
    {"NoneInOtherCaseOrWithBlanksIsAName",
     "<root>"
         + section(partition("<file_name>none</file_name>")
                   + partition("<file_name> NONE</file_name>"))
         + "</root>",
     {"none", " NONE"},
     ""},
    {"WhiteSpaceIsKept",
     "<root>" + section(partition("<file_name>\n  a.img  \n</file_name>")) + "</root>",
     {"\n  a.img  \n"},
     ""},
    {"CommentJoinsTextPieces",
     "<root>" + section(partition("<file_name>a<!-- x -->.img</file_name>")) + "</root>",
     {"a.img"},
     ""},
    {"ReferencesAreDecoded",
     "<root>" + section(partition("<file_name>a&amp;b&#46;img</file_name>")) + "</root>",
     {"a&b.img"},
     ""},
    {"EmptyFileNameIsAName",
     "<root>" + section(partition("<file_name></file_name>")) + "</root>",
     {""},
     ""},
    {"FirstFileNameCounts",
     "<root>" + section(partition("<file_name>a.img</file_name><file_name>b.img</file_name>"))
         + "</root>",
     {"a.img"},
     ""},
    {"OnlyTheFirstStorageType",
     "<root><other/>" + section(partition("<file_name>a.img</file_name>"))
         + section(partition("<file_name>b.img</file_name>"), "") + "</root>",
     {"a.img"},
     ""},
    {"NoStorageType", "<root><general/></root>", {}, ""},
    {"NoPartitions", "<root>" + section("") + "</root>", {}, ""},
    {"MissingRoot", "<scatter/>", {}, "No such node (root)"},
    {"MissingStorageTypeName",
     "<root>" + section(partition("<file_name>a.img</file_name>"), "") + "</root>",
     {},
     "No such node (<xmlattr>.name)"},
    {"MissingFileNameAfterTwoImages",
     "<root>"
         + section(partition("<file_name>a.img</file_name>")
                   + partition("<file_name>b.img</file_name>") + partition("<name>c</name>"))
         + "</root>",
     {"a.img", "b.img"},
     "No such node (file_name)"},
};

// The case name becomes the last part of the test name, so it must be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Descriptions, ScatterImages, testing::ValuesIn(scatter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScatterImagesAction, NonzeroResultEndsTheEnumeration)
{
    const std::string xml =
        "<root>"
        + section(partition("<file_name>a</file_name>") + partition("<file_name>b</file_name>")
                  + partition("<file_name>c</file_name>"))
        + "</root>";
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(enumerate(xml, 2).names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
