// Exported verify operation.
#include <korvix_images_checker.h>

#include "boundary/guarded_call.hpp"
#include "boundary/path_conversion.hpp"
#include "manifest/verify.hpp"

extern "C" KORVIX_IMAGES_CHECKER_API int korvix_images_checker_verify(
    const char* path, const images_checker_callbacks* callbacks) noexcept
{
    if (path == nullptr) {
        return kic::RESULT_NOT_FOUND;
    }
    return kic::guarded_call([&] {
        const std::string scatter_path = kic::utf8_to_code_page(path, kic::CODE_PAGE_ANSI);
        return kic::verify_images(boost::filesystem::path(scatter_path), callbacks);
    });
}
