// The tool's terminal on standard error as the tool meets it, in a program started either on
// a terminal of a known width (under `script`; Wine makes that terminal the program's
// console) or with standard error a pipe: whether the live bar is drawn, the width read, and
// a bar line that fills the width but its last column (a full line would wrap).
// Usage: cli_terminal_host COLUMNS LOG (on a terminal) | cli_terminal_host pipe
// Writes one line per check to LOG (a console under Wine redraws what is written to it), or
// for the pipe to standard output; the exit status is the number of failed checks.
#include "progress.hpp"
#include "terminal.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifdef _WIN32
#  include <windows.h>
#endif

namespace {

int check(std::ostream& log, bool passed, const std::string& what)
{
    log << (passed ? "[ok]     " : "[FAILED] ") << what << '\n';
    return passed ? 0 : 1;
}

// The text between the carriage return and ESC [ K of the bar drawn for an image's first call.
std::string first_bar_line(kic::cli::progress_state& state, const std::ostringstream& out)
{
    kic::cli::on_progress(&state, 0, 0, "boot.img");
    const std::string text = out.str();
    const std::size_t start = text.find('\r');
    const std::size_t end = text.find("\033[K");
    return start == std::string::npos || end == std::string::npos || end < start
               ? std::string()
               : text.substr(start + 1, end - start - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string expected = argc > 1 ? argv[1] : "";
    const bool bar = kic::cli::enable_bar_on_standard_error();
    const int columns = kic::cli::standard_error_columns();
    int failures = 0;
    if (argc == 2 && expected == "pipe") {
        failures += check(std::cout, !bar, "standard error a pipe: no live bar");
        failures += check(std::cout, columns == 80,
                          "standard error a pipe: 80 columns, got " + std::to_string(columns));
        return failures;
    }
    if (argc != 3)
        return 64;
    std::ofstream log(argv[2]);
    const int wanted = std::atoi(expected.c_str());
    failures += check(log, bar, "on a terminal: the live bar");
    failures +=
        check(log, columns == wanted,
              "the terminal's width: " + expected + " columns, got " + std::to_string(columns));
#ifdef _WIN32
    DWORD mode = 0;
    failures += check(log,
                      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)
                          && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0,
                      "the console processes escape sequences");
#endif
    std::ostringstream out;
    kic::cli::progress_state state =
        kic::cli::make_progress_state(kic::cli::progress_style::bar, out, "device/scatter.xml");
    const std::string line = first_bar_line(state, out);
    failures += check(log, static_cast<int>(line.size()) == wanted - 1,
                      "the bar line takes all columns but the last: " + std::to_string(line.size())
                          + " characters \"" + line + "\"");
    return failures;
}
