// A shared library that makes chosen file calls fail: failing opens and reads that stop midway.
#include "fault_shim.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace {

// Identifies a file independently of its path. Both fields are needed, as inode numbers are unique
// only within one device.
struct file_id {
    dev_t device;
    ino_t inode;
    // Orders by device, then by inode, which gives the maps below the strict ordering their keys
    // need.
    bool operator<(const file_id& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

struct read_rule {
    std::uint64_t good_bytes;
    int error_number;
};

// The state of one open descriptor under a read rule. The rule is a copy, so choosing the file
// again with other values affects later opens only.
struct open_descriptor {
    std::uint64_t delivered_bytes;
    read_rule rule;
};

// The shim's tables are process-wide by nature: the calls it replaces carry no context.
struct fault_tables {
    // Guards all the members below. It is not recursive, so no function may call another one that
    // locks while holding it.
    std::mutex lock;
    std::map<file_id, int> open_errors;
    std::map<file_id, read_rule> read_rules;
    std::map<int, open_descriptor> descriptors;
    // Counts failed opens and failed reads; a read that is merely shortened does not count.
    int injected = 0;
};

fault_tables& tables()
{
    static fault_tables* const instance = new fault_tables;  // never destroyed: calls may come late
    return *instance;
}

// The C library's own definition of a replaced call.
template <typename Function>
Function real(const char* name)
{
    // RTLD_NEXT searches the objects after this one, so the lookup finds the next definition.
    // Calling the function by its plain name would come back to the replacement here.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using fopen_fn = FILE* (*)(const char*, const char*);
using read_fn = ssize_t (*)(int, void*, std::size_t);
using pread_fn = ssize_t (*)(int, void*, std::size_t, off_t);
using close_fn = int (*)(int);
using fclose_fn = int (*)(FILE*);

int real_close(int fd)
{
    // Looked up once, on the first call, and kept for the life of the process.
    static const close_fn call = real<close_fn>("close");
    return call(fd);
}

int real_fclose(FILE* file)
{
    static const fclose_fn call = real<fclose_fn>("fclose");
    return call(file);
}

std::optional<file_id> id_of_path(const char* path)
{
    struct stat info {};
    // stat follows symbolic links, so choosing a link chooses its target, the same file that fstat
    // reports once it is opened.
    if (stat(path, &info) != 0) {
        return std::nullopt;
    }
    return file_id{info.st_dev, info.st_ino};
}

std::optional<file_id> id_of_descriptor(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return file_id{info.st_dev, info.st_ino};
}

// Decides about a descriptor just opened: an error number when the open must fail, else
// 0 after noting the descriptor if its reads are to fail.
int examine_opened(int fd)
{
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // A failed open leaves here before any other system call, which keeps the errno of the real
    // call for the caller. With no file chosen, the fstat is spared as well.
    if (fd < 0 || (t.open_errors.empty() && t.read_rules.empty())) {
        return 0;
    }
    const std::optional<file_id> id = id_of_descriptor(fd);
    if (!id) {
        return 0;
    }
    // Open errors are looked up before read rules, so a file chosen for both fails to open and its
    // descriptor is never noted.
    if (const auto found = t.open_errors.find(*id); found != t.open_errors.end()) {
        ++t.injected;
        return found->second;
    }
    if (const auto found = t.read_rules.find(*id); found != t.read_rules.end()) {
        // Each open starts its own count at 0 and replaces whatever was noted under a reused
        // descriptor number.
        t.descriptors[fd] = {0, found->second};
    }
    return 0;
}

// Runs after the real open, because the file is recognised by its descriptor. A refused descriptor
// is closed again so that it does not leak.
int finish_open(int fd)
{
    if (const int error_number = examine_opened(fd); error_number != 0) {
        real_close(fd);
        // Set after the close, which could itself change errno.
        errno = error_number;
        return -1;
    }
    return fd;
}

void forget_descriptor(int fd)
{
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.descriptors.erase(fd);
}

FILE* finish_fopen(FILE* file)
{
    if (file == nullptr) {
        return nullptr;
    }
    // The whole stream has to be closed here, not just its descriptor, or the FILE object would
    // leak.
    if (const int error_number = examine_opened(fileno(file)); error_number != 0) {
        forget_descriptor(fileno(file));
        real_fclose(file);
        errno = error_number;
        return nullptr;
    }
    return file;
}

// How many of `wanted` bytes a read on `fd` may deliver: all of them for a descriptor
// without a rule, -1 (with errno set) once its good bytes are used up.
ssize_t allowed_bytes(int fd, std::size_t wanted)
{
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.descriptors.find(fd);
    if (found == t.descriptors.end()) {
        return static_cast<ssize_t>(wanted);
    }
    open_descriptor& descriptor = found->second;
    // The budget counts bytes delivered, not file positions, so rereading a part uses it up too.
    // With good_bytes 10 and reads of 8, the first gets 8, the second is cut to 2 and the third
    // fails.
    const std::uint64_t left = descriptor.rule.good_bytes - descriptor.delivered_bytes;
    if (left == 0) {
        ++t.injected;
        errno = descriptor.rule.error_number;
        return -1;
    }
    return static_cast<ssize_t>(wanted < left ? wanted : left);
}

// Charges what the real call returned, which may be less than was allowed; end of file and errors
// cost nothing.
void note_delivered(int fd, ssize_t bytes)
{
    if (bytes <= 0) {
        return;
    }
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    if (const auto found = t.descriptors.find(fd); found != t.descriptors.end()) {
        found->second.delivered_bytes += static_cast<std::uint64_t>(bytes);
    }
}

mode_t mode_argument(int flags, va_list arguments)
{
    // The mode may be fetched only if the caller passed one, which these flags require. O_TMPFILE
    // consists of several bits, including O_DIRECTORY's, so all of them are compared; a plain
    // directory open must not match.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

}  // namespace

extern "C" {

void kic_fault_fail_open(const char* path, int error_number)
{
    const std::optional<file_id> id = id_of_path(path);
    if (!id) {
        std::fprintf(stderr, "fault shim: %s does not exist\n", path);
        return;
    }
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // Choosing the file again replaces its error. The number must not be 0, which examine_opened
    // returns for an open that may go ahead.
    t.open_errors[*id] = error_number;
}

void kic_fault_fail_reads_after(const char* path, std::uint64_t good_bytes, int error_number)
{
    const std::optional<file_id> id = id_of_path(path);
    if (!id) {
        std::fprintf(stderr, "fault shim: %s does not exist\n", path);
        return;
    }
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // Descriptors that are already open are not touched. With good_bytes 0 the very first read
    // fails.
    t.read_rules[*id] = {good_bytes, error_number};
}

void kic_fault_clear()
{
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.open_errors.clear();
    t.read_rules.clear();
    // Files still open under a read rule read normally from here on.
    t.descriptors.clear();
    t.injected = 0;
}

int kic_fault_count()
{
    fault_tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.injected;
}

// The replaced calls. glibc's fopen opens through an internal entry, so fopen is
// replaced itself; C++ file streams read through read().

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static const open_fn call = real<open_fn>("open");
    // The mode is passed on even when it is 0, since the real call ignores it without the flags
    // that need it.
    return finish_open(call(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static const open_fn call = real<open_fn>("open64");
    return finish_open(call(path, flags, mode));
}

int openat(int dir_fd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static const openat_fn call = real<openat_fn>("openat");
    return finish_open(call(dir_fd, path, flags, mode));
}

FILE* fopen(const char* path, const char* mode)
{
    static const fopen_fn call = real<fopen_fn>("fopen");
    return finish_fopen(call(path, mode));
}

FILE* fopen64(const char* path, const char* mode)
{
    static const fopen_fn call = real<fopen_fn>("fopen64");
    return finish_fopen(call(path, mode));
}

ssize_t read(int fd, void* buffer, std::size_t count)
{
    // The budget is checked before and charged after the real call, with the lock released in
    // between, so a blocking read does not hold up other threads.
    const ssize_t allowed = allowed_bytes(fd, count);
    if (allowed < 0) {
        return -1;
    }
    static const read_fn call = real<read_fn>("read");
    const ssize_t got = call(fd, buffer, static_cast<std::size_t>(allowed));
    note_delivered(fd, got);
    return got;
}

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset)
{
    // Shares one budget with read() on the same descriptor; the offset plays no part.
    const ssize_t allowed = allowed_bytes(fd, count);
    if (allowed < 0) {
        return -1;
    }
    static const pread_fn call = real<pread_fn>("pread");
    const ssize_t got = call(fd, buffer, static_cast<std::size_t>(allowed), offset);
    note_delivered(fd, got);
    return got;
}

int close(int fd)
{
    // Forgets before closing: once closed, the number may be given to another thread's open, whose
    // fresh entry a later erase would remove.
    forget_descriptor(fd);
    return real_close(fd);
}

int fclose(FILE* file)
{
    if (file != nullptr) {
        // The descriptor must be asked for while the stream is still open, as fclose ends the life
        // of the FILE object.
        forget_descriptor(fileno(file));
    }
    return real_fclose(file);
}

}  // extern "C"
