// The XML reader's byte classes, shared by the pre-scans that follow its grammar.
#pragma once

namespace kic::xml_bytes {

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The reader's element names end at a blank, '/', '>', '?' or the end of the text; they
// may hold quotes and '<'.
inline bool is_element_name_byte(char c)
{
    return c != '\0' && !is_blank(c) && c != '/' && c != '>' && c != '?';
}

// Attribute names end at those bytes and at '<', '=' and '!' too.
inline bool is_attribute_name_byte(char c)
{
    return is_element_name_byte(c) && c != '<' && c != '=' && c != '!';
}

}  // namespace kic::xml_bytes
