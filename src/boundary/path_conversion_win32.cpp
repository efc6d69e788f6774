// Path conversion on Windows: UTF-8 through UTF-16 into a narrow code page, exactly or not
// at all.
#include "boundary/path_conversion.hpp"

#include <windows.h>

#include <cstddef>

namespace kic {

// Each conversion asks the platform for the output length first, then converts into a
// zero-filled string of exactly that length. Both steps refuse what they cannot convert
// exactly. With flags 0 the platform would put U+FFFD for malformed input, and a look-alike
// for a character that the target lacks ('/' for U+FF0F, '.' for U+FF0E, 'O' for U+03A9 in
// code page 1252), and the path would name another file.

std::optional<std::wstring> to_wide(const std::string& text, unsigned int code_page)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int text_bytes = static_cast<int>(text.size());
    const int wide_units =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), text_bytes, nullptr, 0);
    if (wide_units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wide_units), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), text_bytes, wide.data(),
                        wide_units);
    return wide;
}

exact_conversion_arguments exact_conversion_arguments_for(unsigned int code_page)
{
    // WideCharToMultiByte fails with ERROR_INVALID_PARAMETER when these two are given
    // either argument; every valid UTF-16 text converts into them exactly.
    if (code_page == CP_UTF7 || code_page == CP_UTF8) {
        return {0, false};
    }
    return {WC_NO_BEST_FIT_CHARS, true};
}

namespace {

unsigned int resolved_code_page(unsigned int code_page)
{
    return code_page == CP_ACP ? GetACP() : code_page;
}

// The narrow text of `wide` in `code_page`, or nothing if a character has no exact match.
std::optional<std::string> to_code_page(const std::wstring& wide, unsigned int code_page)
{
    if (wide.empty()) {
        return std::string();
    }
    const exact_conversion_arguments arguments =
        exact_conversion_arguments_for(resolved_code_page(code_page));
    const int wide_units = static_cast<int>(wide.size());
    BOOL used_default_char = FALSE;
    BOOL* const report = arguments.reports_default_char ? &used_default_char : nullptr;
    const int narrow_bytes = WideCharToMultiByte(code_page, arguments.flags, wide.data(),
                                                 wide_units, nullptr, 0, nullptr, report);
    if (narrow_bytes <= 0 || used_default_char) {
        return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(narrow_bytes), '\0');
    WideCharToMultiByte(code_page, arguments.flags, wide.data(), wide_units, narrow.data(),
                        narrow_bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::optional<std::string> utf8_to_code_page(const std::string& text, unsigned int code_page)
{
    const std::optional<std::wstring> wide = to_wide(text, CODE_PAGE_UTF8);
    if (!wide) {
        return std::nullopt;
    }
    return to_code_page(*wide, code_page);
}

}  // namespace kic
