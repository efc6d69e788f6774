/* The Windows half of the Python package, which no Python runs here: the same calls of
   kernel32 and msvcrt.dll, in the same order and with the argument types that its ctypes
   prototypes give them (bindings/python/korvix_images_checker/_library.py, _capture.py,
   _stdout_windows.py), made from C under Wine. Finding the DLL as ctypes loads it on
   Python 3.8 and later, then the message of calls through the redirect of msvcrt.dll's
   descriptor 1. Run in a folder holding site-packages/ (the platform wheel unpacked as pip
   installs it: the package's folder with the DLL), elsewhere/ (a copy of the DLL) and
   device/ (a copy of the example build); this program's own folder holds no DLL.
   Prints one line per case on standard error; exit code 0 when every case passed. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvix_images_checker.h"

#define STANDARD_OUTPUT 1
#define TEXT_MODE 0x4000
#define BINARY_MODE 0x8000
#define NO_INHERIT 0x0080
#define PIPE_BYTES 65536
/* The installed package's folder, where _library.py looks first. */
#define PACKAGE_FOLDER L"site-packages\\korvix_images_checker"

static int failures;

static void report(int passed, const char* name, const char* detail)
{
    char line[512];
    DWORD written;
    snprintf(line, sizeof line, "%s %s%s%s\n", passed ? "PASS" : "FAIL", name,
             detail[0] ? ": " : "", detail);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, (DWORD)strlen(line), &written, NULL);
    failures += !passed;
}

/* --- _library.py: ctypes.CDLL(path) on Windows is LoadLibraryExW with these flags. --- */

static HMODULE load_like_ctypes(const wchar_t* name)
{
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    wchar_t full[MAX_PATH];
    if (wcschr(name, L'\\') || wcschr(name, L'/')) {
        GetFullPathNameW(name, MAX_PATH, full, NULL); /* nt._getfullpathname */
        name = full;
        flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    }
    return LoadLibraryExW(name, NULL, flags);
}

static int module_is_in(HMODULE module, const wchar_t* folder)
{
    wchar_t path[MAX_PATH], expected[MAX_PATH];
    GetModuleFileNameW(module, path, MAX_PATH);
    GetFullPathNameW(folder, MAX_PATH, expected, NULL);
    wcscat(expected, L"\\korvix_images_checker.dll");
    return _wcsicmp(path, expected) == 0;
}

static void finding_the_dll(void)
{
    wchar_t path[32768], elsewhere[MAX_PATH];
    HMODULE module;
    DLL_DIRECTORY_COOKIE cookie;

    /* By name: the program's folder and the system's, not PATH. */
    GetFullPathNameW(L"elsewhere", MAX_PATH, elsewhere, NULL);
    GetEnvironmentVariableW(L"PATH", path, 32768);
    SetEnvironmentVariableW(L"PATH", elsewhere);
    module = load_like_ctypes(L"korvix_images_checker.dll");
    report(module == NULL && GetLastError() == ERROR_MOD_NOT_FOUND,
           "by name, with the DLL's folder only on PATH: not found (126)", "");
    SetEnvironmentVariableW(L"PATH", path);
    if (module) {
        FreeLibrary(module);
    }

    /* os.add_dll_directory */
    cookie = AddDllDirectory(elsewhere);
    module = load_like_ctypes(L"korvix_images_checker.dll");
    report(module != NULL && module_is_in(module, L"elsewhere"),
           "by name, from a folder given to AddDllDirectory", "");
    if (module) {
        FreeLibrary(module);
    }
    RemoveDllDirectory(cookie);

    /* The package's folder: a full path, its dependencies from the system's folders. */
    module = load_like_ctypes(PACKAGE_FOLDER L"\\korvix_images_checker.dll");
    report(module != NULL && module_is_in(module, PACKAGE_FOLDER),
           "by full path from the installed wheel's package folder", "");
    if (module) {
        FreeLibrary(module);
    }
}

/* --- _stdout_windows.py: msvcrt.dll's descriptor functions, ctypes prototypes. --- */

typedef struct runtime {
    int(__cdecl* fflush)(void* stream);
    int(__cdecl* pipe)(int* ends, unsigned int size, int mode);
    int(__cdecl* dup)(int fd);
    int(__cdecl* dup2)(int fd, int target);
    int(__cdecl* close)(int fd);
    int(__cdecl* read)(int fd, void* buffer, unsigned int size);
    intptr_t(__cdecl* get_osfhandle)(int fd);
    int(__cdecl* open_osfhandle)(intptr_t handle, int mode);
    int(__cdecl* setmode)(int fd, int mode);
} runtime;

#define PROC(module, name) ((void (*)(void))GetProcAddress(module, name))

static int load_runtime(runtime* r)
{
    HMODULE msvcrt = load_like_ctypes(L"msvcrt.dll");
    if (msvcrt == NULL || msvcrt != GetModuleHandleW(L"msvcrt.dll")) {
        return 0; /* not the msvcrt.dll that the DLL writes through */
    }
    r->fflush = (int(__cdecl*)(void*))PROC(msvcrt, "fflush");
    r->pipe = (int(__cdecl*)(int*, unsigned int, int))PROC(msvcrt, "_pipe");
    r->dup = (int(__cdecl*)(int))PROC(msvcrt, "_dup");
    r->dup2 = (int(__cdecl*)(int, int))PROC(msvcrt, "_dup2");
    r->close = (int(__cdecl*)(int))PROC(msvcrt, "_close");
    r->read = (int(__cdecl*)(int, void*, unsigned int))PROC(msvcrt, "_read");
    r->get_osfhandle = (intptr_t(__cdecl*)(int))PROC(msvcrt, "_get_osfhandle");
    r->open_osfhandle = (int(__cdecl*)(intptr_t, int))PROC(msvcrt, "_open_osfhandle");
    r->setmode = (int(__cdecl*)(int, int))PROC(msvcrt, "_setmode");
    return r->fflush && r->pipe && r->dup && r->dup2 && r->close && r->read && r->get_osfhandle
           && r->open_osfhandle && r->setmode;
}

typedef struct saved_stdout {
    int open;
    intptr_t handle;
    int mode;
    DWORD flags;
} saved_stdout;

/* save_stdout: 0 for None (no redirect). */
static int save_stdout(const runtime* r, saved_stdout* saved)
{
    int mode;
    saved->open = 0;
    saved->handle = r->get_osfhandle(STANDARD_OUTPUT);
    if (saved->handle == -1 || saved->handle == -2 || saved->handle == 0) {
        return 1;
    }
    SetLastError(0); /* ctypes.set_last_error(0) */
    if (GetFileType((HANDLE)saved->handle) == FILE_TYPE_UNKNOWN && GetLastError() != 0) {
        return 1;
    }
    if (!GetHandleInformation((HANDLE)saved->handle, &saved->flags)
        || !SetHandleInformation((HANDLE)saved->handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                 HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
        return 0;
    }
    mode = r->setmode(STANDARD_OUTPUT, TEXT_MODE);
    saved->mode = mode == -1 ? TEXT_MODE : mode;
    saved->open = 1;
    return 1;
}

static void release_handle(const saved_stdout* saved)
{
    SetHandleInformation((HANDLE)saved->handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                         saved->flags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
}

static void restore_stdout(const runtime* r, const saved_stdout* saved)
{
    int fd;
    r->close(STANDARD_OUTPUT);
    if (!saved->open) {
        return;
    }
    fd = r->open_osfhandle(saved->handle, saved->mode);
    if (fd >= 0 && fd != STANDARD_OUTPUT) {
        r->dup2(fd, STANDARD_OUTPUT);
        r->close(fd);
    }
    release_handle(saved);
}

static void forget_stdout(const runtime* r, const saved_stdout* saved)
{
    if (saved->open) {
        r->setmode(STANDARD_OUTPUT, saved->mode);
        release_handle(saved);
    }
}

/* --- _capture.py: the redirect around one call, the drain on a thread of its own. --- */

typedef struct drain {
    const runtime* r;
    int read_end;
    char* bytes;
    size_t length;
} drain;

static DWORD WINAPI drain_pipe(LPVOID argument)
{
    drain* d = argument;
    static char chunk[PIPE_BYTES];
    int count;
    while ((count = d->r->read(d->read_end, chunk, PIPE_BYTES)) > 0) {
        d->bytes = realloc(d->bytes, d->length + (size_t)count + 1);
        memcpy(d->bytes + d->length, chunk, (size_t)count);
        d->length += (size_t)count;
    }
    return 0;
}

typedef int (*operation_fn)(const char* path, const images_checker_callbacks* callbacks);

/* call_capturing_stdout; the message ends up NUL-terminated in *message (free it). */
static int call_capturing_stdout(const runtime* r, operation_fn operation, const char* path,
                                 char** message)
{
    saved_stdout saved;
    int ends[2], end, result;
    drain d = {r, -1, NULL, 0};
    HANDLE thread;
    *message = calloc(1, 1);
    r->fflush(NULL);
    if (!save_stdout(r, &saved)) {
        return operation(path, NULL);
    }
    if (r->pipe(ends, PIPE_BYTES, BINARY_MODE | NO_INHERIT) != 0) {
        forget_stdout(r, &saved);
        return operation(path, NULL);
    }
    for (end = 0; end < 2; ++end) { /* _moved_off_standard_output */
        if (ends[end] == STANDARD_OUTPUT) {
            ends[end] = r->dup(STANDARD_OUTPUT);
        }
    }
    d.read_end = ends[0];
    thread = CreateThread(NULL, 0, drain_pipe, &d, 0, NULL);
    r->dup2(ends[1], STANDARD_OUTPUT);
    r->close(ends[1]);

    result = operation(path, NULL);

    r->fflush(NULL);
    restore_stdout(r, &saved);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    r->close(d.read_end);
    if (d.bytes) {
        d.bytes[d.length] = '\0';
        free(*message);
        *message = d.bytes;
    }
    return result;
}

/* --- The cases. --- */

static void expect_call(const runtime* r, const char* name, operation_fn operation,
                        const char* path, int result, const char* message)
{
    char* got;
    char detail[256] = "";
    int code = call_capturing_stdout(r, operation, path, &got);
    int passed = code == result && strcmp(got, message) == 0;
    if (!passed) {
        snprintf(detail, sizeof detail, "result %d, message %.120s (%u bytes)", code, got,
                 (unsigned)strlen(got));
    }
    report(passed, name, detail);
    free(got);
}

static void append_to(const char* path)
{
    FILE* file = fopen(path, "ab");
    fputs("x", file);
    fclose(file);
}

/* A scatter description in folder `dir` naming one image of a name of `length` bytes. */
static char* long_image_name(const char* dir, size_t length)
{
    static const char head[] =
        "<root><storage_type name=\"EMMC\"><partition_index name=\"A\">"
        "<file_name>";
    static const char tail[] = ".img</file_name></partition_index></storage_type></root>";
    char path[MAX_PATH];
    char* message = malloc(strlen("File not found:") + strlen(dir) + length + 8);
    FILE* file;
    snprintf(path, sizeof path, "%s\\scatter.xml", dir);
    CreateDirectoryA(dir, NULL);
    file = fopen(path, "wb");
    fputs(head, file);
    sprintf(message, "File not found:%s\\", dir);
    memset(message + strlen(message), 'a', length);
    message[strlen("File not found:") + strlen(dir) + 1 + length] = '\0';
    fputs(message + strlen("File not found:") + strlen(dir) + 1, file);
    fputs(tail, file);
    fclose(file);
    strcat(message, ".img");
    return message;
}

static void messages(const runtime* r, operation_fn label, operation_fn verify)
{
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    intptr_t before = r->get_osfhandle(STANDARD_OUTPUT);
    DWORD flags = 0, written = 0;
    char* long_message;
    int saved;

    expect_call(r, "label of the example build", label, "device\\scatter.xml", 0, "");
    expect_call(r, "verify of it", verify, "device\\scatter.xml", 0, "");
    append_to("device\\boot.img");
    expect_call(r, "verify of a changed image", verify, "device\\scatter.xml", -1,
                "Image checksum mismatch: \"device\\boot.img\"");
    DeleteFileA("device\\system.img");
    expect_call(r, "label of a missing image right after", label, "device\\scatter.xml", -1,
                "File not found:device\\system.img");
    expect_call(r, "verify of a missing scatter description", verify, "nothing\\scatter.xml", -2,
                "");
    long_message = long_image_name("long", 70000);
    expect_call(r, "a message beyond the pipe's 64 KiB", label, "long\\scatter.xml", -1,
                long_message);
    free(long_message);

    report(r->get_osfhandle(STANDARD_OUTPUT) == before && GetStdHandle(STD_OUTPUT_HANDLE) == handle,
           "descriptor 1 holds the standard output handle itself again", "");
    report(GetHandleInformation(handle, &flags) && !(flags & HANDLE_FLAG_PROTECT_FROM_CLOSE)
               && WriteFile(handle, "host output after the calls\n", 28, &written, NULL)
               && written == 28,
           "the standard output handle is open and unprotected again", "");

    /* A process whose msvcrt descriptor 1 is not open (a GUI program, a daemon). */
    saved = r->dup(STANDARD_OUTPUT);
    r->close(STANDARD_OUTPUT);
    expect_call(r, "with descriptor 1 closed: the message all the same", label,
                "device\\scatter.xml", -1, "File not found:device\\system.img");
    report(r->get_osfhandle(STANDARD_OUTPUT) == -1, "and descriptor 1 closed again", "");
    r->dup2(saved, STANDARD_OUTPUT);
    r->close(saved);
}

int main(void)
{
    runtime r;
    HMODULE library;
    operation_fn label, verify;

    finding_the_dll();
    library = load_like_ctypes(PACKAGE_FOLDER L"\\korvix_images_checker.dll");
    if (library == NULL || !load_runtime(&r)) {
        report(0, "the DLL and msvcrt.dll's functions", "not loaded");
        return 1;
    }
    label = (operation_fn)PROC(library, "korvix_images_checker_label");
    verify = (operation_fn)PROC(library, "korvix_images_checker_verify");
    messages(&r, label, verify);
    return failures == 0 ? 0 : 1;
}
