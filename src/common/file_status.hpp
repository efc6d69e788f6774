// The existence rule shared by every file that an operation looks for, and errors naming a file.
#pragma once

#include <boost/filesystem/path.hpp>

#include <stdexcept>

namespace kic {

// True unless the throwing status query reports the object as not found or reports an
// error status; a directory or any other object counts as present. A status query that
// fails for another reason throws the file-system library's error.
bool is_present(const boost::filesystem::path& path);

// An error whose text is `prefix` followed by the path in double quotes.
std::runtime_error file_error(const char* prefix, const boost::filesystem::path& path);

}  // namespace kic
