// Conversion of the UTF-8 path argument into the narrow text that the file APIs take.
#pragma once

#include <optional>
#include <string>

namespace kic {

constexpr unsigned int CODE_PAGE_ANSI = 0;      // CP_ACP
constexpr unsigned int CODE_PAGE_UTF8 = 65001;  // CP_UTF8

// UTF-8 text to narrow text in `code_page`, character for character, or nothing when that
// is impossible: malformed UTF-8, or a character that the code page lacks. No look-alike
// ever stands in for a character, so the result names the file the text names or none.
// An empty input gives an empty result. Where the narrow file APIs take UTF-8 (everything
// but Windows) the text is returned unchanged.
std::optional<std::string> utf8_to_code_page(const std::string& text, unsigned int code_page);

#if defined(_WIN32)
// Narrow text in `code_page` to UTF-16, or nothing when the text is malformed in it.
std::optional<std::wstring> to_wide(const std::string& text, unsigned int code_page);

// What WideCharToMultiByte is given to refuse inexact conversions into `code_page` (a code
// page number, not CP_ACP): no best-fit look-alikes and a report of every use of the
// default character. UTF-7 and UTF-8 reach every character and take neither argument.
struct exact_conversion_arguments {
    unsigned long flags;
    bool reports_default_char;
};
exact_conversion_arguments exact_conversion_arguments_for(unsigned int code_page);
#endif

}  // namespace kic
