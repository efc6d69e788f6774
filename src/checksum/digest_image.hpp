// The per-image step of labelling: checksum one image and append its manifest line.
#pragma once

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

#include <ostream>
#include <string>

namespace kic {

// What every pass of one label operation shares; the operation owns the referents.
struct image_digest_context {
    const boost::filesystem::path& scatter_dir;  // images are resolved against it
    const images_checker_callbacks* callbacks;   // may be null
    unsigned char* chunk_buffer;                 // from make_read_buffer, reused by every pass
    std::ostream& manifest_out;                  // receives one line per image read
};

// Resolves `name` against the scatter directory, checksums the image and appends its
// manifest line. Returns RESULT_OK (also for a missing image when `must_exist` is clear),
// RESULT_FAILED with the "File not found:" message for a missing image when `must_exist`
// is set, or RESULT_CANCELLED without a line. Other failures throw.
int digest_image(const image_digest_context& context, const std::string& name, bool must_exist);

// The manifest line of one image: the name with &, < and " written as XML entities, and
// the checksum in lowercase hexadecimal.
std::string manifest_line(const std::string& name, std::uint32_t checksum);

}  // namespace kic
