// Fuzz target: the input is a scatter description, labelled beside a small image set and then
// verified.
#include "fuzz_workspace.hpp"

#include <korvix_images_checker.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const char* MANIFEST_HEADER_START =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scatter>\n";
constexpr const char* MANIFEST_FOOTER = "\t</images>\n</scatter>";

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size()
           && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Any one changed byte changes the ADD checksum, so verify must report the first listed
// image once a byte of it is flipped; the image is restored afterwards.
void check_changed_image_is_caught(const kic::fuzz::workspace& space,
                                   const kic::fuzz::call_observer& observer)
{
    for (const std::string& name : observer.image_names) {
        const std::string file = kic::fuzz::workspace_file_of(name);
        if (file.empty()) {
            continue;
        }
        const std::string original = kic::fuzz::read_file(file);
        std::string changed = original;
        changed[0] = static_cast<char>(changed[0] ^ 0x01);
        kic::fuzz::write_file(file, reinterpret_cast<const std::uint8_t*>(changed.data()),
                              changed.size());
        const int verified = kic::fuzz::call_on_small_stack(korvix_images_checker_verify,
                                                            space.scatter_path, nullptr);
        const std::string output = kic::fuzz::take_output();
        kic::fuzz::write_file(file, reinterpret_cast<const std::uint8_t*>(original.data()),
                              original.size());
        if (verified != KORVIX_IMAGES_CHECKER_FAILED
            || output.rfind("Image checksum mismatch: ", 0) != 0) {
            kic::fuzz::fail("verify missed an image changed after labelling", verified, output);
        }
        return;
    }
}

// A manifest that a successful label wrote is complete, and its images verify unchanged.
void check_labelled_manifest(const kic::fuzz::workspace& space,
                             const kic::fuzz::call_observer& observer)
{
    using kic::fuzz::fail;
    const std::string manifest = kic::fuzz::read_file(space.manifest_path);
    if (!starts_with(manifest, MANIFEST_HEADER_START) || !ends_with(manifest, MANIFEST_FOOTER)) {
        fail("a successful label left a manifest without header or footer", 0, manifest);
    }
    if (observer.read_volatile_file) {
        return;  // an image was the manifest itself or the output capture
    }
    kic::fuzz::call_observer verify_observer;
    kic::fuzz::start_observing(verify_observer, 0);
    const int verified = kic::fuzz::call_on_small_stack(
        korvix_images_checker_verify, space.scatter_path, &verify_observer.record);
    const std::string output = kic::fuzz::take_output();
    if (verified != KORVIX_IMAGES_CHECKER_OK || !output.empty()) {
        fail("the manifest of a successful label does not verify", verified, output);
    }
    // A companion image whose pass was cancelled has no line to verify.
    const std::uint64_t listed_images = observer.image_starts - (observer.cancelled ? 1 : 0);
    if (verify_observer.image_starts != listed_images) {
        fail("verify read another number of images than label listed", verified, manifest);
    }
    check_changed_image_is_caught(space, observer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kic::fuzz::workspace& space = kic::fuzz::shared_workspace();
    kic::fuzz::write_file(space.scatter_path, data, size);
    kic::fuzz::remove_file(space.manifest_path);

    // The input's length picks the chunk at which to cancel, so the corpus stays plain XML.
    kic::fuzz::call_observer observer;
    kic::fuzz::start_observing(observer, size % 5);
    const int result = kic::fuzz::call_on_small_stack(korvix_images_checker_label,
                                                      space.scatter_path, &observer.record);
    const std::string output = kic::fuzz::take_output();
    kic::fuzz::check_outcome("label", result, output, observer, true);
    if (result == KORVIX_IMAGES_CHECKER_OK) {
        check_labelled_manifest(space, observer);
    }
    return 0;
}
