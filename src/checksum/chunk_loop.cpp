// Reading one image chunk by chunk with progress, cancellation and its ADD checksum.
#include "checksum/chunk_loop.hpp"

#include "checksum/add_checksum.hpp"
#include "checksum/callbacks.hpp"
#include "common/file_status.hpp"
#include "common/texts.hpp"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iostream>

namespace kic {

namespace {

std::int32_t percent_of(std::uint64_t processed, std::uint64_t total)
{
    return static_cast<std::int32_t>(processed * 100 / total);
}

}  // namespace

image_sum checksum_image(const boost::filesystem::path& path, const std::string& name,
                         const images_checker_callbacks* callbacks, unsigned char* chunk_buffer)
{
    // The size query comes first: it refuses anything but a regular file, so a FIFO or a
    // device is never opened (an open of a FIFO would block).
    const std::uint64_t total = boost::filesystem::file_size(path);
    std::ifstream in(path.string(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw file_error("Cannot read image: ", path);
    }

    std::uint32_t checksum = 0;
    report_progress(callbacks, 0, 0, name);
    std::uint64_t remaining = total;
    while (remaining != 0) {
        if (cancel_requested(callbacks)) {
            return {RESULT_CANCELLED, 0};
        }
        const std::uint64_t chunk_bytes = remaining > CHUNK_SIZE ? CHUNK_SIZE : remaining;
        in.read(reinterpret_cast<char*>(chunk_buffer), static_cast<std::streamsize>(chunk_bytes));
        if (static_cast<std::uint64_t>(in.gcount()) != chunk_bytes) {
            throw file_error("Cannot read image: ", path);
        }
        checksum += add_checksum(chunk_buffer, static_cast<std::uint32_t>(chunk_bytes));
        remaining -= chunk_bytes;
        const std::uint64_t processed = total - remaining;
        report_progress(callbacks, percent_of(processed, total), processed, name);
    }
    return {RESULT_OK, checksum};
}

int report_missing_image(const boost::filesystem::path& path)
{
    std::cout << FILE_NOT_FOUND_MESSAGE << path.string();
    return RESULT_FAILED;
}

}  // namespace kic
