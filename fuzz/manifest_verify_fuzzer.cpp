// Fuzz target: the input is a manifest, verified against a small image set beside it.
#include "fuzz_workspace.hpp"

#include <korvix_images_checker.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check_verify_outcome(int result, const std::string& output, const kic::fuzz::call_observer& observer)
{
    using kic::fuzz::fail;
    switch (result) {
    case KORVIX_IMAGES_CHECKER_OK:
        if (!output.empty()) {
            fail("a successful verify wrote a message", result, output);
        }
        break;
    case KORVIX_IMAGES_CHECKER_FAILED:
        if (output.empty()) {
            fail("a failed verify wrote no message", result, output);
        }
        break;
    case KORVIX_IMAGES_CHECKER_CANCELLED:
        if (!observer.cancelled || !output.empty()) {
            fail("a cancelled verify without a stop request, or with a message", result, output);
        }
        break;
    default:
        // The scatter description and the manifest both exist, so -2 is wrong here too.
        fail("a verify result other than 0, -1, -3", result, output);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kic::fuzz::workspace& space = kic::fuzz::shared_workspace();
    kic::fuzz::write_file(space.manifest_path, data, size);

    kic::fuzz::call_observer observer;
    kic::fuzz::start_observing(observer, size % 5);
    const int result = kic::fuzz::call_on_small_stack(korvix_images_checker_verify, space.scatter_path,
                                                      &observer.record);
    const std::string output = kic::fuzz::take_output();
    check_verify_outcome(result, output, observer);

    const std::string manifest = kic::fuzz::read_file(space.manifest_path);
    if (manifest.size() != size || manifest.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) {
        kic::fuzz::fail("verify changed the manifest", result, output);
    }
    return 0;
}
