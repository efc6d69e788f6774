// A C++ program built against the installed library, through the CMake package or
// pkg-config: labels and verifies one image through the C interface, then changes it and
// expects the C++ header's verify to report it with the library's message.
#include <korvix_images_checker.h>
#include <korvix_images_checker.hpp>

#include <fstream>
#include <iostream>
#include <string>

// Sets up a one-image build in the directory given as the only argument, labels it, appends to the
// image and verifies it twice, first through the C functions and then through the C++ wrapper.
// Exit code 0 means every observed value matched, 1 a mismatch and 2 a wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the library reads it.
    std::ofstream(dir + "/scatter.xml")
        << "<root><storage_type name=\"UFS\"><partition_index><file_name>b.img</file_name>"
           "</partition_index></storage_type></root>";
    std::ofstream(dir + "/b.img") << "other image bytes";

    std::string last_name;
    const images_checker_callbacks callbacks{
        &last_name, nullptr, [](void* user_data, int32_t, uint64_t, const char* name) {
            *static_cast<std::string*>(user_data) = name;
        }};
    const int labelled = korvix_images_checker_label((dir + "/scatter.xml").c_str(), &callbacks);
    std::ofstream(dir + "/b.img", std::ios::app) << "changed";
    const int verified = korvix_images_checker_verify((dir + "/scatter.xml").c_str(), &callbacks);

    namespace ic = korvix::images_checker;
    int progress_calls = 0;
    ic::options options;
    options.on_progress = [&progress_calls](const ic::progress&) { ++progress_calls; };
    const ic::outcome changed = ic::verify(dir + "/scatter.xml", options);
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    // The message is expected to carry the platform's own separator, although the call passed a
    // forward slash.
    const std::string expected = "Image checksum mismatch: \"" + dir + separator + "b.img\"";
    std::cout << "\nlabel " << labelled << ", verify after change " << verified << ", last image "
              << last_name << "; C++ verify " << static_cast<int>(changed.result) << " with \""
              << changed.message << "\", progress calls " << progress_calls << '\n';
    // Two progress calls: 0 % at the start and 100 % after the one chunk that holds all 24 bytes.
    return labelled == KORVIX_IMAGES_CHECKER_OK && verified == KORVIX_IMAGES_CHECKER_FAILED
                   && last_name == "b.img" && changed.result == ic::result::failed
                   && changed.message == expected && progress_calls == 2
               ? 0
               : 1;
}
