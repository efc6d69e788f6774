// The existence rule shared by every file that an operation looks for, and errors naming a file.
#include "common/file_status.hpp"

#include <boost/filesystem/operations.hpp>

#include <sstream>

namespace kic {

bool is_present(const boost::filesystem::path& path)
{
    const boost::filesystem::file_type type = boost::filesystem::status(path).type();
    return type != boost::filesystem::file_not_found && type != boost::filesystem::status_error;
}

std::runtime_error file_error(const char* prefix, const boost::filesystem::path& path)
{
    std::ostringstream text;
    text << prefix << path;
    return std::runtime_error(text.str());
}

}  // namespace kic
