// Numeric character references of an XML text, found where the XML reader decodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kic {

// The largest code point; the reader refuses a reference above it.
constexpr std::uint64_t MAX_CODE_POINT = 0x10FFFF;

// One reference as the reader reads it: "&#x" and hexadecimal digits, or "&#" and
// decimal ones, up to the first byte that is no digit. The reader takes a-f and A-F as
// digits 10 to 15 in decimal references too.
struct character_reference {
    std::size_t digits_begin;
    std::size_t digits_end;
    bool hexadecimal;
    std::uint64_t value;  // exact up to UINT64_MAX, which also stands for every larger one
};

using character_reference_visitor = std::function<bool(const character_reference&)>;

// Calls `visit` for each reference that the XML reader decodes (in character data and
// attribute values; not in comments, CDATA sections, processing instructions,
// declarations or names), in text order, until the point where the reader stops with an
// error or `visit` returns false. A reference above MAX_CODE_POINT is such an error: it
// is the last one visited.
void for_each_decoded_reference(std::string_view text, const character_reference_visitor& visit);

// The reader adds up a reference's digits in an `unsigned long`, 32 bits on Windows and
// 64 elsewhere, so a large enough value wraps into range there. Rewrites the first
// decoded reference above MAX_CODE_POINT, when its value does not fit 32 bits, into the
// same number of digits for 0x110000 (leading zeros first), which the reader refuses on
// every platform with the message and at the position it gives for the value itself.
void clamp_character_references(std::string& text);

}  // namespace kic
