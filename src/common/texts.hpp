// Fixed values and texts shared by every layer: result codes, chunk size, file names.
#pragma once

#include <cstdint>

namespace kic {

// Result codes of both operations, as the public header defines them.
constexpr int RESULT_OK = 0;
constexpr int RESULT_FAILED = -1;
constexpr int RESULT_NOT_FOUND = -2;
constexpr int RESULT_CANCELLED = -3;

// Largest number of bytes read and checksummed in one step of an image; every chunk
// but the last of a file has exactly this length, a multiple of 4.
constexpr std::uint64_t CHUNK_SIZE = 0x4000000;

constexpr const char* MANIFEST_NAME = "scatter_checksum.xml";

constexpr const char* MANIFEST_HEADER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scatter>\n\t<version>1.0</version>\n\t<images>\n";
constexpr const char* MANIFEST_LINE_FORMAT =
    "\t\t<file name=\"%s\" chk_method=\"ADD\" checksum=\"0x%x\"/>\n";
constexpr const char* MANIFEST_FOOTER = "\t</images>\n</scatter>";

constexpr const char* FILE_NOT_FOUND_MESSAGE = "File not found:";
// Kept at these 35 characters: hosts match the message as it has always been written.
constexpr const char* MANIFEST_NOT_FOUND_MESSAGE = "File not found: scatter_checksum.xm";
constexpr const char* CHECKSUM_MISMATCH_MESSAGE = "Image checksum mismatch: ";

}  // namespace kic
