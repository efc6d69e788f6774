// The existence rule shared by every file that an operation looks for.
#include "common/file_status.hpp"

#include <boost/filesystem/operations.hpp>

namespace kic {

bool is_present(const boost::filesystem::path& path)
{
    const boost::filesystem::file_type type = boost::filesystem::status(path).type();
    return type != boost::filesystem::file_not_found && type != boost::filesystem::status_error;
}

}  // namespace kic
