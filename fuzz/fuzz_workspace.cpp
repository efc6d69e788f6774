// Scratch directory shared by the fuzz targets: a small image set, the input file, and checks of
// each call's outcome.
#include "fuzz_workspace.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test is nested because a preprocessor without that
// macro could not parse the call in the same condition.
#    define KIC_FUZZ_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define KIC_FUZZ_ASAN 1
#endif

namespace kic::fuzz {

namespace {

// The library promises to survive any input on a 256 KiB thread stack. AddressSanitizer
// pads every frame with red zones, so an instrumented build gets four times as much.
#if defined(KIC_FUZZ_ASAN)
constexpr std::size_t CALL_STACK_BYTES = 1024 * 1024;
#else
constexpr std::size_t CALL_STACK_BYTES = 256 * 1024;
#endif

// The file lies inside the workspace, so a fuzzed input can name it as an image; is_volatile_image
// detects that.
constexpr const char* CAPTURE_NAME = "stdout.capture";

struct image_file {
    const char* name;
    std::string bytes;
};

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on. As 7 is odd, the sequence passes through all
// 256 values before it repeats.
std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    return bytes;
}

// Names the seed corpus uses; sizes chosen so that word and tail bytes both count.
std::vector<image_file> image_set()
{
    return {
        {"boot.img", "KX boot image\n"},
        {"boot-verified.img", "signed"},
        {"system.img", pattern_bytes(4099)},
        {"empty.img", ""},
        {"a&b.img", "abc"},
        {"sub/vendor.img", std::string(64, '\xff')},
        {"README", "no extension"},
        {"image.sparse_img", "extension too long for a companion"},
        {"q\"uote.img", "quoted"},
        {"lt<gt>.img", "angled"},
    };
}

// Standard output is redirected last. From then on anything printed there counts as library
// output, so the harness reports its own errors on stderr.
void make_workspace(workspace& space)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kic-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real directory name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    space.dir = pattern;
    space.scatter_path = space.dir + "/scatter.xml";
    space.manifest_path = space.dir + "/scatter_checksum.xml";
    // Needed before the loop below: write_file opens sub/vendor.img but creates no directories.
    std::filesystem::create_directories(space.dir + "/sub");
    // A directory with an image's name lets an input refer to something that exists but is not a
    // regular file.
    std::filesystem::create_directories(space.dir + "/dir.img");
    for (const image_file& image : image_set()) {
        write_file(space.dir + "/" + image.name,
                   reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size());
    }
    write_file(space.scatter_path, nullptr, 0);

    // The library writes its messages to std::cout; they go to a file that each check reads.
    const std::string capture_path = space.dir + "/" + CAPTURE_NAME;
    // Opened for reading too, because take_output reads the text back through descriptor 1. dup2
    // gives that descriptor its own reference, which outlives the close of fd.
    const int fd = open(capture_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        std::perror("capture of standard output");
        std::abort();
    }
    close(fd);
}

workspace& the_workspace()
{
    static workspace space;
    return space;
}

// Runs at exit, where the error_code overload keeps a failed removal from throwing a filesystem
// error.
void remove_workspace()
{
    std::error_code ignored;
    std::filesystem::remove_all(the_workspace().dir, ignored);
}

// Device and inode identify a file whatever path led to it, so a link or a name such as
// "sub/../scatter_checksum.xml" is recognised too.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The image path as the library joins it: a name that begins with a separator is still
// appended below the directory.
std::string joined_image_path(const std::string& dir, const std::string& name)
{
    return name.empty() || name.front() == '/' ? dir + name : dir + "/" + name;
}

// True for an image that is really the manifest or the output capture, whose bytes can change
// while a run goes on. A name that cannot be examined counts as not volatile.
bool is_volatile_image(const std::string& name)
{
    const workspace& space = shared_workspace();
    struct stat image {
    }, manifest{}, capture{};
    if (stat(joined_image_path(space.dir, name).c_str(), &image) != 0) {
        return false;
    }
    const bool is_manifest =
        stat(space.manifest_path.c_str(), &manifest) == 0 && same_file(image, manifest);
    const std::string capture_path = space.dir + "/" + CAPTURE_NAME;
    const bool is_capture = stat(capture_path.c_str(), &capture) == 0 && same_file(image, capture);
    return is_manifest || is_capture;
}

// Queries are counted from 1, and a cancel_at of 0 never stops the call. With cancel_at 3, queries
// 1 and 2 return false; the third sets cancelled, which check_outcome later requires for a
// cancelled result.
bool observe_cancel(void* user_data)
{
    auto& observer = *static_cast<call_observer*>(user_data);
    if (!observer.image_open) {
        fail("cancellation query before the image's first progress report", 0, "");
    }
    ++observer.cancel_queries;
    if (observer.cancel_at != 0 && observer.cancel_queries == observer.cancel_at) {
        observer.cancelled = true;
        return true;
    }
    return false;
}

// Checks the order of reports as they arrive: a report of 0 percent and 0 bytes starts an image,
// and later ones must carry the same name and a growing byte count.
void observe_progress(void* user_data, std::int32_t percent, std::uint64_t bytes_processed,
                      const char* name)
{
    auto& observer = *static_cast<call_observer*>(user_data);
    if (name == nullptr || percent < 0 || percent > 100) {
        fail("progress report with a null name or a percent outside 0..100", percent, "");
    }
    if (bytes_processed == 0 && percent == 0) {
        // The first report of an image; an empty image gets no other.
        observer.image_open = true;
        observer.image_name = name;
        observer.image_bytes = 0;
        ++observer.image_starts;
        observer.image_names.push_back(observer.image_name);
        if (is_volatile_image(observer.image_name)) {
            observer.read_volatile_file = true;
        }
        return;
    }
    if (!observer.image_open || observer.image_name != name) {
        fail("progress report for an image that was not started", percent, name);
    }
    // Strictly greater: after 4096 bytes, a second report of 4096 fails. As a start sets the count
    // to 0, a report of 0 bytes with a nonzero percent fails as well.
    if (bytes_processed <= observer.image_bytes) {
        fail("progress report that does not move forward", percent, name);
    }
    observer.image_bytes = bytes_processed;
}

// Carries the arguments and the result through the single pointer that a thread function takes.
// The pointers are borrowed; call_on_small_stack joins the thread before they can go out of scope.
struct small_stack_call {
    int (*call)(const char*, const images_checker_callbacks*);
    const std::string* path;
    const images_checker_callbacks* callbacks;
    int result;
};

void* run_small_stack_call(void* argument)
{
    auto& job = *static_cast<small_stack_call*>(argument);
    job.result = job.call(job.path->c_str(), job.callbacks);
    return nullptr;
}

}  // namespace

const workspace& shared_workspace()
{
    workspace& space = the_workspace();
    // An empty dir means not created yet, so the setup and the redirect happen once per process.
    if (space.dir.empty()) {
        make_workspace(space);
        // Registered after the static workspace was constructed, so at exit the handler runs
        // before that object is destroyed and can still read dir.
        std::atexit(remove_workspace);
    }
    return space;
}

// Replaces any earlier content. A null data pointer is fine with size 0, as make_workspace uses it
// for the empty scatter file.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushing first brings buffered write errors to light; a failed open is caught here too,
    // since the stream stays in its failed state.
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void remove_file(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Returns what was written since the last call and empties the capture. Both the C++ and the C
// buffers are flushed first, or late text would be missing here and turn up in the next call's
// output.
std::string take_output()
{
    std::cout.flush();
    std::fflush(stdout);
    std::string output;
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0 && info.st_size > 0) {
        output.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = pread(STDOUT_FILENO, output.data(), output.size(), 0);
        output.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    // Truncating does not move the write position. Without the seek, after a 40-byte message the
    // next one would start at offset 40, behind 40 zero bytes.
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        std::perror("reset of the output capture");
        std::abort();
    }
    return output;
}

// Gives the resolved path of a non-empty regular file inside the workspace, else an empty string.
// canonical follows links and "..", so a name that leads outside is seen as such.
std::string workspace_file_of(const std::string& name)
{
    const workspace& space = shared_workspace();
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::canonical(joined_image_path(space.dir, name), error);
    if (error || !std::filesystem::is_regular_file(file, error)
        || std::filesystem::file_size(file, error) == 0) {
        return "";
    }
    const std::string text = file.string();
    // The slash is part of the comparison, so a sibling directory whose name merely begins with
    // the workspace's name does not match.
    return text.compare(0, space.dir.size() + 1, space.dir + "/") == 0 ? text : "";
}

// The record holds the observer's address, so the observer must stay in place until the call has
// ended. The reset comes first because it would wipe the record.
void start_observing(call_observer& observer, std::uint64_t cancel_at)
{
    observer = call_observer{};
    observer.record = {&observer, observe_cancel, observe_progress};
    observer.cancel_at = cancel_at;
}

int call_on_small_stack(int (*call)(const char*, const images_checker_callbacks*),
                        const std::string& path, const images_checker_callbacks* callbacks)
{
    // The result starts at 1, which is none of the library's codes, so check_outcome would reject
    // it if it were left unset.
    small_stack_call job{call, &path, callbacks, 1};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0
        || pthread_attr_setstacksize(&attributes, CALL_STACK_BYTES) != 0
        || pthread_create(&thread, &attributes, run_small_stack_call, &job) != 0
        || pthread_join(thread, nullptr) != 0) {
        std::fprintf(stderr, "cannot run the call on its own thread\n");
        std::abort();
    }
    pthread_attr_destroy(&attributes);
    return job.result;
}

// Holds the result against the captured output: only a failure may write a message, and it must
// write one. not_found_allowed is for callers whose inputs may be absent.
void check_outcome(const char* operation, int result, const std::string& output,
                   const call_observer& observer, bool not_found_allowed)
{
    const std::string op = operation;
    switch (result) {
    case KORVIX_IMAGES_CHECKER_OK:
        if (!output.empty()) {
            fail(("a successful " + op + " wrote a message").c_str(), result, output);
        }
        return;
    case KORVIX_IMAGES_CHECKER_NOT_FOUND:
        if (!not_found_allowed || !output.empty()) {
            fail(("a " + op + " found nothing where its inputs exist, or wrote a message").c_str(),
                 result, output);
        }
        return;
    case KORVIX_IMAGES_CHECKER_FAILED:
        if (output.empty()) {
            fail(("a failed " + op + " wrote no message").c_str(), result, output);
        }
        return;
    case KORVIX_IMAGES_CHECKER_CANCELLED:
        if (!observer.cancelled || !output.empty()) {
            fail(("a cancelled " + op + " without a stop request, or with a message").c_str(),
                 result, output);
        }
        return;
    default: fail(("a " + op + " result outside 0, -1, -2, -3").c_str(), result, output);
    }
}

// Aborting makes the fuzzer keep the current input as a crash. The text goes to stderr because
// standard output is the capture file, and %s shows the output only up to its first null byte.
void fail(const char* what, int result, const std::string& output)
{
    std::fprintf(stderr, "\n*** %s (result %d, output \"%s\")\n", what, result, output.c_str());
    std::abort();
}

}  // namespace kic::fuzz
