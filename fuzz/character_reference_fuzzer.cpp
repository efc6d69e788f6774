// Fuzz target: the reference walk must visit exactly the numeric character references that
// the XML reader decodes, and stop where the reader stops.
#include "scatter/character_references.hpp"
#include "scatter/nesting_depth.hpp"

#include <boost/property_tree/detail/rapidxml.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace rapidxml = boost::property_tree::detail::rapidxml;

// The reader recurses once per level; deeper inputs are left to the walk alone.
constexpr std::size_t READER_DEPTH_LIMIT = 200;
// Each probe parses the whole text twice.
constexpr std::size_t MAX_PROBES = 64;

// The reader's error and the offset where it was raised; an empty message when it parsed.
struct reader_outcome {
    std::string message;
    std::ptrdiff_t offset = -1;
    bool operator==(const reader_outcome& other) const
    {
        return message == other.message && offset == other.offset;
    }
};

// The reader exactly as read_xml runs it with flags 0: comment nodes, no trimming.
reader_outcome parse(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try {
        document.parse<rapidxml::parse_comment_nodes>(buffer.data());
    } catch (const rapidxml::parse_error& error) {
        return {error.what(), error.where<char>() - buffer.data()};
    }
    return {};
}

std::size_t digits_end(const std::string& text, std::size_t from)
{
    while (from < text.size() && std::isxdigit(static_cast<unsigned char>(text[from]))) {
        ++from;
    }
    return from;
}

// `text` with the digits of the "&#" at `ampersand` replaced by `digits`. Digits are plain
// name, text and comment bytes everywhere else, so a replacement of the same length changes
// nothing but the value of a reference that the reader decodes.
std::string with_digits(const std::string& text, std::size_t ampersand, std::string_view digits)
{
    const std::size_t begin = ampersand + (text.compare(ampersand, 3, "&#x") == 0 ? 3 : 2);
    std::string changed = text;
    changed.replace(begin, digits_end(text, begin) - begin, digits);
    return changed;
}

// The reader decodes the reference at `ampersand` when a value above U+10FFFF there is
// refused right there: a value in range lets it go on to an outcome of another place.
bool reader_decodes(const std::string& text, std::size_t ampersand)
{
    const bool hexadecimal = text.compare(ampersand, 3, "&#x") == 0;
    const reader_outcome refused =
        parse(with_digits(text, ampersand, hexadecimal ? "110000" : "1114112"));
    const reader_outcome accepted =
        parse(with_digits(text, ampersand, hexadecimal ? "000041" : "0000065"));
    return refused.message == "invalid numeric character entity" && !(refused == accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string whole(reinterpret_cast<const char*>(data), size);
    std::string text(whole.c_str());
    if (kic::nests_deeper_than(text, READER_DEPTH_LIMIT)) {
        return 0;
    }
    // Probed as the library parses it: with the first reference too large to be read
    // alike everywhere already clamped.
    kic::clamp_character_references(text);
    std::set<std::size_t> visited;
    kic::for_each_decoded_reference(text, [&](const kic::character_reference& reference) {
        visited.insert(reference.digits_begin - (reference.hexadecimal ? 3 : 2));
        return true;
    });
    std::size_t probes = 0;
    for (std::size_t at = text.find("&#"); at != std::string::npos && probes < MAX_PROBES;
         at = text.find("&#", at + 1), ++probes) {
        const bool decoded = reader_decodes(text, at);
        if (decoded != (visited.count(at) != 0)) {
            std::fprintf(stderr, "*** the reader %s the reference at offset %zu, the walk %s\n",
                         decoded ? "decodes" : "does not decode", at,
                         decoded ? "passes it over" : "visits it");
            std::abort();
        }
    }
    return 0;
}
