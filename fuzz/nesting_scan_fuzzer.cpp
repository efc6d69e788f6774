// Fuzz target: the nesting pre-scan must count exactly the element levels the XML reader builds.
#include "scatter/nesting_depth.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The reader recurses once per level; deeper inputs are left to the scan alone.
constexpr std::size_t READER_DEPTH_LIMIT = 200;

// Element levels of a parsed tree; attributes and comments are children of their own
// keys, not elements.
std::size_t element_depth(const boost::property_tree::ptree& tree)
{
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree) {
        if (key == "<xmlattr>" || key == "<xmlcomment>") {
            continue;
        }
        const std::size_t depth = 1 + element_depth(child);
        deepest = depth > deepest ? depth : deepest;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string_view until_nul(text.c_str());
    if (kic::nests_deeper_than(until_nul, READER_DEPTH_LIMIT)) {
        return 0;
    }
    boost::property_tree::ptree tree;
    try {
        std::istringstream stream{std::string(until_nul)};
        boost::property_tree::read_xml(stream, tree, 0);
    } catch (const boost::property_tree::xml_parser_error&) {
        return 0;
    }
    const std::size_t depth = element_depth(tree);
    if (depth > 0 && !kic::nests_deeper_than(until_nul, depth - 1)) {
        std::fprintf(stderr, "*** the scan counts fewer than the %zu levels the reader built\n",
                     depth);
        std::abort();
    }
    if (kic::nests_deeper_than(until_nul, depth)) {
        std::fprintf(stderr, "*** the scan counts more than the %zu levels the reader built\n",
                     depth);
        std::abort();
    }
    return 0;
}
