// The tool's arguments: one option table that parses them and prints --help.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace kic::cli {

// Exit codes of the tool; each result code of the library maps to exactly one of them.
constexpr int EXIT_ALL_GOOD = 0;
constexpr int EXIT_IMAGE_FAILED = 1;
constexpr int EXIT_INPUT_NOT_FOUND = 2;
constexpr int EXIT_USAGE = 64;
// Cancelled: 128 + SIGINT and 128 + SIGTERM, as a POSIX shell reports a process ended by
// those signals; Windows gives its console control events the same two codes.
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_TERMINATED = 143;

// One line of the exit code table in --help.
struct exit_code_entry {
    int code;
    const char* meaning;
};

enum class operation { label, verify };

struct command_line {
    bool show_help = false;
    bool show_version = false;
    bool quiet = false;
    operation op = operation::label;
    std::string scatter_path;
};

// Arguments that do not form a valid call; the text says what is wrong.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses argv; throws usage_error. Help and version requests need no command.
command_line parse_command_line(int argc, const char* const argv[]);

void print_help(std::ostream& out);

const char* operation_name(operation op);

}  // namespace kic::cli
