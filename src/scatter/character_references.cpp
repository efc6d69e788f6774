// Numeric character references, found by walking the text with the XML reader's own grammar.
#include "scatter/character_references.hpp"

#include "scatter/xml_bytes.hpp"

#include <algorithm>
#include <limits>

namespace kic {

namespace {

using xml_bytes::is_attribute_name_byte;
using xml_bytes::is_blank;
using xml_bytes::is_element_name_byte;

// The walk stops where the reader would stop with an error: every step returns false there.
// The reader sees the text followed by a NUL, which byte_at gives past the end.
char byte_at(std::string_view text, std::size_t at)
{
    return at < text.size() ? text[at] : '\0';
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.substr(at, prefix.size()) == prefix;
}

constexpr unsigned NOT_A_DIGIT = 0xFF;

unsigned digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A') + 10;
    }
    return NOT_A_DIGIT;
}

void skip_blanks(std::string_view text, std::size_t& at)
{
    while (is_blank(byte_at(text, at))) {
        ++at;
    }
}

template <typename Predicate>
void skip_while(std::string_view text, std::size_t& at, Predicate is_part)
{
    while (is_part(byte_at(text, at))) {
        ++at;
    }
}

// Past the next `terminator`; false when the text ends first.
bool skip_past(std::string_view text, std::size_t& at, std::string_view terminator)
{
    const std::size_t found = text.find(terminator, at);
    if (found == std::string_view::npos) {
        return false;
    }
    at = found + terminator.size();
    return true;
}

// A document type declaration ends at the first '>' outside its bracketed internal subset.
bool skip_doctype(std::string_view text, std::size_t& at)
{
    for (char c = byte_at(text, at); c != '>'; c = byte_at(text, at)) {
        if (c == '\0') {
            return false;
        }
        ++at;
        for (std::size_t brackets = c == '[' ? 1 : 0; brackets != 0; ++at) {
            const char inner = byte_at(text, at);
            if (inner == '\0') {
                return false;
            }
            brackets += inner == '[' ? 1 : 0;
            brackets -= inner == ']' ? 1 : 0;
        }
    }
    ++at;
    return true;
}

// The reference whose "&#" is at `at`, with its value saturated at UINT64_MAX.
character_reference read_reference(std::string_view text, std::size_t at)
{
    const bool hexadecimal = byte_at(text, at + 2) == 'x';
    const std::uint64_t base = hexadecimal ? 16 : 10;
    constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();
    character_reference reference{at + (hexadecimal ? 3 : 2), 0, hexadecimal, 0};
    std::size_t end = reference.digits_begin;
    for (unsigned digit = digit_value(byte_at(text, end)); digit != NOT_A_DIGIT;
         digit = digit_value(byte_at(text, ++end))) {
        const bool fits = reference.value <= (SATURATED - digit) / base;
        reference.value = fits ? reference.value * base + digit : SATURATED;
    }
    reference.digits_end = end;
    return reference;
}

// Character data or an attribute value from `at` up to `stop` or the end of the text, as
// the reader expands its references. Named entities hold no '&' and need no care here.
bool expand_references(std::string_view text, std::size_t& at, char stop,
                       const character_reference_visitor& visit)
{
    for (char c = byte_at(text, at); c != stop && c != '\0'; c = byte_at(text, at)) {
        if (c != '&' || byte_at(text, at + 1) != '#') {
            ++at;
            continue;
        }
        const character_reference reference = read_reference(text, at);
        if (!visit(reference) || reference.value > MAX_CODE_POINT) {
            return false;
        }
        at = reference.digits_end;
        if (byte_at(text, at) != ';') {
            return false;
        }
        ++at;
    }
    return true;
}

// A start tag from its name on: the attributes, then '>' (one level deeper) or "/>".
bool read_start_tag(std::string_view text, std::size_t& at, std::size_t& depth,
                    const character_reference_visitor& visit)
{
    const std::size_t name_begin = at;
    skip_while(text, at, is_element_name_byte);
    if (at == name_begin) {
        return false;
    }
    skip_blanks(text, at);
    while (is_attribute_name_byte(byte_at(text, at))) {
        skip_while(text, at, is_attribute_name_byte);
        skip_blanks(text, at);
        if (byte_at(text, at) != '=') {
            return false;
        }
        ++at;
        skip_blanks(text, at);
        const char quote = byte_at(text, at);
        if (quote != '"' && quote != '\'') {
            return false;
        }
        ++at;
        if (!expand_references(text, at, quote, visit) || byte_at(text, at) != quote) {
            return false;
        }
        ++at;
        skip_blanks(text, at);
    }
    if (byte_at(text, at) == '>') {
        ++at;
        ++depth;
        return true;
    }
    if (byte_at(text, at) == '/' && byte_at(text, at + 1) == '>') {
        at += 2;
        return true;
    }
    return false;
}

// What follows a '<' that opens no end tag: a declaration or processing instruction,
// a comment, a CDATA section, a document type or other declaration, or a start tag.
bool read_markup(std::string_view text, std::size_t& at, std::size_t& depth,
                 const character_reference_visitor& visit)
{
    if (byte_at(text, at) == '?') {
        return skip_past(text, ++at, "?>");
    }
    if (byte_at(text, at) != '!') {
        return read_start_tag(text, at, depth, visit);
    }
    if (starts_with_at(text, at, "!--")) {
        return skip_past(text, at += 3, "-->");
    }
    if (starts_with_at(text, at, "![CDATA[")) {
        return skip_past(text, at += 8, "]]>");
    }
    if (starts_with_at(text, at, "!DOCTYPE") && is_blank(byte_at(text, at + 8))) {
        return skip_doctype(text, at += 9);
    }
    return skip_past(text, ++at, ">");
}

// An end tag after its "</": the reader skips the name without comparing it.
bool read_end_tag(std::string_view text, std::size_t& at, std::size_t& depth)
{
    skip_while(text, at, is_element_name_byte);
    skip_blanks(text, at);
    if (byte_at(text, at) != '>') {
        return false;
    }
    ++at;
    --depth;
    return true;
}

// One step inside an element: an end tag, markup, or a run of character data.
bool read_content(std::string_view text, std::size_t& at, std::size_t& depth,
                  const character_reference_visitor& visit)
{
    const char c = byte_at(text, at);
    if (c == '\0') {
        return false;
    }
    if (c != '<') {
        return expand_references(text, at, '<', visit);
    }
    if (byte_at(text, at + 1) == '/') {
        return read_end_tag(text, at += 2, depth);
    }
    return read_markup(text, ++at, depth, visit);
}

// One step between top-level nodes, where only blanks and markup may stand.
bool read_top_level(std::string_view text, std::size_t& at, std::size_t& depth,
                    const character_reference_visitor& visit)
{
    skip_blanks(text, at);
    if (byte_at(text, at) != '<') {
        return false;  // the end of the text, or text the reader refuses
    }
    return read_markup(text, ++at, depth, visit);
}

}  // namespace

void for_each_decoded_reference(std::string_view text, const character_reference_visitor& visit)
{
    std::size_t at = starts_with_at(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    std::size_t depth = 0;
    for (bool going_on = true; going_on;) {
        going_on = depth == 0 ? read_top_level(text, at, depth, visit)
                              : read_content(text, at, depth, visit);
    }
}

void clamp_character_references(std::string& text)
{
    constexpr std::uint64_t MAX_32_BITS = std::numeric_limits<std::uint32_t>::max();
    for_each_decoded_reference(text, [&text](const character_reference& reference) {
        if (reference.value > MAX_32_BITS) {
            // There is room: 2^32 takes at least 9 hexadecimal or 10 decimal digits.
            const std::string_view refused = reference.hexadecimal ? "110000" : "1114112";
            char* const digits_end = text.data() + reference.digits_end;
            std::fill(text.data() + reference.digits_begin, digits_end, '0');
            std::copy(refused.begin(), refused.end(), digits_end - refused.size());
        }
        return true;
    });
}

}  // namespace kic
