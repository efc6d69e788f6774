// Runs the built tool as a child process and collects what it writes.
#pragma once

#include <string>
#include <vector>

namespace kic::cli_test {

struct process_result {
    int exit_code = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments; standard output and error go to pipes. On Windows
// the arguments are UTF-8 and every CR LF the program writes reads as LF, as in the
// expected files.
process_result run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace kic::cli_test
