// Reading an XML file whole and parsing it: shared by the scatter description and the manifest.
#include "scatter/xml_file.hpp"

#include "common/byte_buffer.hpp"
#include "common/file_status.hpp"
#include "scatter/character_references.hpp"
#include "scatter/nesting_depth.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>

namespace kic {

namespace {

// The whole text is held in memory; scatter descriptions and manifests are a few KB.
constexpr std::uint64_t XML_FILE_LIMIT_BYTES = std::uint64_t{1} << 32;
// The Windows C runtime counts the bytes of one read in an `int`: a request of 2 GiB or
// more comes back with a negative count there.
constexpr std::uint64_t READ_PIECE_BYTES = std::uint64_t{1} << 30;
// Zero bytes behind the text in its buffer.
constexpr std::uint64_t TERMINATOR_BYTES = 4;

// The text buffer's byte count for a file of `size` bytes. Where the sum does not fit in
// `size_t` (a 32-bit process and a file of 4 GiB - 4 or more) the process cannot hold the
// file, and that is reported as the failed allocation it would be.
std::size_t text_buffer_bytes(std::uint64_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - TERMINATOR_BYTES) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(size + TERMINATOR_BYTES);
}

// The file's text up to its first NUL byte; whatever follows a NUL is not part of it.
std::string read_text(const boost::filesystem::path& path)
{
    const std::uint64_t size = boost::filesystem::file_size(path);
    if (size >= XML_FILE_LIMIT_BYTES) {
        throw file_error("File too large: ", path);
    }
    std::ifstream in(path.string(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw file_error("Cannot read file: ", path);
    }
    const byte_buffer buffer = make_zeroed_buffer(text_buffer_bytes(size));
    char* const bytes = reinterpret_cast<char*>(buffer.get());
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t piece = std::min(READ_PIECE_BYTES, size - done);
        in.read(bytes + done, static_cast<std::streamsize>(piece));
        if (static_cast<std::uint64_t>(in.gcount()) != piece) {
            throw file_error("Cannot read file: ", path);
        }
        done += piece;
    }
    bytes[size] = '\0';
    return std::string(bytes);
}

}  // namespace

void read_xml_file(const boost::filesystem::path& path, boost::property_tree::ptree& tree)
{
    std::istringstream stream;
    {
        // Only the stream's copy of the text stays while the reader runs: it makes one
        // more copy and builds its document and the tree, each several times the text.
        std::string text = read_text(path);
        if (nests_deeper_than(text, MAX_XML_DEPTH)) {
            throw file_error("XML nesting deeper than 256 levels: ", path);
        }
        clamp_character_references(text);
        stream.str(text);
    }
    boost::property_tree::read_xml(stream, tree, 0);
}

}  // namespace kic
