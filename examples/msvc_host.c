/* A Windows host built with MSVC against the import library, the DLL beside its .exe:
     cl /W4 /I ZIP\include msvc_host.c ZIP\lib\korvix_images_checker.lib
   It labels a device build, then verifies it, and prints each result and message. */
#include <windows.h>

#include <stdio.h>

#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

static char scatter_path[4 * MAX_PATH]; /* UTF-8 */
static char message[4096];

int wmain(int argc, wchar_t** argv)
{
    int result;
    if (argc != 2) {
        fprintf(stderr, "usage: msvc_host SCATTER_XML\n");
        return 64;
    }
    /* The library takes UTF-8; WC_ERR_INVALID_CHARS refuses a lone surrogate. */
    if (!WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[1], -1, scatter_path,
                             sizeof scatter_path, NULL, NULL)) {
        fprintf(stderr, "the path is not valid Unicode or too long\n");
        return 64;
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_label, scatter_path,
                                                     NULL, message, sizeof message);
    printf("label: %d %s\n", result, message);
    if (result != KORVIX_IMAGES_CHECKER_OK) {
        return 1;
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_verify, scatter_path,
                                                     NULL, message, sizeof message);
    printf("verify: %d %s\n", result, message); /* the path in the ANSI code page */
    return result == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
}
