/* A host linked the MSVC way: compiled for the MSVC ABI, linked by lld-link against
   korvix_images_checker.lib, without any C runtime. It labels and verifies a copy of the
   example device build and tries a scatter description that does not exist; then it makes
   a sparse image of more than 4 GiB beside them (its own scatter description, large.xml)
   and follows the byte counts of labelling and verifying it, which must arrive through the
   callback's 64-bit argument exactly. The exit status has one bit per step that went wrong. */
#include <korvix_images_checker.h>

#include <stddef.h>

#include "record_layout.h"

typedef void* HANDLE;
typedef union {
    struct {
        unsigned long low;
        long high;
    } parts;
    long long quad;
} LARGE_INTEGER;
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);
__declspec(dllimport) HANDLE
    __stdcall CreateFileA(const char* name, unsigned long access, unsigned long share,
                          void* security, unsigned long disposition, unsigned long attributes,
                          HANDLE tmpl);
__declspec(dllimport) int __stdcall SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                                                     LARGE_INTEGER* position, unsigned long method);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE handle);

#define CHUNK_BYTES 0x4000000ull /* 64 MiB, the library's read step */
/* 4 GiB + one chunk + 5 bytes: 66 chunks, and the count passes 2^32 exactly at the 64th. */
#define LARGE_IMAGE_BYTES (0x100000000ull + CHUNK_BYTES + 5)

static const char LARGE_SCATTER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><storage_type name=\"EMMC\">"
    "<partition_index name=\"SYS0\"><file_name>large.img</file_name></partition_index>"
    "</storage_type></root>\n";

static bool KORVIX_IMAGES_CHECKER_CALL never_cancel(void* user_data)
{
    (void)user_data;
    return false;
}

static void KORVIX_IMAGES_CHECKER_CALL count_progress(void* user_data, int32_t percent,
                                                      uint64_t bytes_processed, const char* name)
{
    (void)percent;
    (void)bytes_processed;
    (void)name;
    ++*(int*)user_data;
}

/* The byte counts of the large image, checked against the chunk sequence as they arrive. */
struct large_progress {
    unsigned int calls;
    unsigned int wrong; /* calls whose bytes or percent were not the expected ones */
    int saw_four_gib;   /* the count 2^32 itself, which a 32-bit count reads as 0 */
    uint64_t last_bytes;
};

static void KORVIX_IMAGES_CHECKER_CALL follow_large_image(void* user_data, int32_t percent,
                                                          uint64_t bytes_processed,
                                                          const char* name)
{
    struct large_progress* progress = (struct large_progress*)user_data;
    /* Call k (from 0) reports k chunks done, the last one the whole size. */
    const uint64_t expected = (uint64_t)progress->calls * CHUNK_BYTES < LARGE_IMAGE_BYTES
                                  ? (uint64_t)progress->calls * CHUNK_BYTES
                                  : LARGE_IMAGE_BYTES;
    const int last = bytes_processed == LARGE_IMAGE_BYTES;
    (void)name;
    if (bytes_processed != expected || (last ? percent != 100 : percent > 99)
        || (bytes_processed == 0x100000000ull && percent != 98)) {
        ++progress->wrong;
    }
    progress->saw_four_gib |= bytes_processed == 0x100000000ull;
    progress->last_bytes = bytes_processed;
    ++progress->calls;
}

/* A file whose size is LARGE_IMAGE_BYTES, all holes but "abcde" at its end: the file system
   stores only the last block (NTFS without the sparse flag keeps the range unwritten and
   reads it as zeros). */
static int write_large_build(void)
{
    static const char tail[] = "abcde";
    const unsigned long create_always = 2;
    const unsigned long generic_write = 0x40000000;
    unsigned long written = 0;
    LARGE_INTEGER offset;
    HANDLE file =
        CreateFileA("msvc_device\\large.img", generic_write, 0, 0, create_always, 0x80, 0);
    int ok;
    if (file == (HANDLE)-1) {
        return 0;
    }
    offset.quad = (long long)(LARGE_IMAGE_BYTES - (sizeof tail - 1));
    ok = SetFilePointerEx(file, offset, 0, 0) && WriteFile(file, tail, sizeof tail - 1, &written, 0)
         && written == sizeof tail - 1;
    ok = CloseHandle(file) && ok;
    file = CreateFileA("msvc_device\\large.xml", generic_write, 0, 0, create_always, 0x80, 0);
    if (file == (HANDLE)-1) {
        return 0;
    }
    ok = WriteFile(file, LARGE_SCATTER, sizeof LARGE_SCATTER - 1, &written, 0)
         && written == sizeof LARGE_SCATTER - 1 && ok;
    return CloseHandle(file) && ok;
}

static int large_image_counts_are_exact(
    int(KORVIX_IMAGES_CHECKER_CALL* operation)(const char*, const images_checker_callbacks*))
{
    struct large_progress progress = {0, 0, 0, 0};
    images_checker_callbacks callbacks = {&progress, never_cancel, follow_large_image};
    /* The 0 % call and one per chunk. */
    const unsigned int expected_calls = 1 + (unsigned int)(LARGE_IMAGE_BYTES / CHUNK_BYTES) + 1;
    return operation("msvc_device\\large.xml", &callbacks) == 0 && progress.wrong == 0
           && progress.saw_four_gib && progress.calls == expected_calls
           && progress.last_bytes == LARGE_IMAGE_BYTES;
}

void __cdecl consumer_entry(void)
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
    if (!write_large_build()) {
        failures |= 16;
    } else {
        if (!large_image_counts_are_exact(korvix_images_checker_label)) {
            failures |= 32;
        }
        if (!large_image_counts_are_exact(korvix_images_checker_verify)) {
            failures |= 64;
        }
    }
    ExitProcess(failures);
}
