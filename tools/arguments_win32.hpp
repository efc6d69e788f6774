// The conversion of one Windows command-line argument, open to its tests.
#pragma once

#include <string>
#include <vector>

namespace kic::cli {

// The UTF-16 argument in UTF-8. Throws std::runtime_error for text that is not valid
// UTF-16 (a lone surrogate), which has no UTF-8 form: replacing it with U+FFFD would hand
// the library the path of another file.
std::string utf8_from_utf16(const wchar_t* text);

// CommandLineToArgvW's type: the array it returns is freed with LocalFree.
using command_line_splitter = wchar_t**(__stdcall*)(const wchar_t* command_line, int* count);

// The arguments of `command_line`, split by `split` (CommandLineToArgvW), each in UTF-8.
// Throws std::runtime_error when the line cannot be split or an argument has no UTF-8 form;
// the array is freed on every path.
std::vector<std::string> utf8_arguments_of(const wchar_t* command_line,
                                           command_line_splitter split);

}  // namespace kic::cli
