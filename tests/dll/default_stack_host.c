/* A host linked with the stack that MSVC's linker gives a program by default, 1 MiB
   (mingw-w64's default is 2 MiB), labelling on its main thread the scatter descriptions at
   and beyond the XML nesting limit.
   Usage: kic_default_stack_host WORK_DIR (FIXTURE RESULT MESSAGE_START)...
   Each fixture is copied into a folder of its own under WORK_DIR as scatter.xml and
   labelled there; the result must be RESULT and the message must start with MESSAGE_START.
   The exit status is the number of failed cases (1 if the stack is not 1 MiB). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

#define DEFAULT_STACK_BYTES (1024 * 1024)

/* The stack reservation that the system gave the main thread, from the program's header. */
static unsigned long long main_stack_bytes(void)
{
    const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(image + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfStackReserve;
}

static int label_copy(const char* work_dir, int index, const char* fixture, int expected_result,
                      const char* expected_start)
{
    char folder[MAX_PATH];
    char scatter[MAX_PATH];
    char message[4096];
    int result;
    snprintf(folder, sizeof folder, "%s\\%d", work_dir, index);
    snprintf(scatter, sizeof scatter, "%s\\scatter.xml", folder);
    CreateDirectoryA(folder, NULL);
    if (!CopyFileA(fixture, scatter, FALSE)) {
        printf("%s: cannot copy to %s (error %lu)\n", fixture, scatter, GetLastError());
        return 1;
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_label, scatter, NULL,
                                                     message, sizeof message);
    printf("%s: %d \"%s\"\n", fixture, result, message);
    if (result != expected_result
        || strncmp(message, expected_start, strlen(expected_start)) != 0) {
        printf("  expected %d \"%s...\"\n", expected_result, expected_start);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    int failed = 0;
    int i;
    if (argc < 2 || (argc - 2) % 3 != 0) {
        printf("usage: %s WORK_DIR (FIXTURE RESULT MESSAGE_START)...\n", argv[0]);
        return 1;
    }
    if (main_stack_bytes() != DEFAULT_STACK_BYTES) {
        printf("main thread stack: %llu bytes, not %d\n", main_stack_bytes(), DEFAULT_STACK_BYTES);
        return 1;
    }
    CreateDirectoryA(argv[1], NULL);
    for (i = 2; i < argc; i += 3) {
        failed += label_copy(argv[1], i / 3, argv[i], atoi(argv[i + 1]), argv[i + 2]);
    }
    return failed;
}
