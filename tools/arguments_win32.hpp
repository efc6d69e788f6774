// The conversion of one Windows command-line argument, open to its tests.
#pragma once

#include <string>

namespace kic::cli {

// The UTF-16 argument in UTF-8. Throws std::runtime_error for text that is not valid
// UTF-16 (a lone surrogate), which has no UTF-8 form: replacing it with U+FFFD would hand
// the library the path of another file.
std::string utf8_from_utf16(const wchar_t* text);

}  // namespace kic::cli
