// The command line on Windows: the UTF-16 command line split into arguments by
// CommandLineToArgvW, each converted to UTF-8.
#include "arguments_win32.hpp"
#include "arguments.hpp"

#include <stdexcept>

#include <windows.h>

#include <shellapi.h>

namespace kic::cli {

// Each wide argument from the splitter is converted to UTF-8 on its own; a failed split or a lone
// surrogate throws, so no partial or altered list is returned.
std::string utf8_from_utf16(const wchar_t* text)
{
    // Length -1 makes the count include the terminating NUL: "ä" gives 3 and an empty argument 1,
    // so 0 can only mean failure.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        throw std::runtime_error("an argument is not valid Unicode (it holds a lone surrogate)");
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, result.data(), bytes, nullptr,
                        nullptr);
    result.pop_back();  // the terminating NUL
    return result;
}

// The splitter must return null on failure, or one block that LocalFree can release.
std::vector<std::string> utf8_arguments_of(const wchar_t* command_line, command_line_splitter split)
{
    int count = 0;
    wchar_t** const wide = split(command_line, &count);
    if (!wide)
        throw std::runtime_error("cannot read the command line");
    std::vector<std::string> arguments;
    try {
        for (int i = 0; i < count; ++i)
            arguments.push_back(utf8_from_utf16(wide[i]));
    } catch (...) {
        // The strings live in the same block as the pointers, so one call frees both.
        LocalFree(static_cast<HLOCAL>(wide));
        throw;
    }
    LocalFree(static_cast<HLOCAL>(wide));
    return arguments;
}

std::vector<std::string> utf8_arguments(int, char*[])
{
    return utf8_arguments_of(GetCommandLineW(), CommandLineToArgvW);
}

}  // namespace kic::cli
