// The terminal on standard error, through isatty and the TIOCGWINSZ request.
#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kic::cli {

bool enable_bar_on_standard_error()
{
    return isatty(STDERR_FILENO) != 0;
}

int standard_error_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace kic::cli
