// A FUSE file system for the fault tests: a pass-through of a backing folder in which chosen
// files fail as a damaged disk, a full disk or a refusing server makes them fail.
//
//   kic_fault_fs BACKING MOUNTPOINT [FUSE OPTIONS]
//
// Rules live beside the files they concern, in a file `.fault-rules` of the same folder,
// which is read again at every open, so a test changes them between calls. One rule a line,
// `NAME RULE [BYTE]`; `#` starts a comment:
//
//   open-error       every open fails with EACCES
//   read-error BYTE  reads deliver the bytes before BYTE, a read at BYTE fails with EIO
//   early-end BYTE   the size stays, but reads end (deliver nothing more) at BYTE
//   full-disk BYTE   writes store the bytes before BYTE, a write at BYTE fails with ENOSPC
//   close-error      every flush, the file system's part of close(2), fails with EIO
//
// Each injected fault (a failure, or a read cut short) appends `NAME RULE` to `.fault-log`
// in that folder, so that a test can show that its fault was reached. Data bypasses the
// page cache (direct I/O) and no attribute is cached, so every read and write meets the
// rules, and what the file system writes into the backing folder shows at once.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr const char* RULES_FILE = ".fault-rules";
constexpr const char* LOG_FILE = ".fault-log";

// The rules of one file; a byte is an offset from the file's start.
struct file_faults {
    bool fail_open = false;
    std::optional<std::uint64_t> read_error_at;
    std::optional<std::uint64_t> early_end_at;
    std::optional<std::uint64_t> full_disk_at;
    bool fail_close = false;
};

struct open_file {
    int fd;
    std::string folder;  // relative to the backing folder
    std::string name;
    file_faults faults;
};

// The backing folder, opened once before mounting; every call works relative to it.
int backing_fd()
{
    return *static_cast<int*>(fuse_get_context()->private_data);
}

// FUSE's absolute path inside the mount as a path relative to the backing folder.
std::string relative(const char* path)
{
    while (*path == '/') {
        ++path;
    }
    return *path == '\0' ? "." : path;
}

std::string folder_of(const std::string& relative_path)
{
    const std::size_t slash = relative_path.rfind('/');
    return slash == std::string::npos ? "." : relative_path.substr(0, slash);
}

std::string name_of(const std::string& relative_path)
{
    const std::size_t slash = relative_path.rfind('/');
    return slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
}

std::string read_backing_file(const std::string& relative_path)
{
    const int fd = openat(backing_fd(), relative_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// The rules for `name` in the rules file of `folder`. Lines that name no known rule or
// lack their byte are ignored.
file_faults faults_for(const std::string& folder, const std::string& name)
{
    file_faults faults;
    std::istringstream rules(read_backing_file(folder + "/" + RULES_FILE));
    for (std::string line; std::getline(rules, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string file, rule;
        std::uint64_t byte = 0;
        if (!(fields >> file >> rule) || file != name) {
            continue;
        }
        const bool has_byte = static_cast<bool>(fields >> byte);
        if (rule == "open-error") {
            faults.fail_open = true;
        } else if (rule == "close-error") {
            faults.fail_close = true;
        } else if (rule == "read-error" && has_byte) {
            faults.read_error_at = byte;
        } else if (rule == "early-end" && has_byte) {
            faults.early_end_at = byte;
        } else if (rule == "full-disk" && has_byte) {
            faults.full_disk_at = byte;
        }
    }
    return faults;
}

// Notes an injected fault in the folder's log.
void note_fault(const std::string& folder, const std::string& name, const char* rule)
{
    const std::string line = name + " " + rule + "\n";
    const int fd = openat(backing_fd(), (folder + "/" + LOG_FILE).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), line.size()) < 0) {
            std::perror("kic_fault_fs: writing the fault log");
        }
        close(fd);
    }
}

// Notes an injected failure and returns its negated error number, FUSE's form of it.
int inject(const std::string& folder, const std::string& name, const char* rule, int error)
{
    note_fault(folder, name, rule);
    return -error;
}

int result_of(int call_result)
{
    return call_result < 0 ? -errno : 0;
}

open_file& file_of(const fuse_file_info* info)
{
    return *reinterpret_cast<open_file*>(info->fh);
}

void* fs_init(fuse_conn_info* connection, fuse_config* config)
{
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    config->direct_io = 1;
    config->hard_remove = 1;  // no .fuse_hidden files that would keep a folder from going
    config->nullpath_ok = 1;
    // An open with O_TRUNC reaches open(), so that a refused open truncates nothing.
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC & connection->capable;
    return fuse_get_context()->private_data;
}

int fs_getattr(const char* path, struct stat* info, fuse_file_info* file)
{
    if (file != nullptr) {
        return result_of(fstat(file_of(file).fd, info));
    }
    return result_of(fstatat(backing_fd(), relative(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int fs_open_as(const char* path, int flags, mode_t mode, fuse_file_info* file)
{
    const std::string relative_path = relative(path);
    open_file opened{-1, folder_of(relative_path), name_of(relative_path), {}};
    opened.faults = faults_for(opened.folder, opened.name);
    if (opened.faults.fail_open) {
        return inject(opened.folder, opened.name, "open-error", EACCES);
    }
    opened.fd = openat(backing_fd(), relative_path.c_str(), flags | O_CLOEXEC, mode);
    if (opened.fd < 0) {
        return -errno;
    }
    file->fh = reinterpret_cast<std::uint64_t>(new open_file(std::move(opened)));
    return 0;
}

int fs_open(const char* path, fuse_file_info* file)
{
    return fs_open_as(path, file->flags, 0, file);
}

int fs_create(const char* path, mode_t mode, fuse_file_info* file)
{
    return fs_open_as(path, file->flags | O_CREAT, mode, file);
}

int fs_read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* file)
{
    const open_file& opened = file_of(file);
    const auto start = static_cast<std::uint64_t>(offset);
    std::uint64_t wanted = size;
    if (const auto end = opened.faults.early_end_at) {
        const std::uint64_t left = start >= *end ? 0 : *end - start;
        if (left < wanted) {
            note_fault(opened.folder, opened.name, "early-end");
            wanted = left;
        }
    }
    if (const auto bad = opened.faults.read_error_at) {
        if (start >= *bad && wanted != 0) {
            return inject(opened.folder, opened.name, "read-error", EIO);
        }
        wanted = std::min(wanted, *bad - start);
    }
    const ssize_t got = pread(opened.fd, buffer, wanted, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int fs_write(const char*, const char* buffer, std::size_t size, off_t offset, fuse_file_info* file)
{
    const open_file& opened = file_of(file);
    const auto start = static_cast<std::uint64_t>(offset);
    std::uint64_t storable = size;
    if (const auto full = opened.faults.full_disk_at) {
        if (start >= *full) {
            return inject(opened.folder, opened.name, "full-disk", ENOSPC);
        }
        storable = std::min(storable, *full - start);
    }
    const ssize_t written = pwrite(opened.fd, buffer, storable, offset);
    return written < 0 ? -errno : static_cast<int>(written);
}

int fs_flush(const char*, fuse_file_info* file)
{
    const open_file& opened = file_of(file);
    if (opened.faults.fail_close) {
        return inject(opened.folder, opened.name, "close-error", EIO);
    }
    return 0;
}

int fs_release(const char*, fuse_file_info* file)
{
    open_file* opened = &file_of(file);
    close(opened->fd);
    delete opened;
    return 0;
}

int fs_fsync(const char*, int, fuse_file_info* file)
{
    return result_of(fsync(file_of(file).fd));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* file)
{
    if (file != nullptr) {
        return result_of(ftruncate(file_of(file).fd, size));
    }
    const int fd = openat(backing_fd(), relative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    const int result = result_of(ftruncate(fd, size));
    close(fd);
    return result;
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info* file)
{
    if (file != nullptr) {
        return result_of(futimens(file_of(file).fd, times));
    }
    return result_of(utimensat(backing_fd(), relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* file)
{
    if (file != nullptr) {
        return result_of(fchmod(file_of(file).fd, mode));
    }
    return result_of(fchmodat(backing_fd(), relative(path).c_str(), mode, 0));
}

int fs_mkdir(const char* path, mode_t mode)
{
    return result_of(mkdirat(backing_fd(), relative(path).c_str(), mode));
}

int fs_unlink(const char* path)
{
    return result_of(unlinkat(backing_fd(), relative(path).c_str(), 0));
}

int fs_rmdir(const char* path)
{
    return result_of(unlinkat(backing_fd(), relative(path).c_str(), AT_REMOVEDIR));
}

int fs_rename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0) {
        return -EINVAL;
    }
    return result_of(
        renameat(backing_fd(), relative(from).c_str(), backing_fd(), relative(to).c_str()));
}

int fs_symlink(const char* target, const char* path)
{
    return result_of(symlinkat(target, backing_fd(), relative(path).c_str()));
}

int fs_readlink(const char* path, char* buffer, std::size_t size)
{
    const ssize_t length = readlinkat(backing_fd(), relative(path).c_str(), buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

int fs_access(const char* path, int mask)
{
    return result_of(faccessat(backing_fd(), relative(path).c_str(), mask, 0));
}

int fs_statfs(const char*, struct statvfs* info)
{
    return result_of(fstatvfs(backing_fd(), info));
}

int fs_opendir(const char* path, fuse_file_info* file)
{
    const int fd = openat(backing_fd(), relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    DIR* const folder = fdopendir(fd);
    if (folder == nullptr) {
        const int error = errno;
        close(fd);
        return -error;
    }
    file->fh = reinterpret_cast<std::uint64_t>(folder);
    return 0;
}

// The whole listing in one call: the folders of the tests hold a handful of files.
int fs_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
               fuse_readdir_flags)
{
    DIR* const folder = reinterpret_cast<DIR*>(file->fh);
    rewinddir(folder);
    while (const dirent* entry = readdir(folder)) {
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    return 0;
}

int fs_releasedir(const char*, fuse_file_info* file)
{
    closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.flush = fs_flush;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.truncate = fs_truncate;
    ops.utimens = fs_utimens;
    ops.chmod = fs_chmod;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.rmdir = fs_rmdir;
    ops.rename = fs_rename;
    ops.symlink = fs_symlink;
    ops.readlink = fs_readlink;
    ops.access = fs_access;
    ops.statfs = fs_statfs;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.releasedir = fs_releasedir;
    return ops;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
        return 64;
    }
    int backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    // FUSE takes the mount point and its options; the backing folder is ours.
    argv[1] = argv[0];
    const fuse_operations ops = operations();
    return fuse_main(argc - 1, argv + 1, &ops, &backing);
}
