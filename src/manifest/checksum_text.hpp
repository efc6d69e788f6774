// Reading the checksum text of a manifest entry, the same way on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace kic {

// Reads `text` as the C standard's strtoull does with base 0: leading white space, an
// optional sign (a minus negates modulo 2^64), then "0x"/"0X" and hexadecimal digits, a
// leading 0 and octal digits, or decimal digits; the longest such number is read and
// whatever follows it is ignored, so "0x" alone is the number 0 followed by "x".
// Throws std::invalid_argument "invalid stoull argument" when no digit can be read and
// std::out_of_range "stoull argument out of range" when the number exceeds 64 bits.
// The platform's own strtoull is not used: C libraries differ on texts such as "0x".
std::uint64_t parse_checksum_text(const std::string& text);

}  // namespace kic
