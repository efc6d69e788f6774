// The existence rule shared by every file that an operation looks for.
#pragma once

#include <boost/filesystem/path.hpp>

namespace kic {

// True unless the throwing status query reports the object as not found or reports an
// error status; a directory or any other object counts as present. A status query that
// fails for another reason throws the file-system library's error.
bool is_present(const boost::filesystem::path& path);

}  // namespace kic
