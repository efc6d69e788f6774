// The label operation: checksum the images of a scatter description into its manifest.
#include "manifest/label.hpp"

#include "checksum/chunk_loop.hpp"
#include "checksum/digest_image.hpp"
#include "common/byte_buffer.hpp"
#include "common/file_status.hpp"
#include "common/texts.hpp"
#include "manifest/manifest_path.hpp"
#include "manifest/verified_name.hpp"
#include "scatter/load_scatter.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstring>
#include <fstream>

namespace kic {

namespace {

constexpr const char* UNWRITABLE_MANIFEST = "Cannot write manifest: ";

void write_text(std::ostream& out, const char* text)
{
    out.write(text, static_cast<std::streamsize>(std::strlen(text)));
}

// A failed write shows in the stream state; stop before more images are read for nothing.
void check_written(const std::ostream& out, const boost::filesystem::path& manifest_path)
{
    if (!out) {
        throw file_error(UNWRITABLE_MANIFEST, manifest_path);
    }
}

// The image itself must exist; its companion is optional, so an absent one leaves no
// trace. A cancellation during either pass ends the operation at once: after the last
// image's companion no query follows that could stop it instead.
int digest_with_companion(const image_digest_context& context, const std::string& name,
                          const boost::filesystem::path& manifest_path)
{
    const int result = digest_image(context, name, true);
    check_written(context.manifest_out, manifest_path);
    if (result != RESULT_OK) {
        return result;
    }
    const std::optional<std::string> companion = verified_name_for(name);
    if (!companion) {
        return RESULT_OK;
    }
    const int companion_result = digest_image(context, *companion, false);
    check_written(context.manifest_out, manifest_path);
    return companion_result;
}

}  // namespace

int label_images(const boost::filesystem::path& scatter_path,
                 const images_checker_callbacks* callbacks)
{
    boost::property_tree::ptree scatter;
    if (!load_scatter(scatter_path, scatter)) {
        return RESULT_NOT_FOUND;
    }

    const boost::filesystem::path scatter_dir = scatter_directory_of(scatter_path);
    const boost::filesystem::path manifest_path = manifest_path_for(scatter_path);
    std::ofstream manifest_out(manifest_path.string(),
                               std::ios::out | std::ios::binary | std::ios::trunc);
    if (!manifest_out.is_open()) {
        throw file_error(UNWRITABLE_MANIFEST, manifest_path);
    }
    write_text(manifest_out, MANIFEST_HEADER);
    check_written(manifest_out, manifest_path);

    const byte_buffer chunk_buffer = make_read_buffer();
    const image_digest_context context{scatter_dir, callbacks, chunk_buffer.get(), manifest_out};
    const int result = for_each_scatter_image(scatter, [&](const std::string& name) {
        return digest_with_companion(context, name, manifest_path);
    });
    if (result != RESULT_OK) {
        return result;  // closing the stream keeps the lines written so far, without footer
    }

    write_text(manifest_out, MANIFEST_FOOTER);
    manifest_out.close();
    check_written(manifest_out, manifest_path);
    return RESULT_OK;
}

}  // namespace kic
