// Probe DLL that the table checks must refuse: the two entry points, empty, beside a C++
// helper that leaks into the export table under its decorated name and pulls in an import
// of VERSION.dll.
#include "korvix_images_checker.h"

#include <windows.h>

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
__declspec(dllexport) int leaked_helper(const char* path)
{
    DWORD ignored = 0;
    return static_cast<int>(GetFileVersionInfoSizeA(path, &ignored));
}
}  // namespace kic
