// The verify operation: check the images that the manifest lists against their checksums.
#pragma once

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

namespace kic {

// Verifies every "file" entry of the first "images" element of the manifest beside the
// scatter path, in order, and stops at the first image that is missing (RESULT_FAILED,
// "File not found:"), differs (RESULT_FAILED, "Image checksum mismatch: ") or is
// cancelled. RESULT_NOT_FOUND when the scatter path or the manifest does not exist.
// Writes no file; other failures throw.
int verify_images(const boost::filesystem::path& scatter_path,
                  const images_checker_callbacks* callbacks);

}  // namespace kic
