// The console on standard error: its mode, its window width and escape sequences.
#include "terminal.hpp"

#include <windows.h>

namespace kic::cli {

// A console, but not a file or pipe (GetConsoleMode fails on those, where _isatty would
// also accept the NUL device). ESC [ K needs the console's escape sequence processing,
// which is switched on here and left on, as Windows Terminal has it by default; a console
// without it gets the plain lines.
bool enable_bar_on_standard_error()
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
           || SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The visible window, not the screen buffer, which may be far wider.
int standard_error_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    return 80;
}

}  // namespace kic::cli
