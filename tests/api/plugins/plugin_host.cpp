// A host that loads two plugins using the C++ header, each with dlopen(RTLD_LOCAL), and
// runs a verify in each on its own thread, the second one started while the first is inside
// its call: the two must run one after the other, each taking its own message, and
// descriptor 1 must be the host's again afterwards.
// Arguments: PLUGIN_A PLUGIN_B BUILD_A BUILD_B (two fresh copies of the example build,
// which the host labels and then changes).
#include <korvix_images_checker.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

typedef void (*first_report_fn)(void* argument);
typedef int (*plugin_verify_fn)(const char* path, first_report_fn first_report, void* argument,
                                char* message, std::size_t message_size);

// Long enough for the second call to start and reach its first report, had it not to wait
// for the first call; a correct host only waits this long once.
constexpr std::chrono::seconds OVERLAP_WINDOW{2};

struct rendezvous {
    std::mutex lock;
    std::condition_variable changed;
    bool first_inside = false;
    bool second_inside = false;
    bool first_done = false;
    bool second_started_during_first = false;

    void set(bool rendezvous::*flag)
    {
        std::lock_guard<std::mutex> guard(lock);
        this->*flag = true;
        changed.notify_all();
    }
    // Waits until `flag` is set or the window has passed; true when it was set.
    bool wait_for(bool rendezvous::*flag, std::chrono::seconds window)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, window, [&] { return this->*flag; });
    }
};

void first_call_reported(void* argument)
{
    rendezvous& r = *static_cast<rendezvous*>(argument);
    r.set(&rendezvous::first_inside);
    if (r.wait_for(&rendezvous::second_inside, OVERLAP_WINDOW)) {
        r.second_started_during_first = true;
    }
}

void second_call_reported(void* argument)
{
    rendezvous& r = *static_cast<rendezvous*>(argument);
    r.set(&rendezvous::second_inside);
    r.wait_for(&rendezvous::first_done, OVERLAP_WINDOW);
}

plugin_verify_fn load_plugin(const char* path)
{
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    return reinterpret_cast<plugin_verify_fn>(dlsym(plugin, "plugin_verify"));
}

std::string stdout_identity()
{
    struct stat status;
    if (fstat(1, &status) != 0) {
        return "closed";
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string mismatch(const std::string& build)
{
    return "Image checksum mismatch: \"" + build + "/boot.img\"";
}

int check(bool passed, const std::string& what)
{
    std::fprintf(stderr, "%s %s\n", passed ? "[ok]    " : "[FAILED]", what.c_str());
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: plugin_host PLUGIN_A PLUGIN_B BUILD_A BUILD_B\n", stderr);
        return 2;
    }
    const plugin_verify_fn verify_a = load_plugin(argv[1]);
    const plugin_verify_fn verify_b = load_plugin(argv[2]);
    if (verify_a == nullptr || verify_b == nullptr) {
        return 1;
    }
    const std::string build_a = argv[3];
    const std::string build_b = argv[4];
    const std::string scatter_a = build_a + "/scatter.xml";
    const std::string scatter_b = build_b + "/scatter.xml";
    for (const std::string& build : {build_a, build_b}) {
        std::FILE* image = nullptr;
        if (korvix_images_checker_label((build + "/scatter.xml").c_str(), nullptr) != 0
            || (image = std::fopen((build + "/boot.img").c_str(), "ab")) == nullptr
            || std::fputs("changed", image) < 0 || std::fclose(image) != 0) {
            std::fprintf(stderr, "cannot prepare %s\n", build.c_str());
            return 1;
        }
    }
    const std::string before = stdout_identity();

    rendezvous r;
    char message_a[4096];
    char message_b[4096];
    int result_a = 0;
    int result_b = 0;
    std::thread first([&] {
        result_a =
            verify_a(scatter_a.c_str(), first_call_reported, &r, message_a, sizeof message_a);
        r.set(&rendezvous::first_done);
    });
    std::thread second([&] {
        r.wait_for(&rendezvous::first_inside, std::chrono::seconds(3600));
        result_b =
            verify_b(scatter_b.c_str(), second_call_reported, &r, message_b, sizeof message_b);
    });
    first.join();
    second.join();

    int failures = 0;
    failures += check(!r.second_started_during_first,
                      "the second plugin's call waited for the first one's");
    failures += check(result_a == KORVIX_IMAGES_CHECKER_FAILED && message_a == mismatch(build_a),
                      "first plugin: " + std::to_string(result_a) + " \"" + message_a + "\"");
    failures += check(result_b == KORVIX_IMAGES_CHECKER_FAILED && message_b == mismatch(build_b),
                      "second plugin: " + std::to_string(result_b) + " \"" + message_b + "\"");
    failures += check(stdout_identity() == before, "descriptor 1 is the host's again");
    return failures == 0 ? 0 : 1;
}
