// A C++ host: labels a device build, then verifies it, with progress and a stop flag.
#include <korvix_images_checker.hpp>

#include <atomic>
#include <iostream>

namespace ic = korvix::images_checker;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: cpp_host SCATTER_XML\n";
        return 2;
    }
    std::atomic<bool> stop{false};  // a window's Cancel button would set it
    ic::options options;
    options.on_progress = [](const ic::progress& p) {
        std::cerr << p.name << ' ' << p.percent << " % (" << p.bytes << " bytes)\n";
    };
    options.is_cancelled = [&stop] { return stop.load(); };

    // A UTF-8 path; on Windows pass a std::filesystem::path made from the wide one instead.
    const ic::outcome labelled = ic::label(argv[1], options);
    if (labelled.result != ic::result::ok) {
        std::cout << "label failed: " << labelled.message << '\n';
        return 1;
    }
    const ic::outcome verified = ic::verify(argv[1], options);
    if (verified.result == ic::result::failed) {
        std::cout << verified.message << '\n';  // Image checksum mismatch: "..."
    }
    return verified.result == ic::result::ok ? 0 : 1;
}
