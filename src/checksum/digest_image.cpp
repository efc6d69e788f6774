// The per-image step of labelling: checksum one image and append its manifest line.
#include "checksum/digest_image.hpp"

#include "checksum/chunk_loop.hpp"
#include "common/file_status.hpp"
#include "common/texts.hpp"

#include <boost/format.hpp>

namespace kic {

namespace {

// Only the characters that would end or break a double-quoted attribute are replaced;
// every other byte of the name is kept as the scatter description holds it.
std::string escape_attribute(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string manifest_line(const std::string& name, std::uint32_t checksum)
{
    return (boost::format(MANIFEST_LINE_FORMAT) % escape_attribute(name) % checksum).str();
}

int digest_image(const image_digest_context& context, const std::string& name, bool must_exist)
{
    const boost::filesystem::path image_path = join_image_path(context.scatter_dir, name);
    if (!is_present(image_path)) {
        return must_exist ? report_missing_image(image_path) : RESULT_OK;
    }
    const image_sum sum = checksum_image(image_path, name, context.callbacks, context.chunk_buffer);
    if (sum.result != RESULT_OK) {
        return sum.result;
    }
    const std::string line = manifest_line(name, sum.checksum);
    context.manifest_out.write(line.data(), static_cast<std::streamsize>(line.size()));
    return RESULT_OK;
}

}  // namespace kic
