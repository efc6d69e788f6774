// Loading the scatter description and enumerating the images of its first storage type.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <string>

namespace kic {

// Fills `tree` from the scatter description at `scatter_path`. Returns false, touching
// nothing, when the description does not exist; every other failure throws.
bool load_scatter(const boost::filesystem::path& scatter_path, boost::property_tree::ptree& tree);

// Per-image action: returns a result code, and a nonzero one ends the enumeration.
using scatter_image_action = std::function<int(const std::string& name)>;

// Calls `action` for the file name of every partition of the first "storage_type" section
// of "root", in document order, skipping partitions whose file name is "NONE". Each name
// is looked up just before its action runs. Returns the first nonzero result of the
// action, else 0; a missing "root", storage-type "name" or partition "file_name" throws
// the property tree's lookup error.
int for_each_scatter_image(const boost::property_tree::ptree& tree,
                           const scatter_image_action& action);

}  // namespace kic
