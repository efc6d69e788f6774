// End-to-end benchmark: label and verify of generated image sets against cat, xxhsum -H3 and
// cksum over the same page-cached files, plus the peak resident memory of each operation.
//
// Usage: kic_bench_end_to_end [--rounds N] [--dir DIR] [--keep] [COUNTxSIZE ...]
//   COUNTxSIZE  an image set: COUNT images of SIZE bytes each (suffix K, M or G for KiB,
//               MiB, GiB); default 1x2G 10000x4K.
//   --rounds N  rounds per set (default 7); each round runs every command once, in turn.
//   --dir DIR   where the image sets are built (default $TMPDIR or /tmp).
//   --keep      leave the image sets on disk.
// Each command runs as its own process; wall time is taken around it, user and system
// time come from wait4(). Label and verify run in a child of this program that calls the
// library's entry points with a callback record, as a host does. Peak memory is the
// child's own VmHWM, so what this process held when it forked does not count.
#include "korvix_images_checker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* SCATTER_NAME = "scatter.xml";

struct image_set {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::string label;  // as given on the command line
};

struct options {
    int rounds = 7;
    std::string dir;
    bool keep = false;
    std::vector<image_set> sets;
};

struct run_times {
    double wall_s = 0;
    double user_s = 0;
    double sys_s = 0;
};

struct command {
    std::string name;
    std::vector<std::string> argv;
    bool quiet = false;  // standard error to /dev/null too (xxhsum draws progress there)
};

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void fail_errno(const std::string& what)
{
    fail(what + ": " + std::strerror(errno));
}

std::uint64_t parse_size(const std::string& text)
{
    std::size_t used = 0;
    const std::uint64_t number = std::stoull(text, &used);
    const std::string suffix = text.substr(used);
    if (suffix.empty()) {
        return number;
    }
    if (suffix == "K" || suffix == "k") {
        return number << 10;
    }
    if (suffix == "M" || suffix == "m") {
        return number << 20;
    }
    if (suffix == "G" || suffix == "g") {
        return number << 30;
    }
    throw std::invalid_argument("unknown size suffix in " + text);
}

image_set parse_set(const std::string& text)
{
    const auto x = text.find('x');
    if (x == std::string::npos || x == 0) {
        throw std::invalid_argument("an image set is COUNTxSIZE, not " + text);
    }
    image_set set;
    try {
        set.count = std::stoull(text.substr(0, x));
        set.size = parse_size(text.substr(x + 1));
    } catch (const std::logic_error&) {
        throw std::invalid_argument("an image set is COUNTxSIZE (SIZE with K, M or G), not "
                                    + text);
    }
    set.label = text;
    return set;
}

options parse_options(int argc, char** argv)
{
    options opts;
    const char* tmp = std::getenv("TMPDIR");
    opts.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            opts.rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            opts.dir = argv[++i];
        } else if (arg == "--keep") {
            opts.keep = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            opts.sets.push_back(parse_set(arg));
        }
    }
    if (opts.sets.empty()) {
        opts.sets = {parse_set("1x2G"), parse_set("10000x4K")};
    }
    return opts;
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double now_s()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs argv in dir with standard output (and, when quiet, standard error) on /dev/null
// and returns its times; a command that fails ends the benchmark, since its figures would
// mean nothing.
run_times run_command(const std::vector<std::string>& argv, const std::string& dir,
                      bool quiet = false)
{
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const double start = now_s();
    const pid_t pid = fork();
    if (pid < 0) {
        fail_errno("fork");
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0
            || (quiet && dup2(null_fd, STDERR_FILENO) < 0) || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        fail_errno("wait4");
    }
    const double wall = now_s() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string shown;
        for (std::size_t i = 0; i < argv.size() && i < 4; ++i) {
            shown += (i == 0 ? "" : " ") + argv[i];
        }
        fail(shown + (argv.size() > 4 ? " ..." : "") + " failed with "
             + (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))));
    }
    return {wall, seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

std::string image_name(std::uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "image_%05llu.img", static_cast<unsigned long long>(index));
    return name;
}

// Bytes that vary from image to image and from MiB to MiB, with every byte value
// (negative tail bytes included) occurring.
void fill_pattern(std::vector<unsigned char>& block, std::uint64_t seed)
{
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t k = 0; k < block.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + k, &x, std::min<std::size_t>(8, block.size() - k));
    }
}

void write_image(const std::string& path, std::uint64_t size, std::uint64_t index)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> block(std::min<std::uint64_t>(size, 1 << 20) + 8);
    std::uint64_t written = 0;
    for (std::uint64_t piece = 0; written < size; ++piece) {
        fill_pattern(block, index * 1000003 + piece);
        const auto length = std::min<std::uint64_t>(block.size() - 8, size - written);
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(length));
        written += length;
    }
    if (!out.flush()) {
        fail("cannot write " + path);
    }
}

void write_scatter(const std::string& path, const std::vector<std::string>& names)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
        << "  <storage_type name=\"EMMC\">\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "    <partition_index name=\"SYS" << i << "\"><file_name>" << names[i]
            << "</file_name></partition_index>\n";
    }
    out << "  </storage_type>\n</root>\n";
    if (!out.flush()) {
        fail("cannot write " + path);
    }
}

std::vector<std::string> build_image_set(const std::string& dir, const image_set& set)
{
    if (mkdir(dir.c_str(), 0755) != 0) {
        fail_errno("cannot create " + dir);
    }
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < set.count; ++i) {
        names.push_back(image_name(i));
        write_image(dir + "/" + names.back(), set.size, i);
    }
    write_scatter(dir + "/" + SCATTER_NAME, names);
    return names;
}

// Reads every image once so the page cache holds it, then returns the share of its
// pages that mincore() reports resident.
double warm_page_cache(const std::string& dir, const std::vector<std::string>& names)
{
    std::vector<char> block(1 << 20);
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    for (const auto& name : names) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            fail_errno("cannot open " + path);
        }
        while (read(fd, block.data(), block.size()) > 0) {
        }
        struct stat st {};
        fstat(fd, &st);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size != 0) {
            void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                fail_errno("mmap " + path);
            }
            std::vector<unsigned char> in_core((size + page - 1) / page);
            mincore(map, size, in_core.data());
            pages += in_core.size();
            resident += static_cast<std::uint64_t>(std::count_if(
                in_core.begin(), in_core.end(), [](unsigned char c) { return (c & 1) != 0; }));
            munmap(map, size);
        }
        close(fd);
    }
    return pages == 0 ? 1.0 : static_cast<double>(resident) / static_cast<double>(pages);
}

bool on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

std::string self_path()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        fail_errno("readlink /proc/self/exe");
    }
    return std::string(path, static_cast<std::size_t>(length));
}

// This program run as the child that calls the library for `op`: under the build's
// emulator (qemu-user for a cross build), which the kernel does not start by itself.
std::vector<std::string> child_run(const std::string& op)
{
    const std::string emulator = KIC_BENCH_EMULATOR;
    std::vector<std::string> argv;
    if (!emulator.empty()) {
        argv.push_back(emulator);
    }
    argv.insert(argv.end(), {self_path(), "--run", op, SCATTER_NAME});
    return argv;
}

std::vector<command> commands_for(const std::vector<std::string>& names)
{
    std::vector<command> commands = {
        {"label", child_run("label")},
        {"verify", child_run("verify")},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"cat", {"cat"}}, {"xxhsum -H3", {"xxhsum", "-H3"}}, {"cksum", {"cksum"}}};
    for (const auto& [name, prefix] : tools) {
        if (!on_path(prefix[0])) {
            std::cout << name << ": not found on PATH, left out\n";
            continue;
        }
        command c{name, prefix, true};
        c.argv.insert(c.argv.end(), names.begin(), names.end());
        commands.push_back(c);
    }
    return commands;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Peak resident set of one child run, as the child itself reports it.
double peak_rss_mib(const std::string& op, const std::string& dir)
{
    const std::string report = dir + "/peak_rss.txt";
    std::vector<std::string> argv = child_run(op);
    argv.insert(argv.end(), {"--peak-file", report});
    run_command(argv, dir);
    std::ifstream in(report);
    double kib = 0;
    in >> kib;
    std::remove(report.c_str());
    return kib / 1024;
}

// Every command once per round, each round starting at another command so none always
// runs first; returns the times per command and round.
std::vector<std::vector<run_times>> run_rounds(const std::vector<command>& commands,
                                               const std::string& dir, int rounds)
{
    std::vector<std::vector<run_times>> runs(commands.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t step = 0; step < commands.size(); ++step) {
            const std::size_t c = (step + static_cast<std::size_t>(round)) % commands.size();
            runs[c].push_back(run_command(commands[c].argv, dir, commands[c].quiet));
        }
    }
    return runs;
}

void print_medians(const std::vector<command>& commands,
                   const std::vector<std::vector<run_times>>& runs)
{
    std::size_t cat = 0;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        if (commands[c].name == "cat") {
            cat = c;
        }
    }
    std::printf("  medians of %zu rounds, commands alternating within each round:\n",
                runs[0].size());
    std::printf("  %-12s %10s %10s %10s %10s\n", "command", "wall s", "user s", "sys s",
                "wall/cat");
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double> wall, user, sys, ratio;
        for (std::size_t round = 0; round < runs[c].size(); ++round) {
            wall.push_back(runs[c][round].wall_s);
            user.push_back(runs[c][round].user_s);
            sys.push_back(runs[c][round].sys_s);
            ratio.push_back(runs[c][round].wall_s / runs[cat][round].wall_s);
        }
        std::printf("  %-12s %10.4f %10.4f %10.4f %10.3f\n", commands[c].name.c_str(), median(wall),
                    median(user), median(sys), median(ratio));
    }
}

void bench_set(const options& opts, const image_set& set, const std::string& root)
{
    const std::string dir = root + "/" + set.label;
    std::cout << "\nimage set " << set.label << ": " << set.count << " images of " << set.size
              << " bytes, " << set.count * set.size << " bytes in all, in " << dir << std::endl;
    const auto names = build_image_set(dir, set);
    const auto commands = commands_for(names);
    run_command(commands[0].argv, dir);  // a manifest for the verify runs
    std::printf("  page cache: %.1f%% of the image pages resident after warming\n",
                100 * warm_page_cache(dir, names));
    const auto runs = run_rounds(commands, dir, opts.rounds);
    std::printf("  page cache: %.1f%% resident after the rounds\n",
                100 * warm_page_cache(dir, names));
    print_medians(commands, runs);

    const double idle = peak_rss_mib("idle", dir);
    const double label = peak_rss_mib("label", dir);
    const double verify = peak_rss_mib("verify", dir);
    std::printf(
        "  peak resident memory (VmHWM): library loaded, idle %.1f MiB; label %.1f MiB (%+.1f MiB);"
        " verify %.1f MiB (%+.1f MiB)\n",
        idle, label, label - idle, verify, verify - idle);
    if (!opts.keep) {
        std::filesystem::remove_all(dir);
    }
}

bool never_cancel(void*)
{
    return false;
}

void ignore_progress(void*, std::int32_t, std::uint64_t, const char*) {}

void write_peak_rss(const std::string& report)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::ofstream(report) << std::stoull(line.substr(6)) << "\n";
        }
    }
}

// Child mode: one operation with a host-like callback record; exit status 0 on success.
int run_operation(int argc, char** argv)
{
    const std::string op = argc > 2 ? argv[2] : "";
    const char* scatter = argc > 3 ? argv[3] : "";
    const images_checker_callbacks callbacks{nullptr, &never_cancel, &ignore_progress};
    int result = 0;
    if (op == "label") {
        result = korvix_images_checker_label(scatter, &callbacks);
    } else if (op == "verify") {
        result = korvix_images_checker_verify(scatter, &callbacks);
    } else if (op == "idle") {
        // Loaded and called once, on a path that does not exist: the baseline process.
        korvix_images_checker_verify("", &callbacks);
    } else {
        std::cerr << "unknown operation " << op << "\n";
        return 2;
    }
    if (argc > 5 && std::string(argv[4]) == "--peak-file") {
        write_peak_rss(argv[5]);
    }
    if (result != 0) {
        std::cerr << op << " returned " << result << "\n";
    }
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--run") {
        return run_operation(argc, argv);
    }
    try {
        const options opts = parse_options(argc, argv);
        std::string root = opts.dir + "/kic-bench-XXXXXX";
        if (mkdtemp(root.data()) == nullptr) {
            fail_errno("cannot create a directory under " + opts.dir);
        }
        std::cout << "end-to-end benchmark in " << root << ", " << opts.rounds
                  << " rounds per image set, " << cpu_model() << ", "
                  << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs\n";
        try {
            for (const auto& set : opts.sets) {
                bench_set(opts, set, root);
            }
        } catch (...) {
            if (!opts.keep) {
                std::filesystem::remove_all(root);  // no 2 GiB image left behind
            }
            throw;
        }
        if (!opts.keep) {
            std::filesystem::remove_all(root);
        }
    } catch (const std::exception& e) {
        std::cerr << "kic_bench_end_to_end: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
