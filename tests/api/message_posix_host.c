/* The message helper on Linux, each case in a child process of its own:
   - stdout's buffering after a failing call is what it would have been without the call: on
     a pseudo-terminal line-buffered, and a host's own setvbuf choice kept, on a terminal or a
     pipe; seen in __flbf and in what a line and a partial line reach before _exit;
   - when the drain thread or the pipe cannot be set up, the call runs without the redirect
     and descriptor 1 is as it was (closed, or the same file), with no descriptor left over.
   Working directory: writable; the cases write broken.xml and their stdout files there. */
#define _GNU_SOURCE
#include <korvix_images_checker_message.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define BROKEN_SCATTER "broken.xml"
#define BROKEN_MESSAGE "<unspecified file>(1): unexpected end of data"
#define NO_CHOICE (-1)

static char host_buffer[64];

#if defined(KIC_COVERAGE_BUILD)
void __gcov_dump(void);
#endif

/* Ends a case's child without flushing stdio, which the buffering cases look at; in a
   coverage build its counts are written first, as exit() would. */
static void end_child(int status)
{
#if defined(KIC_COVERAGE_BUILD)
    __gcov_dump();
#endif
    _exit(status);
}

struct buffering_case {
    const char* name;
    int terminal;             /* 1: a pseudo-terminal, 0: a pipe */
    int host_mode;            /* the host's setvbuf mode before the call, or NO_CHOICE */
    size_t host_buffer_bytes; /* 0: setvbuf without a buffer of the host's */
    int line_buffered;        /* __flbf(stdout) after the call */
    const char* output;       /* what "line\n" and "partial" then bring to descriptor 1 */
};

static const struct buffering_case BUFFERING_CASES[] = {
    {"terminal, nothing chosen: line-buffered", 1, NO_CHOICE, 0, 1, "line\r\n"},
    {"terminal, the host's full buffering kept", 1, _IOFBF, 0, 0, ""},
    {"terminal, the host's unbuffered stdout kept", 1, _IONBF, 0, 0, "line\r\npartial"},
    {"terminal, the host's own buffer of 64 bytes kept", 1, _IOLBF, sizeof host_buffer, 1,
     "line\r\n"},
    {"pipe, nothing chosen: fully buffered", 0, NO_CHOICE, 0, 0, ""},
    {"pipe, the host's line buffering without a buffer kept", 0, _IOLBF, 0, 1, "line\n"},
};

/* The child's exit status: one bit per check that failed. */
enum { WRONG_MESSAGE = 1, WRONG_MODE = 2, WRONG_BUFFER = 4, WRONG_STDOUT = 8, LEFT_OVER = 16 };

static int call_broken(char* message, size_t size)
{
    const int result = korvix_images_checker_call_with_message(korvix_images_checker_label,
                                                               BROKEN_SCATTER, NULL, message, size);
    return result == KORVIX_IMAGES_CHECKER_FAILED;
}

static void run_buffering_child(const struct buffering_case* c)
{
    char message[256];
    int status = 0;
    if (c->host_mode != NO_CHOICE) {
        setvbuf(stdout, c->host_buffer_bytes ? host_buffer : NULL, c->host_mode,
                c->host_buffer_bytes);
    }
    if (!call_broken(message, sizeof message) || strcmp(message, BROKEN_MESSAGE) != 0) {
        status |= WRONG_MESSAGE;
    }
    if ((__flbf(stdout) != 0) != c->line_buffered) {
        status |= WRONG_MODE;
    }
    if (c->host_buffer_bytes != 0 && __fbufsize(stdout) != c->host_buffer_bytes) {
        status |= WRONG_BUFFER;
    }
    fputs("line\n", stdout);
    fputs("partial", stdout);
    end_child(status);
}

/* Everything the child wrote until it exited; its exit status, or -1. */
static int collect(pid_t child, int from, char* output, size_t size)
{
    size_t length = 0;
    ssize_t n;
    int status;
    while (length + 1 < size
           && ((n = read(from, output + length, size - 1 - length)) > 0
               || (n < 0 && errno == EINTR))) {
        length += n > 0 ? (size_t)n : 0;
    }
    output[length] = '\0';
    close(from);
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

static int run_buffering_case(const struct buffering_case* c)
{
    char output[256];
    int from;
    pid_t child;
    int status;
    int passed;
    if (c->terminal) {
        child = forkpty(&from, NULL, NULL, NULL);
    } else {
        int fds[2];
        if (pipe(fds) != 0) {
            return 1;
        }
        child = fork();
        if (child == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        }
        close(fds[1]);
        from = fds[0];
    }
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        run_buffering_child(c);
    }
    status = collect(child, from, output, sizeof output);
    passed = status == 0 && strcmp(output, c->output) == 0;
    fprintf(stderr, "%s %s | status %d | output \"%s\"\n", passed ? "[ok]    " : "[FAILED]",
            c->name, status, output);
    return !passed;
}

enum failing_step { DRAIN_THREAD, PIPE_FOR_THE_MESSAGE };

struct failure_case {
    const char* name;
    enum failing_step step;
    int stdout_open; /* 1: descriptor 1 is a file, 0: closed */
};

static const struct failure_case FAILURE_CASES[] = {
    {"no drain thread, descriptor 1 a file", DRAIN_THREAD, 1},
    {"no drain thread, descriptor 1 closed", DRAIN_THREAD, 0},
    {"no descriptors for the pipe, descriptor 1 a file", PIPE_FOR_THE_MESSAGE, 1},
    {"no descriptor for the pipe's end off 1, descriptor 1 closed", PIPE_FOR_THE_MESSAGE, 0},
};

static int open_descriptors(void)
{
    int count = 0;
    int fd;
    for (fd = 0; fd < 256; ++fd) {
        count += fcntl(fd, F_GETFD) != -1;
    }
    return count;
}

static int same_file(int fd, const struct stat* expected)
{
    struct stat status;
    return fstat(fd, &status) == 0 && status.st_dev == expected->st_dev
           && status.st_ino == expected->st_ino;
}

static int make_step_fail(enum failing_step step)
{
    if (step == DRAIN_THREAD) {
        /* No address space holds a stack of 2^60 bytes. */
        pthread_attr_t attributes;
        return pthread_attr_init(&attributes) == 0
               && pthread_attr_setstacksize(&attributes, (size_t)1 << 60) == 0
               && pthread_setattr_default_np(&attributes) == 0;
    } else {
        /* Descriptors 0 to 2 are taken: two more with descriptor 1 open, which the copy of
           descriptor 1 and the scatter description need, one besides a free descriptor 1. */
        const rlim_t limit = fcntl(1, F_GETFD) != -1 ? 5 : 4;
        const struct rlimit limits = {limit, limit};
        return setrlimit(RLIMIT_NOFILE, &limits) == 0;
    }
}

static void run_failure_child(const struct failure_case* c)
{
    const char* file_name = "failure_stdout.txt";
    struct stat stdout_file;
    char message[256];
    char written[256];
    int status = 0;
    int fd;
    int before;
    for (fd = 3; fd < 256; ++fd) {
        close(fd);
    }
    fd = open(file_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fstat(1, &stdout_file);
    if (!c->stdout_open) {
        close(1);
    }
    before = open_descriptors();
    if (!make_step_fail(c->step)) {
        end_child(64);
    }
    memset(message, 'x', sizeof message);
    if (!call_broken(message, sizeof message) || strcmp(message, "") != 0) {
        status |= WRONG_MESSAGE;
    }
    fflush(stdout);
    if (c->stdout_open ? !same_file(1, &stdout_file) : fcntl(1, F_GETFD) != -1) {
        status |= WRONG_STDOUT;
    }
    if (open_descriptors() != before) {
        status |= LEFT_OVER;
    }
    if (c->stdout_open) {
        /* The message went where descriptor 1 goes. */
        FILE* file;
        size_t length;
        const struct rlimit more = {64, 64};
        setrlimit(RLIMIT_NOFILE, &more);
        file = fopen(file_name, "rb");
        length = file != NULL ? fread(written, 1, sizeof written - 1, file) : 0;
        written[length] = '\0';
        if (file == NULL || strcmp(written, BROKEN_MESSAGE) != 0) {
            status |= WRONG_STDOUT;
        }
    }
    end_child(status);
}

static int run_failure_case(const struct failure_case* c)
{
    int status;
    int passed;
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        run_failure_child(c);
    }
    passed = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    fprintf(stderr, "%s %s | status %d\n", passed ? "[ok]    " : "[FAILED]", c->name,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return !passed;
}

int main(void)
{
    FILE* broken = fopen(BROKEN_SCATTER, "wb");
    int failures = 0;
    size_t i;
    if (broken == NULL || fputs("<root><storage_type>", broken) < 0 || fclose(broken) != 0) {
        fputs("cannot write " BROKEN_SCATTER "\n", stderr);
        return 1;
    }
    for (i = 0; i < sizeof BUFFERING_CASES / sizeof BUFFERING_CASES[0]; ++i) {
        failures += run_buffering_case(&BUFFERING_CASES[i]);
    }
    for (i = 0; i < sizeof FAILURE_CASES / sizeof FAILURE_CASES[0]; ++i) {
#if defined(KIC_SANITIZER_BUILD)
        /* The sanitizer's runtime needs descriptors of its own (it tests memory for access
           by writing it to a pipe), so no descriptor limit fails the helper's pipe alone. */
        if (FAILURE_CASES[i].step == PIPE_FOR_THE_MESSAGE) {
            fprintf(stderr, "[skipped] %s | the sanitizer's runtime needs descriptors too\n",
                    FAILURE_CASES[i].name);
            continue;
        }
#endif
        failures += run_failure_case(&FAILURE_CASES[i]);
    }
    return failures == 0 ? 0 : 1;
}
