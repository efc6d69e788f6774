/* A Windows host that runs as a 32-bit or a 64-bit process and ships both DLLs, in folders
   x86\ and x64\ beside its .exe: it loads the one of the running process by its full path
   and takes the functions from it by name, so it links no import library:
     cl /W4 /I ZIP\include either_architecture_host.c */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <korvix_images_checker.h>

typedef int(KORVIX_IMAGES_CHECKER_CALL* operation_fn)(const char* path,
                                                      const images_checker_callbacks* callbacks);

static HMODULE load_library_of_this_process(void)
{
    const wchar_t* dll =
        sizeof(void*) == 8 ? L"x64\\korvix_images_checker.dll" : L"x86\\korvix_images_checker.dll";
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH); /* ...\host.exe */
    wchar_t* const name = wcsrchr(path, L'\\');
    if (length == 0 || length == MAX_PATH || name == NULL
        || (name + 1 - path) + wcslen(dll) >= MAX_PATH) {
        return NULL;
    }
    wcscpy(name + 1, dll);
    return LoadLibraryW(path);
}

int main(int argc, char** argv)
{
    HMODULE library;
    operation_fn label;
    operation_fn verify;
    int labelled;
    int verified;
    if (argc != 2) {
        fprintf(stderr, "usage: either_architecture_host SCATTER_XML\n");
        return 64;
    }
    library = load_library_of_this_process();
    if (library == NULL) {
        fprintf(stderr, "cannot load the DLL: error %lu\n", GetLastError());
        return 1;
    }
    label = (operation_fn)GetProcAddress(library, "korvix_images_checker_label");
    verify = (operation_fn)GetProcAddress(library, "korvix_images_checker_verify");
    if (label == NULL || verify == NULL) {
        return 1;
    }
    /* argv is in the ANSI code page; msvc_host.c passes a wide path on as UTF-8. */
    labelled = label(argv[1], NULL);
    verified = verify(argv[1], NULL);
    printf("%d-bit process: label %d, verify %d\n", (int)(sizeof(void*) * 8), labelled, verified);
    return labelled == KORVIX_IMAGES_CHECKER_OK && verified == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
}
