// Where the manifest lies: beside the scatter description.
#pragma once

#include <boost/filesystem/path.hpp>

namespace kic {

// The scatter path without its last component: the directory that holds the manifest
// and against which image names are resolved. Empty for a bare file name.
boost::filesystem::path scatter_directory_of(const boost::filesystem::path& scatter_path);

// scatter_directory_of(scatter_path) joined with "scatter_checksum.xml".
boost::filesystem::path manifest_path_for(const boost::filesystem::path& scatter_path);

}  // namespace kic
