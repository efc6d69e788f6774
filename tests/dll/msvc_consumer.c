/* A host linked the MSVC way: compiled for the MSVC ABI, linked by lld-link against
   korvix_images_checker.lib, without any C runtime. It labels and verifies a copy of the
   example device build and tries a scatter description that does not exist; the exit
   status has one bit per step that went wrong. */
#include <korvix_images_checker.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);

static bool never_cancel(void* user_data)
{
    (void)user_data;
    return false;
}

static void count_progress(void* user_data, int32_t percent, uint64_t bytes_processed,
                           const char* name)
{
    (void)percent;
    (void)bytes_processed;
    (void)name;
    ++*(int*)user_data;
}

void consumer_entry(void)
{
    int progress_calls = 0;
    images_checker_callbacks callbacks = {&progress_calls, never_cancel, count_progress};
    unsigned int failures = 0;
    if (korvix_images_checker_label("msvc_device\\scatter.xml", &callbacks) != 0) {
        failures |= 1;
    }
    if (korvix_images_checker_verify("msvc_device\\scatter.xml", &callbacks) != 0) {
        failures |= 2;
    }
    if (korvix_images_checker_label("msvc_device\\absent.xml", 0) != -2
        || korvix_images_checker_verify("msvc_device\\absent.xml", 0) != -2) {
        failures |= 4;
    }
    if (progress_calls == 0) {
        failures |= 8;
    }
    ExitProcess(failures);
}
