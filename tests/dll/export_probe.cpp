// Probe DLL that the export check must refuse: the two entry points, empty, and a C++
// helper that leaks into the export table under its decorated name.
#include "korvix_images_checker.h"

int korvix_images_checker_label(const char* /*path*/,
                                const images_checker_callbacks* /*callbacks*/) noexcept
{
    return KORVIX_IMAGES_CHECKER_OK;
}

int korvix_images_checker_verify(const char* /*path*/,
                                 const images_checker_callbacks* /*callbacks*/) noexcept
{
    return KORVIX_IMAGES_CHECKER_OK;
}

namespace kic {
__declspec(dllexport) int leaked_helper()
{
    return 0;
}
}  // namespace kic
