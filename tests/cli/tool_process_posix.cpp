// Child processes for the CLI cases: fork and exec with pipes or a pseudo-terminal.
#include "terminal_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kic::cli_test {

namespace {

// The emulator that a cross build's programs run under (qemu-user for arm64), or empty: the
// kernel cannot start the tool on its own there, so the child runs the emulator with it.
const std::string EMULATOR = KIC_CLI_EMULATOR;

// The result points into the strings of the arguments and of EMULATOR, so they must outlive it.
// With an emulator set, it becomes argv[0] and the tool its first argument. execv does not write
// to the strings, which is why the const_casts are acceptable.
std::vector<char*> argv_for(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    if (!EMULATOR.empty())
        argv.push_back(const_cast<char*>(EMULATOR.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

void make_pipe(int fds[2])
{
    // Close-on-exec leaves the child only the copies made by dup2, which do not carry the flag. A
    // stray writing end in another child would hold back the end of data.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::vector<char*>& argv, int out_fd, int err_fd)
{
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // A signal ignored by the parent stays ignored across exec, so both are set back to their
    // default action.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
}

int exit_code_of(int status)
{
    // A child ended by a signal gives -1, whereas one that handles SIGINT and exits with 130 gives
    // 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drains both pipes until both are closed, then reaps the child.
process_result collect(pid_t pid, int out_fd, int err_fd)
{
    process_result result;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* const sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors and reports no events for them, so a closed pipe
            // drops out of the loop.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    // Reaping comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    result.exit_code = exit_code_of(status);
    return result;
}

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args)
{
    // Built before fork, because allocating memory is not async-signal-safe in the child.
    const std::vector<char*> argv = argv_for(program, args);
    int out_pipe[2];
    int err_pipe[2];
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    const pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, out_pipe[1], err_pipe[1]);
    // While the parent held a writing end, read would never report the end of data and collect
    // would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    return collect(pid, out_pipe[0], err_pipe[0]);
}

terminal_process start_on_terminal(const std::string& program, const std::vector<std::string>& args)
{
    const std::vector<char*> argv = argv_for(program, args);
    terminal_process child;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    child.terminal_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (child.terminal_fd < 0 || grantpt(child.terminal_fd) != 0
        || unlockpt(child.terminal_fd) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave_fd = open(ptsname(child.terminal_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out_pipe[2];
    make_pipe(out_pipe);
    child.pid = fork();
    if (child.pid == 0)
        exec_child(argv, out_pipe[1], slave_fd);
    // With the parent's copy closed, the master side reports a hang-up once the child has gone.
    close(slave_fd);
    close(out_pipe[1]);
    if (child.pid < 0)
        throw std::runtime_error("fork failed");
    child.out_fd = out_pipe[0];
    return child;
}

bool read_some(int fd, std::string& into, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    // A timeout of 0 takes only what is already waiting.
    if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;  // a closed terminal reads as an error (EIO)
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

process_result finish(terminal_process& child, std::string terminal_seen,
                      std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means that the child still runs. Reading between the checks keeps its
    // terminal output from filling up and blocking it.
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught, so the blocking wait that follows ends, and the exit code
            // becomes -1.
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        // The result is ignored because 20 ms without output does not mean that the child is done.
        read_some(child.terminal_fd, terminal_seen, std::chrono::milliseconds(20));
    }
    process_result result;
    // Collects what the child wrote between the last read and its exit.
    while (read_some(child.terminal_fd, terminal_seen, std::chrono::milliseconds(0))) {
    }
    while (read_some(child.out_fd, result.out, std::chrono::milliseconds(0))) {
    }
    // The descriptor numbers in child stay as they were, so finish may be called only once for
    // each child.
    close(child.terminal_fd);
    close(child.out_fd);
    result.exit_code = exit_code_of(status);
    result.err = std::move(terminal_seen);
    return result;
}

}  // namespace kic::cli_test
