// Base-0 number reading after the C standard's rules for strtoull.
#include "manifest/checksum_text.hpp"

#include <limits>
#include <stdexcept>

namespace kic {

namespace {

// The white space of the C locale's isspace.
bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of `c` as a digit of `base` (8, 10 or 16), or -1 when it is none.
int digit_value(char c, unsigned base)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The base that the text at `pos` selects, moving `pos` past a "0x" prefix. The prefix
// counts only when a hexadecimal digit follows it; otherwise the leading 0 is the number.
unsigned select_base(const std::string& text, std::size_t& pos)
{
    if (pos < text.size() && text[pos] == '0') {
        if (pos + 2 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')
            && digit_value(text[pos + 2], 16) >= 0) {
            pos += 2;
            return 16;
        }
        return 8;
    }
    return 10;
}

}  // namespace

std::uint64_t parse_checksum_text(const std::string& text)
{
    constexpr std::uint64_t max_value = std::numeric_limits<std::uint64_t>::max();
    std::size_t pos = 0;
    while (pos < text.size() && is_c_space(text[pos])) {
        ++pos;
    }
    bool negative = false;  // cppcheck-suppress unreadVariable ; the return reads it
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';  // cppcheck-suppress unreadVariable ; the return reads it
        ++pos;
    }
    const unsigned base = select_base(text, pos);
    const std::size_t first_digit = pos;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; pos < text.size(); ++pos) {
        const int digit = digit_value(text[pos], base);
        if (digit < 0) {
            break;
        }
        const auto d = static_cast<std::uint64_t>(digit);
        if (value > (max_value - d) / base) {
            overflow = true;  // the digits are still consumed, as strtoull does
        } else {
            value = value * base + d;
        }
    }
    if (pos == first_digit) {
        throw std::invalid_argument("invalid stoull argument");
    }
    if (overflow) {
        throw std::out_of_range("stoull argument out of range");
    }
    return negative ? std::uint64_t{0} - value : value;
}

}  // namespace kic
