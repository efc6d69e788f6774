// Probe DLL for the export check: both entry points declared by the public header, empty.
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

#if defined(KIC_PROBE_EXTRA_EXPORT)
// A helper that leaks into the export table under its C++ name: the check must refuse it.
namespace kic {
__declspec(dllexport) int leaked_helper()
{
    return 0;
}
}  // namespace kic
#endif
