// A child on a pseudo-terminal, for the cases that need a POSIX terminal and signals.
#pragma once

#include "tool_process.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kic::cli_test {

// A running child whose standard error is a terminal (the slave of a pseudo-terminal),
// as it would be for a person at a shell; standard output is a pipe.
struct terminal_process {
    pid_t pid = -1;
    int terminal_fd = -1;  // master side: what the child writes to standard error
    int out_fd = -1;
};

terminal_process start_on_terminal(const std::string& program,
                                   const std::vector<std::string>& args);

// Reads the child's terminal output into `seen` until `done(seen)` holds or the time is up.
template <typename Predicate>
bool read_terminal_until(terminal_process& child, std::string& seen, Predicate done,
                         std::chrono::milliseconds limit);

// Reads what is left, waits for the child to exit (killing it after `limit`) and
// returns its exit code and both outputs; the terminal output is appended to `err`.
process_result finish(terminal_process& child, std::string terminal_seen,
                      std::chrono::milliseconds limit);

// Reads once from fd with a timeout; false at end of data or on timeout.
bool read_some(int fd, std::string& into, std::chrono::milliseconds timeout);

template <typename Predicate>
bool read_terminal_until(terminal_process& child, std::string& seen, Predicate done,
                         std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(seen)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(child.terminal_fd, seen, left))
            return done(seen);
    }
    return true;
}

}  // namespace kic::cli_test
