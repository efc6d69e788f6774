// Path conversion on Windows: UTF-8 through UTF-16 into a narrow code page.
#include "boundary/path_conversion.hpp"

#include <windows.h>

#include <cstddef>
#include <utility>

namespace kic {

// Each conversion asks the platform for the output length first, then converts into a
// zero-filled string of exactly that length. Flags are 0, so malformed input and characters
// that the target lacks become substitution characters instead of failing the call. A size
// query that fails (an empty input always does) leaves the result empty; nothing is reported.

std::wstring to_wide(std::string text, unsigned int code_page)
{
    const int text_bytes = static_cast<int>(text.size());
    const int wide_units = MultiByteToWideChar(code_page, 0, text.data(), text_bytes, nullptr, 0);
    if (wide_units <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(wide_units), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), text_bytes, &wide[0], wide_units);
    return wide;
}

std::string utf8_to_code_page(std::string text, unsigned int code_page)
{
    const std::wstring wide = to_wide(std::move(text), CODE_PAGE_UTF8);
    const int wide_units = static_cast<int>(wide.size());
    const int narrow_bytes =
        WideCharToMultiByte(code_page, 0, wide.data(), wide_units, nullptr, 0, nullptr, nullptr);
    if (narrow_bytes <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(narrow_bytes), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), wide_units, &narrow[0], narrow_bytes, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace kic
