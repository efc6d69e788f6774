// Conversion of the UTF-8 path argument into the narrow text that the file APIs take.
#pragma once

#include <string>

namespace kic {

constexpr unsigned int CODE_PAGE_ANSI = 0;      // CP_ACP
constexpr unsigned int CODE_PAGE_UTF8 = 65001;  // CP_UTF8

// UTF-8 text to narrow text in `code_page`. Never reports an error: characters that the
// code page lacks and malformed input become substitution characters, and an empty or
// unconvertible input gives an empty result. Where the narrow file APIs take UTF-8
// (everything but Windows) the text is returned unchanged.
std::string utf8_to_code_page(std::string text, unsigned int code_page);

#if defined(_WIN32)
// Narrow text in `code_page` to UTF-16.
std::wstring to_wide(std::string text, unsigned int code_page);
#endif

}  // namespace kic
