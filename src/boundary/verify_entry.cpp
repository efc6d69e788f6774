// Exported verify operation.
#include <korvix_images_checker.h>

#include "boundary/guarded_call.hpp"
#include "manifest/verify.hpp"

// Passes `verify_images` to `run_exported`, so a null or inconvertible path returns
// RESULT_NOT_FOUND before any verification starts.
extern "C" KORVIX_IMAGES_CHECKER_API int KORVIX_IMAGES_CHECKER_CALL
korvix_images_checker_verify(const char* path, const images_checker_callbacks* callbacks) noexcept
{
    return kic::run_exported(path, callbacks, kic::verify_images);
}
