// The verify operation: check the images that the manifest lists against their checksums.
#include "manifest/verify.hpp"

#include "checksum/chunk_loop.hpp"
#include "common/byte_buffer.hpp"
#include "common/file_status.hpp"
#include "common/message.hpp"
#include "common/texts.hpp"
#include "manifest/checksum_text.hpp"
#include "manifest/manifest_path.hpp"
#include "scatter/xml_file.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>

namespace kic {

namespace {

struct verify_context {
    const boost::filesystem::path& manifest_dir;
    const images_checker_callbacks* callbacks;
    unsigned char* chunk_buffer;
};

int verify_entry(const verify_context& context, const boost::property_tree::ptree& entry)
{
    // Both attributes are read before the image is looked at.
    const std::string name = entry.get<std::string>("<xmlattr>.name");
    const std::string checksum_text = entry.get<std::string>("<xmlattr>.checksum");
    const boost::filesystem::path image_path = join_image_path(context.manifest_dir, name);
    if (!is_present(image_path)) {
        return report_missing_image(image_path);
    }
    const image_sum sum = checksum_image(image_path, name, context.callbacks, context.chunk_buffer);
    if (sum.result != RESULT_OK) {
        return sum.result;
    }
    // A recorded value with a nonzero high half never matches a 32-bit sum.
    if (parse_checksum_text(checksum_text) != std::uint64_t{sum.checksum}) {
        std::ostringstream message;
        message << CHECKSUM_MISMATCH_MESSAGE << image_path;  // quoted, " and & doubled with &
        write_message(message.str());
        return RESULT_FAILED;
    }
    return RESULT_OK;
}

int verify_listed_images(const verify_context& context, const boost::property_tree::ptree& images)
{
    for (const auto& [key, entry] : images) {
        if (key != "file") {
            continue;
        }
        if (const int result = verify_entry(context, entry); result != RESULT_OK) {
            return result;
        }
    }
    return RESULT_OK;
}

}  // namespace

int verify_images(const boost::filesystem::path& scatter_path,
                  const images_checker_callbacks* callbacks)
{
    if (!is_present(scatter_path)) {
        return RESULT_NOT_FOUND;
    }
    const boost::filesystem::path manifest_dir = scatter_directory_of(scatter_path);
    const boost::filesystem::path manifest_path = manifest_path_for(scatter_path);
    if (!is_present(manifest_path)) {
        write_message(MANIFEST_NOT_FOUND_MESSAGE);
        return RESULT_NOT_FOUND;
    }
    boost::property_tree::ptree manifest;
    read_xml_file(manifest_path, manifest);

    const byte_buffer chunk_buffer = make_read_buffer();
    const verify_context context{manifest_dir, callbacks, chunk_buffer.get()};
    // Only the first "images" element of "scatter" lists the images to verify.
    for (const auto& [key, child] : manifest.get_child("scatter")) {
        if (key == "images") {
            return verify_listed_images(context, child);
        }
    }
    return RESULT_OK;
}

}  // namespace kic
