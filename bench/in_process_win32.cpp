// In-process benchmark on Windows: label and verify of one page-cached image through the
// DLL, against reading the same image with plain ReadFile calls into one buffer of 256 KiB
// (small enough to stay in the CPU's cache, as the library's own read buffer is), in the
// same process.
//
// Usage: kic_bench_in_process [--rounds N] [--size SIZE] DIR
//   DIR         holds the image set: image.img of SIZE bytes (suffix K, M or G for KiB,
//               MiB, GiB; default 2G) of pseudo-random bytes and scatter.xml naming it. An
//               image of that size already there is used as it is, so that builds of both
//               architectures can measure the same file.
//   --rounds N  rounds (default 7); each runs ReadFile, label and verify once, in turn.
// Prints the median time and throughput of each, and the medians of the per-round ratios
// label / ReadFile and verify / ReadFile, with the process's architecture.
#include "korvix_images_checker.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr DWORD WRITE_BYTES = 64u << 20;  // the image is written in steps of this size
constexpr DWORD READ_BYTES = 256u << 10;  // each ReadFile call of the reference

struct options {
    int rounds = 7;
    std::uint64_t size = std::uint64_t{2} << 30;
    std::string dir;
};

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

std::uint64_t parse_size(const std::string& text)
{
    std::size_t used = 0;
    const std::uint64_t number = std::stoull(text, &used);
    const std::string suffix = text.substr(used);
    const int shift = suffix.empty()  ? 0
                      : suffix == "K" ? 10
                      : suffix == "M" ? 20
                      : suffix == "G" ? 30
                                      : -1;
    if (shift < 0) {
        throw std::invalid_argument("unknown size suffix in " + text);
    }
    return number << shift;
}

options parse_options(int argc, char** argv)
{
    options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            opts.rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--size" && i + 1 < argc) {
            opts.size = parse_size(argv[++i]);
        } else if (opts.dir.empty() && arg.rfind("--", 0) != 0) {
            opts.dir = arg;
        } else {
            throw std::invalid_argument(
                "usage: kic_bench_in_process [--rounds N] [--size SIZE] DIR");
        }
    }
    if (opts.dir.empty()) {
        throw std::invalid_argument("usage: kic_bench_in_process [--rounds N] [--size SIZE] DIR");
    }
    return opts;
}

struct file_handle {
    HANDLE handle;
    explicit file_handle(HANDLE h) : handle(h) {}
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

std::uint64_t file_size(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return UINT64_MAX;
    }
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

void write_whole(HANDLE file, const void* data, DWORD bytes, const std::string& path)
{
    DWORD written = 0;
    if (!WriteFile(file, data, bytes, &written, nullptr) || written != bytes) {
        fail("cannot write " + path);
    }
}

// Pseudo-random bytes (xorshift64), so that no layer can shortcut zeros or repeats.
void write_image(const std::string& path, std::uint64_t size)
{
    file_handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) {
        fail("cannot create " + path);
    }
    std::vector<std::uint64_t> block(WRITE_BYTES / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const DWORD bytes = static_cast<DWORD>(std::min<std::uint64_t>(WRITE_BYTES, size - done));
        write_whole(file.handle, block.data(), bytes, path);
        done += bytes;
    }
}

void write_scatter(const std::string& path)
{
    static const char text[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><storage_type name=\"EMMC\">"
        "<partition_index name=\"SYS0\"><file_name>image.img</file_name></partition_index>"
        "</storage_type></root>\n";
    file_handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) {
        fail("cannot create " + path);
    }
    write_whole(file.handle, text, sizeof text - 1, path);
}

double seconds_now()
{
    static const double ticks_per_second = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticks_per_second;
}

// Reads the whole file into one buffer of READ_BYTES, call by call: the reference.
std::uint64_t read_file_through(const std::string& path, unsigned char* buffer)
{
    file_handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) {
        fail("cannot open " + path);
    }
    std::uint64_t total = 0;
    DWORD got = 0;
    while (ReadFile(file.handle, buffer, READ_BYTES, &got, nullptr) && got > 0) {
        total += got;
    }
    return total;
}

double time_operation(int(KORVIX_IMAGES_CHECKER_CALL* operation)(const char*,
                                                                 const images_checker_callbacks*),
                      const std::string& scatter, const char* name)
{
    const double start = seconds_now();
    const int result = operation(scatter.c_str(), nullptr);
    const double elapsed = seconds_now() - start;
    if (result != 0) {
        std::fflush(stdout);
        throw std::runtime_error(std::string(name) + " returned " + std::to_string(result));
    }
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_row(const char* name, const std::vector<double>& times, std::uint64_t size)
{
    const double t = median(times);
    std::printf("  %-9s %8.3f s  %7.2f GiB/s\n", name, t,
                static_cast<double>(size) / t / (1u << 30));
}

int run(const options& opts)
{
    const std::string image = opts.dir + "\\image.img";
    const std::string scatter = opts.dir + "\\scatter.xml";
    CreateDirectoryA(opts.dir.c_str(), nullptr);
    if (file_size(image) != opts.size) {
        std::printf("writing %s (%llu bytes)\n", image.c_str(),
                    static_cast<unsigned long long>(opts.size));
        write_image(image, opts.size);
    }
    write_scatter(scatter);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[READ_BYTES]);
    // One read first, so that the page cache holds the image for every round.
    if (read_file_through(image, buffer.get()) != opts.size) {
        throw std::runtime_error("short read of " + image);
    }
    std::vector<double> read_s, label_s, verify_s, label_ratio, verify_ratio;
    for (int round = 0; round < opts.rounds; ++round) {
        const double start = seconds_now();
        read_file_through(image, buffer.get());
        read_s.push_back(seconds_now() - start);
        label_s.push_back(time_operation(korvix_images_checker_label, scatter, "label"));
        verify_s.push_back(time_operation(korvix_images_checker_verify, scatter, "verify"));
        label_ratio.push_back(label_s.back() / read_s.back());
        verify_ratio.push_back(verify_s.back() / read_s.back());
    }
    std::printf("%s process, image of %llu bytes, %d rounds (medians):\n",
                sizeof(void*) == 8 ? "64-bit (x64)" : "32-bit (x86)",
                static_cast<unsigned long long>(opts.size), opts.rounds);
    print_row("ReadFile", read_s, opts.size);
    print_row("label", label_s, opts.size);
    print_row("verify", verify_s, opts.size);
    std::printf("  ratio to ReadFile: label %.2fx, verify %.2fx\n", median(label_ratio),
                median(verify_ratio));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kic_bench_in_process: %s\n", e.what());
        return 1;
    }
}
