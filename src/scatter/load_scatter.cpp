// Loading the scatter description and enumerating the images of its first storage type.
#include "scatter/load_scatter.hpp"

#include "common/file_status.hpp"
#include "scatter/xml_file.hpp"

namespace kic {

namespace {

constexpr const char* NO_IMAGE = "NONE";

int for_each_partition_image(const boost::property_tree::ptree& section,
                             const scatter_image_action& action)
{
    const auto partitions = section.equal_range("partition_index");
    for (auto partition = partitions.first; partition != partitions.second; ++partition) {
        const std::string name = partition->second.get<std::string>("file_name");
        if (name == NO_IMAGE) {
            continue;
        }
        if (const int result = action(name); result != 0) {
            return result;
        }
    }
    return 0;
}

}  // namespace

bool load_scatter(const boost::filesystem::path& scatter_path, boost::property_tree::ptree& tree)
{
    if (!is_present(scatter_path)) {
        return false;
    }
    read_xml_file(scatter_path, tree);
    return true;
}

int for_each_scatter_image(const boost::property_tree::ptree& tree,
                           const scatter_image_action& action)
{
    const boost::property_tree::ptree& root = tree.get_child("root");
    for (const auto& [key, section] : root) {
        if (key != "storage_type") {
            continue;
        }
        // The storage type's name is not used, but a section without one is malformed.
        const std::string storage_name = section.get<std::string>("<xmlattr>.name");
        static_cast<void>(storage_name);
        // Only the first storage-type section describes the images to label.
        return for_each_partition_image(section, action);
    }
    return 0;
}

}  // namespace kic
