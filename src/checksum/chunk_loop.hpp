// Reading one image chunk by chunk with progress, cancellation and its ADD checksum.
#pragma once

#include "common/byte_buffer.hpp"
#include "common/texts.hpp"

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kic {

// Each chunk is read as several reads of this many bytes into one small buffer and each
// piece summed right after its read, while it is still in the CPU's L2 cache: that is
// about twice as fast as reading a whole chunk at once, and keeps the buffer at a few
// hundred KiB instead of 64 MiB. A multiple of 4 that divides CHUNK_SIZE, so every piece
// but an image's last one is whole words and the pieces' sums add up to the chunk's.
constexpr std::size_t READ_BUFFER_BYTES = std::size_t{256} * 1024;
// The kernel copies from the page cache several times slower into an address that is
// not on a 32-byte boundary; a cache line is safe on every CPU.
constexpr std::size_t READ_BUFFER_ALIGNMENT = 64;
static_assert(READ_BUFFER_BYTES % 4 == 0 && CHUNK_SIZE % READ_BUFFER_BYTES == 0,
              "pieces must keep the word boundaries of the chunk");

// The one read buffer of an operation (READ_BUFFER_BYTES, zero-filled, aligned), reused
// for every chunk of every image.
inline byte_buffer make_read_buffer()
{
    return make_zeroed_aligned_buffer(READ_BUFFER_BYTES, READ_BUFFER_ALIGNMENT);
}

struct image_sum {
    int result;              // RESULT_OK or RESULT_CANCELLED
    std::uint32_t checksum;  // valid when result is RESULT_OK
};

// Checksums the present image at `path`: progress 0 % first, then for every chunk of at
// most CHUNK_SIZE bytes a cancellation query, the chunk's reads into `read_buffer` (from
// make_read_buffer) and a progress report. `name` is the image name as listed, handed to
// the progress callback. Throws when the image is not a regular file, cannot be opened or
// delivers fewer bytes than its size, so no checksum covers bytes that were not read.
image_sum checksum_image(const boost::filesystem::path& path, const std::string& name,
                         const images_checker_callbacks* callbacks, unsigned char* read_buffer);

// The image path: `name` joined to the directory of the scatter description or manifest.
// Throws for a name holding a NUL byte (a character reference can put one there): the
// file interfaces would stop at it and read another file than the one named, and no
// manifest line can carry it, since manifests are read up to their first NUL.
boost::filesystem::path join_image_path(const boost::filesystem::path& dir,
                                        const std::string& name);

// Writes "File not found:" and the image path to standard output; returns RESULT_FAILED.
int report_missing_image(const boost::filesystem::path& path);

}  // namespace kic
