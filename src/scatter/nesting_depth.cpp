// Pre-scan of an XML text for element nesting, run before the recursive reader sees it.
#include "scatter/nesting_depth.hpp"

#include "scatter/xml_bytes.hpp"

namespace kic {

namespace {

using xml_bytes::is_attribute_name_byte;
using xml_bytes::is_element_name_byte;

bool starts_with(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

// Position just past the next `terminator` at or after `from`, or the end of the text.
std::size_t skip_past(std::string_view text, std::size_t from, std::string_view terminator)
{
    const std::size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

bool is_xml_blank(std::string_view text, std::size_t at)
{
    return at < text.size() && xml_bytes::is_blank(text[at]);
}

// A document type declaration ends at the first '>' outside its bracketed internal subset.
std::size_t skip_doctype(std::string_view text, std::size_t from)
{
    std::size_t brackets = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets != 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return text.size();
}

std::size_t skip_blanks(std::string_view text, std::size_t from)
{
    while (is_xml_blank(text, from)) {
        ++from;
    }
    return from;
}

// Index of the '>' that ends the start tag whose name begins at `from`, or npos where the
// reader would stop with an error. Names may hold quotes; a quote opens an attribute
// value only after '=', and the value may hold '>' itself.
std::size_t end_of_start_tag(std::string_view text, std::size_t from)
{
    std::size_t i = from;
    while (i < text.size() && is_element_name_byte(text[i])) {
        ++i;
    }
    for (i = skip_blanks(text, i); i < text.size() && is_attribute_name_byte(text[i]);
         i = skip_blanks(text, i)) {
        while (i < text.size() && is_attribute_name_byte(text[i])) {
            ++i;
        }
        i = skip_blanks(text, i);
        if (i >= text.size() || text[i] != '=') {
            return std::string_view::npos;
        }
        i = skip_blanks(text, i + 1);
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) {
            return std::string_view::npos;
        }
        const std::size_t closing_quote = text.find(text[i], i + 1);
        if (closing_quote == std::string_view::npos) {
            return std::string_view::npos;
        }
        i = closing_quote + 1;
    }
    if (i < text.size() && text[i] == '>') {
        return i;
    }
    if (i + 1 < text.size() && text[i] == '/' && text[i + 1] == '>') {
        return i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (starts_with(text, i, "<!--")) {
            i = skip_past(text, i + 4, "-->");
        } else if (starts_with(text, i, "<![CDATA[")) {
            i = skip_past(text, i + 9, "]]>");
        } else if (starts_with(text, i, "<!DOCTYPE") && is_xml_blank(text, i + 9)) {
            i = skip_doctype(text, i + 9);
        } else if (starts_with(text, i, "<!")) {
            i = skip_past(text, i + 2, ">");
        } else if (starts_with(text, i, "<?")) {
            i = skip_past(text, i + 2, "?>");
        } else if (starts_with(text, i, "</")) {
            depth -= depth != 0 ? 1 : 0;
            i = skip_past(text, i + 2, ">");
        } else {
            if (++depth > max_depth) {
                return true;
            }
            const std::size_t end = end_of_start_tag(text, i + 1);
            if (end == std::string_view::npos) {
                return false;
            }
            if (text[end - 1] == '/') {
                --depth;  // an empty-element tag opens no level
            }
            i = end + 1;
        }
    }
    return false;
}

}  // namespace kic
