// Reading one image chunk by chunk with progress, cancellation and its ADD checksum.
#pragma once

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace kic {

struct image_sum {
    int result;             // RESULT_OK or RESULT_CANCELLED
    std::uint32_t checksum; // valid when result is RESULT_OK
};

// Checksums the present image at `path`: progress 0 % first, then for every chunk of at
// most CHUNK_SIZE bytes a cancellation query, one read into `chunk_buffer` (CHUNK_SIZE
// bytes) and a progress report. `name` is the image name as listed, handed to the
// progress callback. Throws when the image is not a regular file, cannot be opened or
// delivers fewer bytes than its size, so no checksum covers bytes that were not read.
image_sum checksum_image(const boost::filesystem::path& path, const std::string& name,
                         const images_checker_callbacks* callbacks, unsigned char* chunk_buffer);

// Writes "File not found:" and the image path to standard output; returns RESULT_FAILED.
int report_missing_image(const boost::filesystem::path& path);

}  // namespace kic
