/* The message helper on Windows when a step of its redirect fails, each case in a process of
   its own (this program started again with the case's number, its standard output a file of
   the case's own), with descriptor 1 that file, closed, or open with a handle that another
   runtime has closed:
   - the call still runs and its message goes where descriptor 1 goes (or is taken all the
     same, where only the text mode could not be set or nothing fails);
   - afterwards descriptor 1 holds the same handle in the host's mode (or is closed, where it
     was closed or its handle was),
     that handle is no longer protected from closing, and no handle is left over;
   - where descriptor 0 was closed during the call, descriptor 1 comes back as a copy of its
     handle, which still writes to the same file.
   The steps fail through stand-ins for the Windows and msvcrt.dll functions that the helper
   calls: macros of their names, defined before the helper is included. A case that has not
   ended after CASE_LIMIT_MS fails by name (a helper waiting for ever on its drain).
   Working directory: writable; the cases write broken.xml and their stdout files there. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "message_table.h"

#define BROKEN_SCATTER "broken.xml"
#define BROKEN_MESSAGE "<unspecified file>(1): unexpected end of data"
#define CASE_LIMIT_MS 20000

enum failing_step {
    NOTHING,
    RUNTIME_LIBRARY,
    RUNTIME_PROCEDURE,
    NULL_DEVICE,
    NULL_DEVICE_DESCRIPTOR,
    HANDLE_INFORMATION,
    HANDLE_PROTECTION,
    TEXT_MODE,
    PIPE,
    DRAIN_THREAD,
    PIPE_TO_DESCRIPTOR_1,
    PIPE_END_OFF_1
};

/* Descriptor 1 when the call starts. */
enum descriptor_1 {
    THE_FILE,     /* the case's file */
    CLOSED,       /* closed */
    HANDLE_CLOSED /* open, its handle closed underneath: no longer a handle of the process */
};

struct failure_case {
    const char* name;
    enum failing_step step;
    enum descriptor_1 stdout_state;
    int close_0;          /* the operation closes descriptor 0 while the call runs */
    int message_captured; /* the message is taken, not written to descriptor 1 */
    int mode_kept;        /* 1: the host's binary mode; 0: text, where it cannot be read */
};

static const struct failure_case CASES[] = {
    {"msvcrt.dll not loaded: no redirect", RUNTIME_LIBRARY, THE_FILE, 0, 0, 1},
    {"a function of msvcrt.dll missing: no redirect", RUNTIME_PROCEDURE, THE_FILE, 0, 0, 1},
    {"descriptor 1 without a handle, no NUL device", NULL_DEVICE, THE_FILE, 0, 0, 1},
    {"descriptor 1 without a handle, no descriptor for the NUL device", NULL_DEVICE_DESCRIPTOR,
     THE_FILE, 0, 0, 1},
    {"the handle's information cannot be read", HANDLE_INFORMATION, THE_FILE, 0, 0, 1},
    {"the handle cannot be protected from closing", HANDLE_PROTECTION, THE_FILE, 0, 0, 1},
    {"no text mode for descriptor 1: the message taken all the same", TEXT_MODE, THE_FILE, 0, 1, 0},
    {"no pipe, descriptor 1 a file", PIPE, THE_FILE, 0, 0, 1},
    {"no pipe, descriptor 1 closed", PIPE, CLOSED, 0, 0, 1},
    {"no drain thread, descriptor 1 a file", DRAIN_THREAD, THE_FILE, 0, 0, 1},
    {"no drain thread, descriptor 1 closed", DRAIN_THREAD, CLOSED, 0, 0, 1},
    {"the pipe cannot become descriptor 1, descriptor 1 a file", PIPE_TO_DESCRIPTOR_1, THE_FILE, 0,
     0, 1},
    {"the pipe cannot become descriptor 1, descriptor 1 closed", PIPE_TO_DESCRIPTOR_1, CLOSED, 0, 0,
     1},
    {"the pipe's end in a free descriptor 1 cannot move off it", PIPE_END_OFF_1, CLOSED, 0, 0, 1},
    {"descriptor 0 closed during the call: descriptor 1 back as a copy", NOTHING, THE_FILE, 1, 1,
     1},
    {"descriptor 1's handle closed underneath: the message taken, descriptor 1 closed after",
     NOTHING, HANDLE_CLOSED, 0, 1, 1},
};

#define CASE_COUNT (sizeof CASES / sizeof CASES[0])

/* The child's exit status: one bit per check that failed. */
enum {
    WRONG_MESSAGE = 1,
    WRONG_DESCRIPTOR_1 = 2,
    WRONG_MODE = 4,
    WRONG_STANDARD_HANDLE = 8,
    LEFT_OVER = 16,
    WRONG_FILE = 32,
    NOT_PREPARED = 64
};

static enum failing_step failing = NOTHING;

static HMODULE WINAPI failing_GetModuleHandleA(LPCSTR name)
{
    return failing == RUNTIME_LIBRARY ? NULL : GetModuleHandleA(name);
}

static HANDLE WINAPI failing_CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                         DWORD attributes, HANDLE template_file)
{
    if (failing == NULL_DEVICE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, security, disposition, attributes, template_file);
}

static BOOL WINAPI failing_GetHandleInformation(HANDLE handle, LPDWORD flags)
{
    if (failing == HANDLE_INFORMATION) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return GetHandleInformation(handle, flags);
}

/* Only the protection fails: taking it off again must work, or nothing could be undone. */
static BOOL WINAPI failing_SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    if (failing == HANDLE_PROTECTION && (flags & HANDLE_FLAG_PROTECT_FROM_CLOSE) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return SetHandleInformation(handle, mask, flags);
}

static HANDLE WINAPI failing_CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                          LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                          DWORD flags, LPDWORD id)
{
    if (failing == DRAIN_THREAD) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return CreateThread(security, stack, start, parameter, flags, id);
}

static int __cdecl failing_pipe(int* fds, unsigned int size, int mode)
{
    (void)fds;
    (void)size;
    (void)mode;
    errno = EMFILE;
    return -1;
}

static int __cdecl failing_dup(int fd)
{
    (void)fd;
    errno = EMFILE;
    return -1;
}

static int __cdecl failing_dup2(int from, int to)
{
    (void)from;
    (void)to;
    errno = EBADF;
    return -1;
}

static int __cdecl failing_setmode(int fd, int mode)
{
    (void)fd;
    (void)mode;
    errno = EINVAL;
    return -1;
}

/* Descriptor 1 as msvcrt has it in a process without a console: open, without a handle. */
static intptr_t __cdecl without_handle_get_osfhandle(int fd)
{
    return fd == 1 ? -2 : _get_osfhandle(fd);
}

static int __cdecl failing_open_osfhandle(intptr_t handle, int flags)
{
    (void)handle;
    (void)flags;
    errno = EMFILE;
    return -1;
}

/* msvcrt.dll's functions, or the stand-in of the one that the case makes fail. */
static FARPROC WINAPI failing_GetProcAddress(HMODULE module, LPCSTR name)
{
    struct stand_in {
        enum failing_step step;
        const char* name;
        void (*function)(void);
    };
    static const struct stand_in STAND_INS[] = {
        {PIPE, "_pipe", (void (*)(void))failing_pipe},
        {PIPE_END_OFF_1, "_dup", (void (*)(void))failing_dup},
        {PIPE_TO_DESCRIPTOR_1, "_dup2", (void (*)(void))failing_dup2},
        {TEXT_MODE, "_setmode", (void (*)(void))failing_setmode},
        {NULL_DEVICE, "_get_osfhandle", (void (*)(void))without_handle_get_osfhandle},
        {NULL_DEVICE_DESCRIPTOR, "_get_osfhandle", (void (*)(void))without_handle_get_osfhandle},
        {NULL_DEVICE_DESCRIPTOR, "_open_osfhandle", (void (*)(void))failing_open_osfhandle},
    };
    size_t i;
    if (failing == RUNTIME_PROCEDURE && strcmp(name, "_unlock_file") == 0) {
        return NULL;
    }
    for (i = 0; i < sizeof STAND_INS / sizeof STAND_INS[0]; ++i) {
        if (STAND_INS[i].step == failing && strcmp(STAND_INS[i].name, name) == 0) {
            return (FARPROC)STAND_INS[i].function;
        }
    }
    return GetProcAddress(module, name);
}

#define GetModuleHandleA failing_GetModuleHandleA
#define GetProcAddress failing_GetProcAddress
#define CreateFileA failing_CreateFileA
#define GetHandleInformation failing_GetHandleInformation
#define SetHandleInformation failing_SetHandleInformation
#define CreateThread failing_CreateThread
#include <korvix_images_checker_message.h>
#undef GetModuleHandleA
#undef GetProcAddress
#undef CreateFileA
#undef GetHandleInformation
#undef SetHandleInformation
#undef CreateThread

/* A label call during which another thread of the host closes descriptor 0: the lowest
   free descriptor when descriptor 1 is put back. */
static int label_closing_0(const char* path, const images_checker_callbacks* callbacks)
{
    const int result = korvix_images_checker_label(path, callbacks);
    _close(0);
    return result;
}

/* Descriptor 1 open with a handle that is then closed underneath, as a host's own C runtime
   does when it closes its descriptor 1 that held the same standard output handle. That
   handle is the one made last, so the next handle made gets its value again (Wine gives the
   lowest free value, Windows the one freed last): were descriptor 1 left open, the pipe's
   read end would get it, and the _dup2 onto descriptor 1 would close that end. */
static int close_handle_underneath(void)
{
    HANDLE device;
    _close(1);
    device = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    if (_open_osfhandle((intptr_t)device, _O_TEXT) != 1) {
        CloseHandle(device);
        return 0;
    }
    return CloseHandle(device);
}

static int same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second)
           && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
           && first.nFileIndexHigh == second.nFileIndexHigh
           && first.nFileIndexLow == second.nFileIndexLow;
}

static int file_holds(const char* path, const char* text)
{
    char content[256];
    size_t length;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    length = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[length] = '\0';
    return strcmp(content, text) == 0;
}

static void stdout_file_name(char* name, size_t size, size_t index)
{
    snprintf(name, size, "failure_%02u_stdout.txt", (unsigned)index);
}

static int run_case(const struct failure_case* c, size_t index)
{
    const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE handle_1 = (HANDLE)_get_osfhandle(1);
    char file_name[64];
    char message[256];
    DWORD flags_before = 0;
    DWORD flags_after = 0;
    BOOL standard_output_open;
    unsigned long handles_before;
    HANDLE now_1;
    int status = 0;
    int result;
    if (!GetHandleInformation(standard_output, &flags_before)) {
        return NOT_PREPARED;
    }
    /* A first call opens what the library and the runtime keep for the process's life. */
    if (handle_1 == INVALID_HANDLE_VALUE
        || korvix_images_checker_call_with_message(korvix_images_checker_label, BROKEN_SCATTER,
                                                   NULL, message, sizeof message)
               != -1
        || _setmode(1, _O_BINARY) == -1) {
        return NOT_PREPARED;
    }
    /* The first call must have left the handle as it was too. */
    if (!GetHandleInformation(standard_output, &flags_after) || flags_after != flags_before) {
        return WRONG_STANDARD_HANDLE;
    }
    if (c->stdout_state == CLOSED) {
        _close(1); /* closes the standard output handle too: msvcrt's descriptor 1 held it */
    } else if (c->stdout_state == HANDLE_CLOSED && !close_handle_underneath()) {
        return NOT_PREPARED;
    }
    standard_output_open = GetHandleInformation(standard_output, &flags_before);
    handles_before = kic_count_open_handles();
    memset(message, 'x', sizeof message);
    failing = c->step;
    result = korvix_images_checker_call_with_message(
        c->close_0 ? label_closing_0 : korvix_images_checker_label, BROKEN_SCATTER, NULL, message,
        sizeof message);
    failing = NOTHING;
    fflush(stdout);
    now_1 = (HANDLE)_get_osfhandle(1);
    if (result != -1 || strcmp(message, c->message_captured ? BROKEN_MESSAGE : "") != 0) {
        status |= WRONG_MESSAGE;
    }
    if (c->stdout_state == THE_FILE) {
        if (c->close_0 ? now_1 == INVALID_HANDLE_VALUE || !same_file(now_1, handle_1)
                       : now_1 != handle_1) {
            status |= WRONG_DESCRIPTOR_1;
        }
        if (_setmode(1, _O_BINARY) != (c->mode_kept ? _O_BINARY : _O_TEXT)) {
            status |= WRONG_MODE;
        }
    } else if (_get_osfhandle(1) != -1) {
        status |= WRONG_DESCRIPTOR_1;
    }
    if (c->close_0 && _get_osfhandle(0) != -1) {
        status |= WRONG_DESCRIPTOR_1;
    }
    /* msvcrt points the standard output handle at whatever descriptor 1 holds: with descriptor
       1 closed at nothing, with a copy at the copy. The handle itself is as the call found
       it: open and no longer protected from closing, or closed by the host. */
    if ((c->stdout_state == THE_FILE
         && GetStdHandle(STD_OUTPUT_HANDLE) != (c->close_0 ? now_1 : standard_output))
        || GetHandleInformation(standard_output, &flags_after) != standard_output_open
        || flags_after != flags_before) {
        status |= WRONG_STANDARD_HANDLE;
    }
    /* Where descriptor 0 was closed, descriptor 1's copy of the handle takes its place. */
    if (kic_count_open_handles() != handles_before) {
        status |= LEFT_OVER;
    }
    stdout_file_name(file_name, sizeof file_name, index);
    if (c->stdout_state == THE_FILE
        && !file_holds(file_name, c->message_captured ? "" : BROKEN_MESSAGE)) {
        status |= WRONG_FILE;
    }
    return status;
}

/* This program again for case `index`, its standard output the case's file, its standard
   error this one's. Prints the case's line; returns 1 when it failed. */
static int run_case_process(const char* self, size_t index)
{
    const struct failure_case* c = &CASES[index];
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    char file_name[64];
    char command_line[MAX_PATH + 32];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD status = 255;
    const char* verdict = "[FAILED]";
    HANDLE file;
    /* Descriptor 0 open, on the NUL device, whatever this program's standard input is. */
    const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, NULL);
    stdout_file_name(file_name, sizeof file_name, index);
    file = CreateFileA(file_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       CREATE_ALWAYS, 0, NULL);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = file;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    snprintf(command_line, sizeof command_line, "\"%s\" --case %u", self, (unsigned)index);
    if (file == INVALID_HANDLE_VALUE
        || !CreateProcessA(self, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                           &process)) {
        fprintf(stderr, "[FAILED] %s | cannot start its process\n", c->name);
        return 1;
    }
    CloseHandle(file);
    CloseHandle(input);
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, CASE_LIMIT_MS) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
        verdict = "[FAILED] hung:";
    } else {
        GetExitCodeProcess(process.hProcess, &status);
        verdict = status == 0 ? "[ok]    " : "[FAILED]";
    }
    CloseHandle(process.hProcess);
    fprintf(stderr, "%s %s | status %lu\n", verdict, c->name, (unsigned long)status);
    return status != 0;
}

int main(int argc, char** argv)
{
    char self[MAX_PATH];
    FILE* broken;
    int failures = 0;
    size_t i;
    if (argc == 3 && strcmp(argv[1], "--case") == 0) {
        const size_t index = strtoul(argv[2], NULL, 10);
        return index < CASE_COUNT ? run_case(&CASES[index], index) : NOT_PREPARED;
    }
    broken = fopen(BROKEN_SCATTER, "wb");
    if (broken == NULL || fputs("<root><storage_type>", broken) < 0 || fclose(broken) != 0) {
        fputs("cannot write " BROKEN_SCATTER "\n", stderr);
        return 1;
    }
    GetModuleFileNameA(NULL, self, MAX_PATH);
    for (i = 0; i < CASE_COUNT; ++i) {
        failures += run_case_process(self, i);
    }
    return failures == 0 ? 0 : 1;
}
