/* A stand-in for what the .NET binding's Windows half calls in msvcrt.dll, kernel32 and the
   DLL, for Mono on Linux (WindowsHalfTests.exe.config maps those names to this library). It
   behaves as msvcrt.dll does for those calls and writes each call down as
   tests/python/windows_calls.txt spells it, the same as the Python package's stand-in
   (tests/python/windows_stand_in.py): the lowest free descriptor is given out, _dup and
   _dup2 give the target a handle of its own, closing a descriptor closes its handle unless
   that handle is protected, a new handle gets the lowest free value, a closed one's too. A
   pipe is a POSIX pipe, each of its handles a POSIX descriptor of its own, so that it ends
   with the last handle of its write end. The functions stand_in_* set up the process and
   report on it. */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define HANDLES 32
#define FIRST_HANDLE 0x40
#define DESCRIPTORS 32
#define NO_HANDLE (-2) /* a descriptor open without a handle */
#define TEXT_MODE 0x4000
#define PROTECT_FROM_CLOSE 2u
#define INVALID_HANDLE 6 /* ERROR_INVALID_HANDLE */
#define FILE_TYPE_PIPE 3u

enum kind { UNUSED, CONSOLE, NUL_DEVICE, PIPE_READ, PIPE_WRITE };

struct handle {
    enum kind kind;
    int pipe_end; /* a POSIX descriptor of the pipe's end */
    uint32_t flags;
};

struct descriptor {
    int open;
    intptr_t handle;
    int mode;
};

struct msvcrt_file { /* msvcrt.dll's FILE */
    char* ptr;
    int count;
    char* base;
    int flags;
    int fd;
    int charbuf;
    int buffer_size;
    char* temporary_name;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct handle handles[HANDLES];
static struct descriptor descriptors[DESCRIPTORS];
static struct msvcrt_file streams[3];
static int errno_value;
static int refuse_protection;
static intptr_t standard_output;
static const char* message;
static char message_text[256];

/* The record: the calls of the thread that started the process, then the others'. */
static pthread_t main_thread;
static char main_record[8192], drain_record[1024], last_drain_line[160], whole_record[9300];
static intptr_t named[16];
static int named_count;

static void note(const char* format, ...)
{
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (pthread_equal(pthread_self(), main_thread)) {
        strncat(main_record, line, sizeof main_record - strlen(main_record) - 2);
        strcat(main_record, "\n");
    } else if (strcmp(line, last_drain_line) != 0) { /* the reads of data, as one */
        strcpy(last_drain_line, line);
        strncat(drain_record, "drain: ", sizeof drain_record - strlen(drain_record) - 1);
        strncat(drain_record, line, sizeof drain_record - strlen(drain_record) - 2);
        strcat(drain_record, "\n");
    }
}

/* A handle as the table names it: H1, H2, ... in order of appearance. */
static const char* name(intptr_t value)
{
    static char names[8][8];
    static int next;
    char* text = names[next++ % 8];
    int i;
    if (value <= 0) {
        snprintf(text, 8, value == 0 ? "NULL" : "%d", (int)value);
        return text;
    }
    for (i = 0; i < named_count && named[i] != value; ++i) {
    }
    if (i == named_count && i < 16) {
        named[named_count++] = value;
    }
    snprintf(text, 8, "H%d", i + 1);
    return text;
}

static struct handle* handle_of(intptr_t value)
{
    intptr_t index = (value - FIRST_HANDLE) / 4;
    if (value < FIRST_HANDLE || (value - FIRST_HANDLE) % 4 != 0 || index >= HANDLES
        || handles[index].kind == UNUSED) {
        return NULL;
    }
    return &handles[index];
}

static intptr_t new_handle(enum kind kind, int pipe_end)
{
    int index = 0;
    while (index < HANDLES && handles[index].kind != UNUSED) {
        ++index;
    }
    if (index == HANDLES) {
        return -1;
    }
    handles[index].kind = kind;
    handles[index].pipe_end = pipe_end;
    handles[index].flags = 0;
    return FIRST_HANDLE + 4 * index;
}

static intptr_t duplicate(intptr_t value)
{
    struct handle* handle = handle_of(value);
    return new_handle(handle->kind, handle->pipe_end >= 0 ? dup(handle->pipe_end) : -1);
}

static int close_handle(intptr_t value) /* 0 when refused */
{
    struct handle* handle = handle_of(value);
    if (handle == NULL || handle->flags & PROTECT_FROM_CLOSE) {
        return 0;
    }
    if (handle->pipe_end >= 0) {
        close(handle->pipe_end);
    }
    handle->kind = UNUSED;
    return 1;
}

static int lowest_free(void)
{
    int fd = 0;
    while (fd < DESCRIPTORS && descriptors[fd].open) {
        ++fd;
    }
    return fd;
}

static int bad_descriptor(void)
{
    errno_value = EBADF;
    return -1;
}

static int is_open(int fd)
{
    return fd >= 0 && fd < DESCRIPTORS && descriptors[fd].open;
}

/* --- the process as the tests set it up --- */

/* "console", "descriptor 1 closed", "descriptor 1's handle closed underneath",
   "no console" or "unprotectable". */
EXPORT void stand_in_start(const char* process)
{
    int fd;
    pthread_mutex_lock(&lock);
    for (fd = 0; fd < HANDLES; ++fd) {
        if (handles[fd].kind != UNUSED && handles[fd].pipe_end >= 0) {
            close(handles[fd].pipe_end);
        }
        handles[fd].kind = UNUSED;
    }
    memset(descriptors, 0, sizeof descriptors);
    memset(streams, 0, sizeof streams);
    refuse_protection = strcmp(process, "unprotectable") == 0;
    for (fd = 0; fd < 3; ++fd) {
        streams[fd].fd = fd;
        if (strcmp(process, "no console") == 0) {
            descriptors[fd] = (struct descriptor){1, NO_HANDLE, TEXT_MODE};
            streams[fd].fd = NO_HANDLE;
        } else if (fd != 1 || strcmp(process, "descriptor 1 closed") != 0) {
            descriptors[fd] = (struct descriptor){1, new_handle(CONSOLE, -1), TEXT_MODE};
        }
    }
    standard_output = descriptors[1].open ? descriptors[1].handle : 0;
    if (strcmp(process, "descriptor 1's handle closed underneath") == 0) {
        close_handle(standard_output);
    }
    main_thread = pthread_self();
    main_record[0] = drain_record[0] = last_drain_line[0] = '\0';
    named_count = 0;
    message = NULL;
    pthread_mutex_unlock(&lock);
}

/* What the library writes to descriptor 1 in its next calls (NULL: nothing). */
EXPORT void stand_in_set_message(const char* text)
{
    message = text ? strncpy(message_text, text, sizeof message_text - 1) : NULL;
}

EXPORT const char* stand_in_record(void)
{
    snprintf(whole_record, sizeof whole_record, "%s%s", main_record, drain_record);
    return whole_record;
}

/* Descriptor 1's handle: 0 closed, 1 the process's standard output, 2 the NUL device, 3
   another. */
EXPORT int stand_in_descriptor_1(void)
{
    struct handle* handle;
    if (!descriptors[1].open) {
        return 0;
    }
    if (descriptors[1].handle == standard_output) {
        return 1;
    }
    handle = handle_of(descriptors[1].handle);
    return handle != NULL && handle->kind == NUL_DEVICE ? 2 : 3;
}

EXPORT int stand_in_standard_stream_descriptor(void)
{
    return streams[1].fd;
}

/* The open handles; with protected != 0 those protected from closing. */
EXPORT int stand_in_handles(int protected_only)
{
    int count = 0, i;
    for (i = 0; i < HANDLES; ++i) {
        count +=
            handles[i].kind != UNUSED && (!protected_only || handles[i].flags & PROTECT_FROM_CLOSE);
    }
    return count;
}

/* --- the DLL --- */

static int library_call(void)
{
    int result = message ? -1 : 0;
    note("call");
    pthread_mutex_lock(&lock);
    if (message && is_open(1)) {
        struct handle* handle = handle_of(descriptors[1].handle);
        if (handle != NULL && handle->kind == PIPE_WRITE) {
            (void)!write(handle->pipe_end, message, strlen(message));
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

EXPORT int korvix_images_checker_label(const char* path, const void* callbacks)
{
    (void)path;
    (void)callbacks;
    return library_call();
}

EXPORT int korvix_images_checker_verify(const char* path, const void* callbacks)
{
    (void)path;
    (void)callbacks;
    return library_call();
}

/* --- msvcrt.dll --- */

EXPORT int fflush(FILE* stream) /* the C library's name too: stdio.h declares it */
{
    note(stream ? "fflush(stream) = 0" : "fflush(NULL) = 0");
    return 0;
}

EXPORT int* _errno(void)
{
    note("_errno() = errno");
    return &errno_value;
}

EXPORT void* __iob_func(void)
{
    note("__iob_func() = IOB");
    return streams;
}

EXPORT int _fileno(void* stream)
{
    int index = (int)((struct msvcrt_file*)stream - streams);
    note("_fileno(IOB+%d) = %d", index, streams[index].fd);
    return streams[index].fd;
}

EXPORT intptr_t _get_osfhandle(int fd)
{
    intptr_t result;
    pthread_mutex_lock(&lock);
    result = is_open(fd) ? descriptors[fd].handle : bad_descriptor();
    pthread_mutex_unlock(&lock);
    note("_get_osfhandle(%d) = %s", fd, name(result));
    return result;
}

EXPORT int _open_osfhandle(intptr_t handle, int mode)
{
    int fd;
    pthread_mutex_lock(&lock);
    fd = lowest_free();
    descriptors[fd] = (struct descriptor){1, handle, mode};
    pthread_mutex_unlock(&lock);
    note("_open_osfhandle(%s, %#x) = %d", name(handle), mode, fd);
    return fd;
}

EXPORT int _setmode(int fd, int mode)
{
    int result;
    pthread_mutex_lock(&lock);
    result = is_open(fd) ? descriptors[fd].mode : bad_descriptor();
    if (is_open(fd)) {
        descriptors[fd].mode = mode;
    }
    pthread_mutex_unlock(&lock);
    note("_setmode(%d, %#x) = %#x", fd, mode, result);
    return result;
}

EXPORT int _pipe(int* ends, unsigned int size, int mode)
{
    int pipe_ends[2], i;
    if (pipe(pipe_ends) != 0) {
        return -1;
    }
    pthread_mutex_lock(&lock);
    for (i = 0; i < 2; ++i) {
        ends[i] = lowest_free();
        descriptors[ends[i]] =
            (struct descriptor){1, new_handle(i == 0 ? PIPE_READ : PIPE_WRITE, pipe_ends[i]), mode};
    }
    pthread_mutex_unlock(&lock);
    note("_pipe(ends, %u, %#x) = 0 [%d, %d]", size, mode, ends[0], ends[1]);
    return 0;
}

EXPORT int _dup(int fd)
{
    int result;
    pthread_mutex_lock(&lock);
    if (!is_open(fd)) {
        result = bad_descriptor();
    } else {
        result = lowest_free();
        descriptors[result] =
            (struct descriptor){1, duplicate(descriptors[fd].handle), descriptors[fd].mode};
    }
    pthread_mutex_unlock(&lock);
    note("_dup(%d) = %d", fd, result);
    return result;
}

EXPORT int _dup2(int fd, int target)
{
    int result = 0;
    pthread_mutex_lock(&lock);
    if (!is_open(fd)) {
        result = bad_descriptor();
    } else {
        intptr_t copy = duplicate(descriptors[fd].handle);
        if (is_open(target)) {
            close_handle(descriptors[target].handle); /* refused when protected */
        }
        descriptors[target] = (struct descriptor){1, copy, descriptors[fd].mode};
    }
    pthread_mutex_unlock(&lock);
    note("_dup2(%d, %d) = %d", fd, target, result);
    return result;
}

/* The descriptor is freed even where its handle's close fails. */
EXPORT int _close(int fd)
{
    int result;
    pthread_mutex_lock(&lock);
    if (!is_open(fd)) {
        result = bad_descriptor();
    } else {
        descriptors[fd].open = 0;
        result = close_handle(descriptors[fd].handle) ? 0 : bad_descriptor();
    }
    pthread_mutex_unlock(&lock);
    note("_close(%d) = %d", fd, result);
    return result;
}

EXPORT int _read(int fd, void* buffer, unsigned int size)
{
    int pipe_end = -1, result;
    pthread_mutex_lock(&lock);
    if (is_open(fd)) {
        struct handle* handle = handle_of(descriptors[fd].handle);
        if (handle != NULL && handle->kind == PIPE_READ) {
            pipe_end = handle->pipe_end;
        }
    }
    pthread_mutex_unlock(&lock);
    result = pipe_end < 0 ? bad_descriptor() : (int)read(pipe_end, buffer, size);
    note("_read(%d, buffer, %u) = %s", fd, size, result > 0 ? "n" : result == 0 ? "0" : "-1");
    return result;
}

/* --- kernel32 (the last error is errno, which Mono keeps for SetLastError = true) --- */

EXPORT intptr_t CreateFileW(const uint16_t* file, uint32_t access, uint32_t share, void* security,
                            uint32_t disposition, uint32_t flags, void* template)
{
    char text[64];
    size_t i;
    intptr_t result;
    for (i = 0; file[i] && i < sizeof text - 1; ++i) {
        text[i] = (char)file[i];
    }
    text[i] = '\0';
    pthread_mutex_lock(&lock);
    result = strcmp(text, "NUL") == 0 ? new_handle(NUL_DEVICE, -1) : -1;
    pthread_mutex_unlock(&lock);
    note("CreateFileW(\"%s\", %#x, %u, %s, %u, %u, %s) = %s", text, access, share,
         name((intptr_t)security), disposition, flags, name((intptr_t) template), name(result));
    return result;
}

EXPORT int CloseHandle(intptr_t handle)
{
    int result;
    pthread_mutex_lock(&lock);
    result = close_handle(handle);
    pthread_mutex_unlock(&lock);
    note("CloseHandle(%s) = %d", name(handle), result);
    return result;
}

EXPORT void SetLastError(uint32_t error)
{
    note("SetLastError(%u)", error);
    errno = (int)error;
}

EXPORT uint32_t GetFileType(intptr_t handle)
{
    uint32_t result;
    pthread_mutex_lock(&lock);
    result = handle_of(handle) != NULL ? FILE_TYPE_PIPE : 0;
    pthread_mutex_unlock(&lock);
    note("GetFileType(%s) = %s", name(handle), result ? "type" : "0");
    errno = result ? 0 : INVALID_HANDLE;
    return result;
}

EXPORT int GetHandleInformation(intptr_t handle, uint32_t* flags)
{
    struct handle* found;
    pthread_mutex_lock(&lock);
    found = handle_of(handle);
    if (found != NULL) {
        *flags = found->flags;
    }
    pthread_mutex_unlock(&lock);
    note("GetHandleInformation(%s, flags) = %d", name(handle), found != NULL);
    return found != NULL;
}

EXPORT int SetHandleInformation(intptr_t handle, uint32_t mask, uint32_t flags)
{
    struct handle* found;
    int result;
    pthread_mutex_lock(&lock);
    found = handle_of(handle);
    result = found != NULL && !refuse_protection;
    if (result) {
        found->flags = (found->flags & ~mask) | (flags & mask);
    }
    pthread_mutex_unlock(&lock);
    note("SetHandleInformation(%s, %u, %u) = %d", name(handle), mask, flags, result);
    return result;
}

/* Bytes of ASCII, as the tests' messages are. */
EXPORT int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text, int length,
                               uint16_t* wide, int wide_length)
{
    int i;
    for (i = 0; wide != NULL && i < length && i < wide_length; ++i) {
        wide[i] = (unsigned char)text[i];
    }
    note("MultiByteToWideChar(%u, %u, bytes, %d, %s, %d) = %d", code_page, flags, length,
         wide ? "wide" : "NULL", wide_length, length);
    return length;
}
