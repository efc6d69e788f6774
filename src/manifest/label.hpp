// The label operation: checksum the images of a scatter description into its manifest.
#pragma once

#include <korvix_images_checker.h>

#include <boost/filesystem/path.hpp>

namespace kic {

// Writes "scatter_checksum.xml" beside the scatter description: header, one line per
// image read (each image followed by its companion image when one lies beside it),
// footer. Returns RESULT_NOT_FOUND for a missing description, RESULT_FAILED from the
// first missing image, RESULT_CANCELLED from a cancellation in any pass, a companion's
// included (the manifest then has no footer); other failures, an unwritable manifest
// among them, throw.
int label_images(const boost::filesystem::path& scatter_path,
                 const images_checker_callbacks* callbacks);

}  // namespace kic
