// Where the manifest lies: beside the scatter description.
#include "manifest/manifest_path.hpp"

#include "common/texts.hpp"

namespace kic {

boost::filesystem::path scatter_directory_of(const boost::filesystem::path& scatter_path)
{
    return boost::filesystem::path(scatter_path).remove_filename();
}

boost::filesystem::path manifest_path_for(const boost::filesystem::path& scatter_path)
{
    return scatter_directory_of(scatter_path) / MANIFEST_NAME;
}

}  // namespace kic
