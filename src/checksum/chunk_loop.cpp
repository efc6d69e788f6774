// Reading one image chunk by chunk with progress, cancellation and its ADD checksum.
#include "checksum/chunk_loop.hpp"

#include "checksum/add_checksum.hpp"
#include "checksum/callbacks.hpp"
#include "common/file_status.hpp"
#include "common/message.hpp"
#include "common/texts.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <string>

namespace kic {

namespace {

std::int32_t percent_of(std::uint64_t processed, std::uint64_t total)
{
    return static_cast<std::int32_t>(processed * 100 / total);
}

// Reads the next `chunk_bytes` of the image piece by piece into `read_buffer` and returns
// their ADD checksum. Every piece but the image's last is READ_BUFFER_BYTES, a multiple
// of 4, so the sum equals that of the chunk read as one buffer. Throws on a short read.
std::uint32_t sum_next_chunk(std::ifstream& in, std::uint64_t chunk_bytes,
                             unsigned char* read_buffer, const boost::filesystem::path& path)
{
    std::uint32_t checksum = 0;
    for (std::uint64_t done = 0; done < chunk_bytes;) {
        const auto piece_bytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(READ_BUFFER_BYTES, chunk_bytes - done));
        in.read(reinterpret_cast<char*>(read_buffer), static_cast<std::streamsize>(piece_bytes));
        if (static_cast<std::uint64_t>(in.gcount()) != piece_bytes) {
            throw file_error("Cannot read image: ", path);
        }
        checksum += add_checksum(read_buffer, piece_bytes);
        done += piece_bytes;
    }
    return checksum;
}

}  // namespace

image_sum checksum_image(const boost::filesystem::path& path, const std::string& name,
                         const images_checker_callbacks* callbacks, unsigned char* read_buffer)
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
        checksum += sum_next_chunk(in, chunk_bytes, read_buffer, path);
        remaining -= chunk_bytes;
        const std::uint64_t processed = total - remaining;
        report_progress(callbacks, percent_of(processed, total), processed, name);
    }
    return {RESULT_OK, checksum};
}

boost::filesystem::path join_image_path(const boost::filesystem::path& dir, const std::string& name)
{
    const std::size_t nul = name.find('\0');
    if (nul != std::string::npos) {
        throw file_error("Image name holds a NUL byte: ", dir / name.substr(0, nul));
    }
    return dir / name;
}

int report_missing_image(const boost::filesystem::path& path)
{
    write_message(FILE_NOT_FOUND_MESSAGE + path.string());
    return RESULT_FAILED;
}

}  // namespace kic
