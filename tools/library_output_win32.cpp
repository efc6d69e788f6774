// The DLL carries a C++ runtime of its own, and with it a std::cout of its own that writes
// through the C runtime's stdout. So the file descriptor of standard output is pointed at a
// pipe for the call, and a thread drains the pipe, so that no message size can block it.
#include "library_output.hpp"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <io.h>

namespace kic::cli {

namespace {

constexpr unsigned PIPE_BYTES = 64 * 1024;

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[4096];
    for (int n; (n = _read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Puts the descriptor `saved` back as standard output; this closes the pipe's last
// writing end, so that the reader sees its end.
void restore_stdout(int saved)
{
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
}

}  // namespace

std::string capture_library_output(const std::function<void()>& call)
{
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    if (saved < 0) {  // no standard output to take the message from, nor to print it on
        call();
        return "";
    }
    int pipe_fds[2];
    if (_pipe(pipe_fds, PIPE_BYTES, _O_BINARY | _O_NOINHERIT) != 0) {
        _close(saved);
        throw std::runtime_error("cannot create a pipe for the library's message");
    }
    _dup2(pipe_fds[1], _fileno(stdout));
    _close(pipe_fds[1]);
    std::string captured;
    std::thread reader([&captured, fd = pipe_fds[0]] { captured = read_to_end(fd); });
    try {
        call();
    } catch (...) {
        restore_stdout(saved);
        reader.join();
        _close(pipe_fds[0]);
        throw;
    }
    restore_stdout(saved);
    reader.join();
    _close(pipe_fds[0]);
    return captured;
}

}  // namespace kic::cli
