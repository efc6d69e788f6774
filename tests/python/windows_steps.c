/* The Windows half of the Python package, which no Python runs here: the same calls of
   kernel32 and msvcrt.dll, in the same order and with the argument types that its ctypes
   prototypes give them (bindings/python/korvix_images_checker/_library.py, _capture.py,
   _stdout_windows.py), made from C under Wine. Finding the DLL as ctypes loads it on
   Python 3.8 and later, then the message of calls through the redirect of msvcrt.dll's
   descriptor 1, each call's calls recorded and compared with its section of
   windows_calls.txt, the table that the package's own code meets against a stand-in on
   Linux (test_windows_calls.py). Run in a folder holding site-packages/ (the platform wheel
   unpacked as pip installs it: the package's folder with the DLL), elsewhere/ (a copy of
   the DLL), device/ (a copy of the example build) and windows_calls.txt; this program's own
   folder holds no DLL. Prints one line per case on standard error; exit code 0 when every
   case passed. */
#include <windows.h>

#include <errno.h>
#include <stdarg.h>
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
#define KEPT_COPY 30
/* The table's sections of a call with descriptor 1 open. */
#define OPEN "descriptor 1 open, a message"
#define OPEN_QUIET "descriptor 1 open, no message"
#define NO_CONSOLE "no console, a message"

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

/* --- windows_calls.txt: the table of the package's calls, and this program's record. --- */

#define MAX_LINES 400
#define LINE_BYTES 160

/* Lines of the package and this program alone, and of the .NET binding alone. */
#define PYTHON_ONLY "Python only: "
#define DOTNET_ONLY ".NET only: "

static char table[MAX_LINES][LINE_BYTES]; /* "[section]", then its lines */
static int table_lines;

static int read_table(const char* path)
{
    char line[LINE_BYTES];
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    while (fgets(line, sizeof line, file) && table_lines < MAX_LINES) {
        size_t length = strcspn(line, "\r\n");
        while (length > 0 && line[length - 1] == ' ') {
            --length;
        }
        line[length] = '\0';
        if (length > 0 && line[0] != '#' && strncmp(line, DOTNET_ONLY, strlen(DOTNET_ONLY)) != 0) {
            strcpy(table[table_lines++], strncmp(line, PYTHON_ONLY, strlen(PYTHON_ONLY)) == 0
                                             ? line + strlen(PYTHON_ONLY)
                                             : line);
        }
    }
    fclose(file);
    return 1;
}

/* The index of the line after "[name]" (or "[name] note"), -1 where there is none. */
static int section(const char* name)
{
    int i;
    size_t length = strlen(name);
    for (i = 0; i < table_lines; ++i) {
        if (table[i][0] == '[' && strncmp(table[i] + 1, name, length) == 0
            && table[i][length + 1] == ']') {
            return i + 1;
        }
    }
    return -1;
}

static int section_end(int line)
{
    while (line < table_lines && table[line][0] != '[') {
        ++line;
    }
    return line;
}

/* What one call through the redirect made: the main thread's calls, then the drain's. */
typedef struct record {
    char main[64][LINE_BYTES];
    int main_lines;
    char drain[8][LINE_BYTES];
    int drain_lines;
    intptr_t handles[8]; /* H1, H2, ... in order of appearance */
    int handle_count;
    DWORD main_thread;
    int on;
} record;

static record trace;

static void start_record(void)
{
    memset(&trace, 0, sizeof trace);
    trace.main_thread = GetCurrentThreadId();
    trace.on = 1;
}

static void note(const char* format, ...)
{
    char line[LINE_BYTES];
    va_list arguments;
    if (!trace.on) {
        return;
    }
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (GetCurrentThreadId() == trace.main_thread) {
        if (trace.main_lines < 64) {
            strcpy(trace.main[trace.main_lines++], line);
        }
    } else if (trace.drain_lines == 0 || strcmp(trace.drain[trace.drain_lines - 1], line) != 0) {
        if (trace.drain_lines < 8) {
            strcpy(trace.drain[trace.drain_lines++], line);
        }
    }
}

/* A handle as the table names it; each call gets its own buffer of the few it needs. */
static const char* handle_name(intptr_t value)
{
    static char names[16][8];
    static int next;
    char* name = names[next++ % 16];
    int i;
    if (value == 0 || value < 0) {
        snprintf(name, 8, value == 0 ? "NULL" : "%d", (int)value);
        return name;
    }
    for (i = 0; i < trace.handle_count && trace.handles[i] != value; ++i) {
    }
    if (i == trace.handle_count && i < 8) {
        trace.handles[trace.handle_count++] = value;
    }
    snprintf(name, 8, "H%d", i + 1);
    return name;
}

/* Compares the record with the table's section `name`: "" when they agree, else the first
   line that differs. */
static void compare_record(const char* name, char* difference, size_t size)
{
    int line = section(name), end, i, lines;
    char got[LINE_BYTES + 8];
    trace.on = 0;
    if (line < 0) {
        snprintf(difference, size, "no section [%s] in the table", name);
        return;
    }
    end = section_end(line);
    lines = trace.main_lines + trace.drain_lines;
    for (i = 0; i < lines || line + i < end; ++i) {
        const char* expected = line + i < end ? table[line + i] : "(nothing)";
        if (i >= lines) {
            strcpy(got, "(nothing)");
        } else if (i < trace.main_lines) {
            strcpy(got, trace.main[i]);
        } else {
            snprintf(got, sizeof got, "drain: %s", trace.drain[i - trace.main_lines]);
        }
        if (strcmp(got, expected) != 0) {
            snprintf(difference, size, "[%s] line %d: made %s, the table has %s", name, i + 1, got,
                     expected);
            return;
        }
    }
    difference[0] = '\0';
}

/* The table's n-th name of the DLLs, the package's folder for PACKAGE: NULL where it has none. */
static const wchar_t* dll_name(int n)
{
    static wchar_t names[3][MAX_PATH];
    int line = section("the DLL's names");
    const char* name;
    if (line < 0 || line + n >= section_end(line)) {
        return NULL;
    }
    name = table[line + n];
    if (strncmp(name, "PACKAGE\\", 8) == 0) {
        swprintf(names[n], MAX_PATH, L"%ls\\%hs", PACKAGE_FOLDER, name + 8);
    } else {
        swprintf(names[n], MAX_PATH, L"%hs", name);
    }
    return names[n];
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
    module = load_like_ctypes(dll_name(1));
    report(module == NULL && GetLastError() == ERROR_MOD_NOT_FOUND,
           "by name, with the DLL's folder only on PATH: not found (126)", "");
    SetEnvironmentVariableW(L"PATH", path);
    if (module) {
        FreeLibrary(module);
    }

    /* os.add_dll_directory */
    cookie = AddDllDirectory(elsewhere);
    module = load_like_ctypes(dll_name(1));
    report(module != NULL && module_is_in(module, L"elsewhere"),
           "by name, from a folder given to AddDllDirectory", "");
    if (module) {
        FreeLibrary(module);
    }
    RemoveDllDirectory(cookie);

    /* The package's folder: a full path, its dependencies from the system's folders. */
    module = load_like_ctypes(dll_name(0));
    report(module != NULL && module_is_in(module, PACKAGE_FOLDER),
           "by full path from the installed wheel's package folder", "");
    if (module) {
        FreeLibrary(module);
    }
}

/* --- _stdout_windows.py: msvcrt.dll's descriptor functions, ctypes prototypes. --- */

typedef struct msvcrt_file { /* msvcrt.dll's FILE */
    char* ptr;
    int count;
    char* base;
    int flags;
    int fd;
    int charbuf;
    int buffer_size;
    char* temporary_name;
} msvcrt_file;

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
    void*(__cdecl* iob_func)(void);
    int*(__cdecl* errno_location)(void);
    int(__cdecl* fileno)(void* stream);
} runtime;

#define PROC(module, name) ((void (*)(void))GetProcAddress(module, name))

/* The functions in the order of the table's prototypes, each from the DLL it names there. */
static int load_runtime(runtime* r)
{
    static const char* const names[] = {
        "fflush",         "_pipe",           "_dup",     "_dup2",      "_close", "_read",
        "_get_osfhandle", "_open_osfhandle", "_setmode", "__iob_func", "_errno", "_fileno"};
    void (**slots[])(void) = {(void (**)(void)) & r->fflush,
                              (void (**)(void)) & r->pipe,
                              (void (**)(void)) & r->dup,
                              (void (**)(void)) & r->dup2,
                              (void (**)(void)) & r->close,
                              (void (**)(void)) & r->read,
                              (void (**)(void)) & r->get_osfhandle,
                              (void (**)(void)) & r->open_osfhandle,
                              (void (**)(void)) & r->setmode,
                              (void (**)(void)) & r->iob_func,
                              (void (**)(void)) & r->errno_location,
                              (void (**)(void)) & r->fileno};
    HMODULE msvcrt = load_like_ctypes(dll_name(2));
    int line = section("the prototypes"), end = section_end(line), found = 0;
    if (msvcrt == NULL || msvcrt != GetModuleHandleW(L"msvcrt.dll") || line < 0) {
        return 0; /* not the msvcrt.dll that the DLL writes through */
    }
    for (; line < end; ++line) {
        char dll[32], name[64];
        const char* open = strchr(table[line], '(');
        const char* start = open;
        HMODULE module = GetModuleHandleA(sscanf(table[line], "%31s", dll) == 1 ? dll : "");
        while (start > table[line] && start[-1] != ' ' && start[-1] != '*') {
            --start;
        }
        if (open == NULL || module == NULL || (size_t)(open - start) >= sizeof name) {
            return 0;
        }
        memcpy(name, start, (size_t)(open - start));
        name[open - start] = '\0';
        if (GetProcAddress(module, name) == NULL) {
            return 0;
        }
        if (module == msvcrt) {
            if (found >= 12 || strcmp(names[found], name) != 0) {
                return 0;
            }
            *slots[found++] = PROC(msvcrt, name);
        }
    }
    return found == 12;
}

/* Each call the package makes, made and noted as the table spells it. */
static int flush_all(const runtime* r)
{
    int result = r->fflush(NULL);
    note("fflush(NULL) = %d", result);
    return result;
}

static int* errno_of(const runtime* r)
{
    note("_errno() = errno");
    return r->errno_location();
}

static intptr_t get_osfhandle(const runtime* r, int fd)
{
    intptr_t handle = r->get_osfhandle(fd);
    note("_get_osfhandle(%d) = %s", fd, handle_name(handle));
    return handle;
}

static int open_osfhandle(const runtime* r, intptr_t handle, int mode)
{
    int fd = r->open_osfhandle(handle, mode);
    note("_open_osfhandle(%s, %#x) = %d", handle_name(handle), mode, fd);
    return fd;
}

static int set_mode(const runtime* r, int fd, int mode)
{
    int result = r->setmode(fd, mode);
    note("_setmode(%d, %#x) = %#x", fd, mode, result);
    return result;
}

static int make_pipe(const runtime* r, int ends[2], unsigned int size, int mode)
{
    int result = r->pipe(ends, size, mode);
    note("_pipe(ends, %u, %#x) = %d [%d, %d]", size, mode, result, ends[0], ends[1]);
    return result;
}

static int dup_fd(const runtime* r, int fd)
{
    int result = r->dup(fd);
    note("_dup(%d) = %d", fd, result);
    return result;
}

static int dup2_fd(const runtime* r, int fd, int target)
{
    int result = r->dup2(fd, target);
    note("_dup2(%d, %d) = %d", fd, target, result);
    return result;
}

static int close_fd(const runtime* r, int fd)
{
    int result = r->close(fd);
    note("_close(%d) = %d", fd, result);
    return result;
}

static int read_fd(const runtime* r, int fd, void* buffer, unsigned int size)
{
    int result = r->read(fd, buffer, size);
    note("_read(%d, buffer, %u) = %s", fd, size, result > 0 ? "n" : result == 0 ? "0" : "-1");
    return result;
}

static char* iob(const runtime* r)
{
    note("__iob_func() = IOB");
    return r->iob_func();
}

static int file_number(const runtime* r, char* stream, char* streams)
{
    int result = r->fileno(stream);
    note("_fileno(IOB+%d) = %d", (int)((stream - streams) / (int)sizeof(msvcrt_file)), result);
    return result;
}

static HANDLE create_file(const wchar_t* name, DWORD access, DWORD share, DWORD disposition)
{
    HANDLE handle = CreateFileW(name, access, share, NULL, disposition, 0, NULL);
    note("CreateFileW(\"%ls\", %#lx, %lu, NULL, %lu, 0, NULL) = %s", name, (unsigned long)access,
         (unsigned long)share, (unsigned long)disposition, handle_name((intptr_t)handle));
    return handle;
}

static BOOL close_handle(HANDLE handle)
{
    BOOL result = CloseHandle(handle);
    note("CloseHandle(%s) = %d", handle_name((intptr_t)handle), result ? 1 : 0);
    return result;
}

static void set_last_error(DWORD error) /* ctypes.set_last_error */
{
    SetLastError(error);
    note("SetLastError(%lu)", (unsigned long)error);
}

static DWORD get_last_error(void) /* ctypes.get_last_error */
{
    DWORD error = GetLastError();
    note("GetLastError() = %lu", (unsigned long)error);
    return error;
}

static DWORD get_file_type(HANDLE handle)
{
    DWORD type = GetFileType(handle);
    DWORD error = GetLastError();
    note("GetFileType(%s) = %s", handle_name((intptr_t)handle), type ? "type" : "0");
    SetLastError(error);
    return type;
}

static BOOL get_handle_information(HANDLE handle, DWORD* flags)
{
    BOOL result = GetHandleInformation(handle, flags);
    note("GetHandleInformation(%s, flags) = %d", handle_name((intptr_t)handle), result ? 1 : 0);
    return result;
}

static BOOL set_handle_information(HANDLE handle, DWORD mask, DWORD flags)
{
    BOOL result = SetHandleInformation(handle, mask, flags);
    note("SetHandleInformation(%s, %lu, %lu) = %d", handle_name((intptr_t)handle),
         (unsigned long)mask, (unsigned long)flags, result ? 1 : 0);
    return result;
}

typedef struct saved_stdout {
    int open;
    intptr_t handle;
    int mode;
    DWORD flags;
} saved_stdout;

/* _open_without_handle: a process without a console. */
static int open_without_handle(const runtime* r)
{
    intptr_t handle;
    *errno_of(r) = 0;
    handle = get_osfhandle(r, STANDARD_OUTPUT);
    return handle == -2 || (handle == -1 && *errno_of(r) != EBADF);
}

/* _adopt_null_device */
static int adopt_null_device(const runtime* r)
{
    char* streams = iob(r);
    char* msvcrt_stdout = streams + sizeof(msvcrt_file);
    HANDLE null_device =
        create_file(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    int fd, moved = 1;
    if (null_device == NULL || null_device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    fd = open_osfhandle(r, (intptr_t)null_device, TEXT_MODE);
    if (fd < 0) {
        close_handle(null_device);
        return 0;
    }
    if (fd != STANDARD_OUTPUT) {
        moved = dup2_fd(r, fd, STANDARD_OUTPUT) == 0;
        close_fd(r, fd);
    }
    if (moved && file_number(r, msvcrt_stdout, streams) < 0) {
        ((msvcrt_file*)msvcrt_stdout)->fd = STANDARD_OUTPUT;
    }
    return moved;
}

/* save_stdout: 0 for None (no redirect). */
static int save_stdout(const runtime* r, saved_stdout* saved)
{
    int mode;
    saved->open = 0;
    if (open_without_handle(r) && !adopt_null_device(r)) {
        return 0;
    }
    saved->handle = get_osfhandle(r, STANDARD_OUTPUT);
    if (saved->handle == -1 || saved->handle == -2 || saved->handle == 0) {
        return 1;
    }
    set_last_error(0);
    if (get_file_type((HANDLE)saved->handle) == FILE_TYPE_UNKNOWN && get_last_error() != 0) {
        close_fd(r, STANDARD_OUTPUT);
        return 1;
    }
    if (!get_handle_information((HANDLE)saved->handle, &saved->flags)
        || !set_handle_information((HANDLE)saved->handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                   HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
        return 0;
    }
    mode = set_mode(r, STANDARD_OUTPUT, TEXT_MODE);
    saved->mode = mode == -1 ? TEXT_MODE : mode;
    saved->open = 1;
    return 1;
}

static void release_handle(const saved_stdout* saved)
{
    set_handle_information((HANDLE)saved->handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                           saved->flags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
}

static void restore_stdout(const runtime* r, const saved_stdout* saved)
{
    int fd;
    close_fd(r, STANDARD_OUTPUT);
    if (!saved->open) {
        return;
    }
    fd = open_osfhandle(r, saved->handle, saved->mode);
    if (fd >= 0 && fd != STANDARD_OUTPUT) {
        dup2_fd(r, fd, STANDARD_OUTPUT);
        close_fd(r, fd);
    }
    release_handle(saved);
}

static void forget_stdout(const runtime* r, const saved_stdout* saved)
{
    if (saved->open) {
        set_mode(r, STANDARD_OUTPUT, saved->mode);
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
    while ((count = read_fd(d->r, d->read_end, chunk, PIPE_BYTES)) > 0) {
        d->bytes = realloc(d->bytes, d->length + (size_t)count + 1);
        memcpy(d->bytes + d->length, chunk, (size_t)count);
        d->length += (size_t)count;
    }
    return 0;
}

typedef int (*operation_fn)(const char* path, const images_checker_callbacks* callbacks);

static int call(operation_fn operation, const char* path)
{
    note("call");
    return operation(path, NULL);
}

/* call_capturing_stdout; the message ends up NUL-terminated in *message (free it). */
static int call_capturing_stdout(const runtime* r, operation_fn operation, const char* path,
                                 char** message)
{
    saved_stdout saved;
    int ends[2], end, result;
    drain d = {r, -1, NULL, 0};
    HANDLE thread;
    *message = calloc(1, 1);
    flush_all(r);
    if (!save_stdout(r, &saved)) {
        return call(operation, path);
    }
    if (make_pipe(r, ends, PIPE_BYTES, BINARY_MODE | NO_INHERIT) != 0) {
        forget_stdout(r, &saved);
        return call(operation, path);
    }
    for (end = 0; end < 2; ++end) { /* _move_off_standard_output */
        if (ends[end] == STANDARD_OUTPUT) {
            ends[end] = dup_fd(r, STANDARD_OUTPUT);
        }
    }
    d.read_end = ends[0];
    thread = CreateThread(NULL, 0, drain_pipe, &d, 0, NULL);
    dup2_fd(r, ends[1], STANDARD_OUTPUT);
    close_fd(r, ends[1]);

    result = call(operation, path);

    flush_all(r);
    restore_stdout(r, &saved);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    close_fd(r, d.read_end);
    if (d.bytes) {
        d.bytes[d.length] = '\0';
        free(*message);
        *message = d.bytes;
    }
    return result;
}

/* --- The cases. --- */

/* The call sections of the table that some case compared its record with. */
static const char* made[8];
static int made_count;

/* One call through the redirect: its result, its message, and its calls against the table's
   section `calls`. */
static void expect_call(const runtime* r, const char* calls, const char* name,
                        operation_fn operation, const char* path, int result, const char* message)
{
    char* got;
    char detail[512] = "";
    int code, passed, i;
    start_record();
    code = call_capturing_stdout(r, operation, path, &got);
    compare_record(calls, detail, sizeof detail);
    passed = code == result && strcmp(got, message) == 0 && detail[0] == '\0';
    if (code != result || strcmp(got, message) != 0) {
        size_t length = strlen(detail);
        snprintf(detail + length, sizeof detail - length, "%sresult %d, message %.120s (%u bytes)",
                 length ? "; " : "", code, got, (unsigned)strlen(got));
    }
    report(passed, name, detail);
    free(got);
    for (i = 0; i < made_count && strcmp(made[i], calls) != 0; ++i) {
    }
    if (i == made_count && made_count < 8) {
        made[made_count++] = calls;
    }
}

/* Every section of calls that the table does not leave to the Python tests alone. */
static void every_section_made(void)
{
    int line, i;
    for (line = 0; line < table_lines; ++line) {
        const char* name = table[line] + 1;
        const char* close = strchr(table[line], ']');
        if (table[line][0] != '[' || close == NULL || close[1] != '\0'
            || strncmp(name, "the ", 4) == 0) {
            continue;
        }
        for (i = 0; i < made_count; ++i) {
            if (strlen(made[i]) == (size_t)(close - name)
                && strncmp(made[i], name, (size_t)(close - name)) == 0) {
                break;
            }
        }
        report(i < made_count, "the table's section made under Wine", table[line]);
    }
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

/* A copy of descriptor 1, kept where it takes none of the descriptors the redirect gets. */
static int keep_standard_output(const runtime* r)
{
    int copy = r->dup(STANDARD_OUTPUT);
    r->dup2(copy, KEPT_COPY);
    r->close(copy);
    return KEPT_COPY;
}

static void messages(const runtime* r, operation_fn label, operation_fn verify)
{
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    intptr_t before = r->get_osfhandle(STANDARD_OUTPUT);
    DWORD flags = 0, written = 0;
    char* long_message;
    int saved;

    expect_call(r, OPEN_QUIET, "label of the example build", label, "device\\scatter.xml", 0, "");
    expect_call(r, OPEN_QUIET, "verify of it", verify, "device\\scatter.xml", 0, "");
    append_to("device\\boot.img");
    expect_call(r, OPEN, "verify of a changed image", verify, "device\\scatter.xml", -1,
                "Image checksum mismatch: \"device\\boot.img\"");
    DeleteFileA("device\\system.img");
    expect_call(r, OPEN, "label of a missing image right after", label, "device\\scatter.xml", -1,
                "File not found:device\\system.img");
    expect_call(r, OPEN_QUIET, "verify of a missing scatter description", verify,
                "nothing\\scatter.xml", -2, "");
    long_message = long_image_name("long", 70000);
    expect_call(r, OPEN, "a message beyond the pipe's 64 KiB", label, "long\\scatter.xml", -1,
                long_message);
    free(long_message);

    report(r->get_osfhandle(STANDARD_OUTPUT) == before && GetStdHandle(STD_OUTPUT_HANDLE) == handle,
           "descriptor 1 holds the standard output handle itself again", "");
    report(GetHandleInformation(handle, &flags) && !(flags & HANDLE_FLAG_PROTECT_FROM_CLOSE)
               && WriteFile(handle, "host output after the calls\n", 28, &written, NULL)
               && written == 28,
           "the standard output handle is open and unprotected again", "");

    /* A process whose msvcrt descriptor 1 is not open (a GUI program, a daemon). */
    saved = keep_standard_output(r);
    r->close(STANDARD_OUTPUT);
    expect_call(r, "descriptor 1 closed, a message",
                "with descriptor 1 closed: the message all the same", label, "device\\scatter.xml",
                -1, "File not found:device\\system.img");
    report(r->get_osfhandle(STANDARD_OUTPUT) == -1, "and descriptor 1 closed again", "");
    r->dup2(saved, STANDARD_OUTPUT);
    r->close(saved);

    /* Descriptor 1's handle closed by another C runtime that held it too: last, as the
       process's standard output handle is gone afterwards. */
    saved = keep_standard_output(r);
    CloseHandle((HANDLE)r->get_osfhandle(STANDARD_OUTPUT));
    expect_call(r, "descriptor 1's handle closed underneath, a message",
                "with descriptor 1's handle closed underneath: the message all the same", label,
                "device\\scatter.xml", -1, "File not found:device\\system.img");
    report(r->get_osfhandle(STANDARD_OUTPUT) == -1, "and descriptor 1 closed afterwards", "");
    r->dup2(saved, STANDARD_OUTPUT);
    r->close(saved);
}

/* The process without a console (pythonw.exe): this program again, without standard input
   or output handles and with this one's standard error, on which it reports; msvcrt's
   descriptors 0 and 1 are then open without a handle. */
static void without_a_console(void)
{
    wchar_t self[MAX_PATH], command_line[MAX_PATH + 16];
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    HANDLE error_copy = NULL;
    DWORD exit_code = 1;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error_copy;
    GetModuleFileNameW(NULL, self, MAX_PATH);
    swprintf(command_line, MAX_PATH + 16, L"\"%ls\" --no-console", self);
    if (!CreateProcessW(self, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        report(0, "the process without a console", "not started");
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(error_copy);
    failures += exit_code != 0;
    made[made_count++] = NO_CONSOLE;
}

int main(int argc, char** argv)
{
    runtime r;
    HMODULE library;
    operation_fn label, verify;
    int no_console = argc == 2 && strcmp(argv[1], "--no-console") == 0;

    if (!read_table("windows_calls.txt")) {
        report(0, "the table of calls", "windows_calls.txt not read");
        return 1;
    }
    if (!no_console) {
        finding_the_dll();
    }
    library = load_like_ctypes(dll_name(0));
    if (library == NULL || !load_runtime(&r)) {
        report(0, "the DLL and msvcrt.dll's functions", "not loaded");
        return 1;
    }
    label = (operation_fn)PROC(library, "korvix_images_checker_label");
    verify = (operation_fn)PROC(library, "korvix_images_checker_verify");
    if (no_console) {
        expect_call(&r, NO_CONSOLE, "without a console: the message all the same", label,
                    "device\\scatter.xml", -1, "File not found:device\\system.img");
        expect_call(&r, OPEN, "and so on the NUL device in descriptor 1 from then on", label,
                    "device\\scatter.xml", -1, "File not found:device\\system.img");
        return failures;
    }
    messages(&r, label, verify);
    without_a_console();
    every_section_made();
    return failures == 0 ? 0 : 1;
}
