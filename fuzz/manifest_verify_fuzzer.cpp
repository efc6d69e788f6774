// Fuzz target: the input is a manifest, verified against a small image set beside it.
#include "fuzz_workspace.hpp"

#include <korvix_images_checker.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kic::fuzz::workspace& space = kic::fuzz::shared_workspace();
    kic::fuzz::write_file(space.manifest_path, data, size);

    kic::fuzz::call_observer observer;
    kic::fuzz::start_observing(observer, size % 5);
    const int result = kic::fuzz::call_on_small_stack(korvix_images_checker_verify,
                                                      space.scatter_path, &observer.record);
    const std::string output = kic::fuzz::take_output();
    // The scatter description and the manifest both exist, so -2 is wrong here.
    kic::fuzz::check_outcome("verify", result, output, observer, false);

    const std::string manifest = kic::fuzz::read_file(space.manifest_path);
    if (manifest.size() != size
        || manifest.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) {
        kic::fuzz::fail("verify changed the manifest", result, output);
    }
    return 0;
}
