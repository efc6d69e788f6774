/* Header-only helper for hosts: runs one operation of korvix_images_checker.h and hands back
   the message that it wrote to standard output, in a buffer of the caller's. It adds no
   export to anything: every function is static. On Windows it includes <windows.h> (with
   WIN32_LEAN_AND_MEAN unless the host has included <windows.h> before); elsewhere
   <pthread.h> and <unistd.h>, so a POSIX host links the threads library (-pthread; part of
   the C library since glibc 2.34). */
#ifndef KORVIX_IMAGES_CHECKER_MESSAGE_H
#define KORVIX_IMAGES_CHECKER_MESSAGE_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "korvix_images_checker.h"

#if defined(_WIN32)
#  if !defined(_WINDOWS_) && !defined(WIN32_LEAN_AND_MEAN)
#    define WIN32_LEAN_AND_MEAN
#    define KORVIX_IMAGES_CHECKER_MESSAGE_LEAN
#  endif
#  include <windows.h>
#  if defined(KORVIX_IMAGES_CHECKER_MESSAGE_LEAN)
#    undef WIN32_LEAN_AND_MEAN
#    undef KORVIX_IMAGES_CHECKER_MESSAGE_LEAN
#  endif
#else
#  include <errno.h>
#  include <fcntl.h>
#  include <pthread.h>
#  include <unistd.h>
#endif

#if defined(_MSC_VER) && !defined(__cplusplus)
#  define KORVIX_IMAGES_CHECKER_MESSAGE_INLINE static __inline
#else
#  define KORVIX_IMAGES_CHECKER_MESSAGE_INLINE static inline
#endif

#ifdef __cplusplus
#  define KORVIX_IMAGES_CHECKER_MESSAGE_CAST(type, value) static_cast<type>(value)
extern "C" {
#else
#  define KORVIX_IMAGES_CHECKER_MESSAGE_CAST(type, value) ((type)(value))
#endif

/**
 * Runs operation(path, callbacks) and returns its result code; what the call writes to
 * standard output goes into message instead.
 * @param operation korvix_images_checker_label or korvix_images_checker_verify.
 * @param path passed on unchanged: the UTF-8 path of the scatter description.
 * @param callbacks passed on unchanged; may be null.
 * @param message the caller's buffer. It receives at most message_size - 1 bytes of the
 *        message and a terminating NUL, always: an empty string when the call wrote
 *        nothing. A longer message is cut; its rest is read and dropped, so no message
 *        length can block the call. May be null when message_size is 0 (the message is
 *        then dropped).
 * @param message_size bytes of message.
 * @return the result code of the operation.
 *
 * Before the call, bytes that earlier calls left in the C runtime's stdout buffer are
 * flushed to where they were going. Then that runtime's descriptor 1 is pointed at a pipe,
 * which a thread of the helper drains while the call runs; after the call the runtime's
 * buffer is flushed into the pipe and descriptor 1 is put back. When the pipe or the thread
 * cannot be set up, the call still runs and its message goes where it always goes (message
 * is then empty).
 *
 * The redirect is process-wide for that runtime's descriptor 1 while the call runs: what
 * other threads write through the same runtime meanwhile lands in message too, and does not
 * reach standard output.
 * - Windows: the runtime is msvcrt.dll, the one the DLL writes through, found at run time
 *   (GetModuleHandleA, GetProcAddress) and not linked, so the host's own C runtime does not
 *   matter. A host with a runtime of its own (MSVC's ucrtbase.dll, a static runtime) keeps
 *   its own stdout untouched: what it prints meanwhile goes where it always goes. A host
 *   built on msvcrt.dll itself (MinGW without UCRT) shares that descriptor 1 with the DLL.
 *   A process without a console (a GUI program), where descriptor 1 is not open, gets the
 *   message all the same; descriptor 1 is closed again afterwards.
 * - Elsewhere: descriptor 1 of the process and the C library's stdout, i.e. everything that
 *   any thread, library or child process writes to descriptor 1 during the call.
 * Calls of this helper must not overlap: a host that runs operations on several threads
 * holds one lock of its own around them (overlapping calls would capture each other's
 * output and could leave descriptor 1 at a pipe).
 */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_call_with_message(
    int (*operation)(const char* path, const images_checker_callbacks* callbacks), const char* path,
    const images_checker_callbacks* callbacks, char* message, size_t message_size);

/* The rest is how it works; nothing below is for hosts to call. */

#if defined(_WIN32)
typedef int(__cdecl* korvix_images_checker_message_pipe_fn)(int* fds, unsigned int size, int mode);
typedef int(__cdecl* korvix_images_checker_message_fd_fn)(int fd);
typedef int(__cdecl* korvix_images_checker_message_dup2_fn)(int from, int to);
typedef int(__cdecl* korvix_images_checker_message_read_fn)(int fd, void* buffer,
                                                            unsigned int size);
typedef int(__cdecl* korvix_images_checker_message_fflush_fn)(FILE* stream);
typedef intptr_t(__cdecl* korvix_images_checker_message_osfhandle_fn)(int fd);
#  ifdef __cplusplus
#    define KORVIX_IMAGES_CHECKER_MESSAGE_PROC(type, module, name) \
      reinterpret_cast<type>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)))
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value) reinterpret_cast<HANDLE>(value)
#  else
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value) ((HANDLE)(value))
#    define KORVIX_IMAGES_CHECKER_MESSAGE_PROC(type, module, name) \
      ((type)(void (*)(void))GetProcAddress(module, name))
#  endif
#endif

/* The descriptor functions of the C runtime that the library writes through. */
typedef struct korvix_images_checker_message_runtime {
#if defined(_WIN32)
    korvix_images_checker_message_pipe_fn pipe;
    korvix_images_checker_message_fd_fn dup;
    korvix_images_checker_message_dup2_fn dup2;
    korvix_images_checker_message_fd_fn close;
    korvix_images_checker_message_read_fn read;
    korvix_images_checker_message_fflush_fn fflush;
    korvix_images_checker_message_osfhandle_fn get_osfhandle;
#else
    int unused;
#endif
} korvix_images_checker_message_runtime;

/* What the draining thread fills: the caller's buffer, up to capacity bytes. */
typedef struct korvix_images_checker_message_drain {
    const korvix_images_checker_message_runtime* runtime;
    int fd;
    char* message;
    size_t capacity;
    size_t length;
} korvix_images_checker_message_drain;

#if defined(_WIN32)

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_find_runtime(
    korvix_images_checker_message_runtime* runtime)
{
    HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
    if (msvcrt == NULL) {
        return 0;
    }
    runtime->pipe =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_pipe_fn, msvcrt, "_pipe");
    runtime->dup =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fn, msvcrt, "_dup");
    runtime->dup2 =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_dup2_fn, msvcrt, "_dup2");
    runtime->close =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fn, msvcrt, "_close");
    runtime->read =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_read_fn, msvcrt, "_read");
    runtime->fflush = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fflush_fn,
                                                         msvcrt, "fflush");
    runtime->get_osfhandle = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(
        korvix_images_checker_message_osfhandle_fn, msvcrt, "_get_osfhandle");
    return runtime->pipe && runtime->dup && runtime->dup2 && runtime->close && runtime->read
           && runtime->fflush && runtime->get_osfhandle;
}

/* msvcrt's _dup2 closes the handle that descriptor 1 held. Until a first redirect that is
   the process's standard output handle itself, which the host's own runtime and the
   console keep using, so it is protected from that close while descriptor 1 is swapped
   (a debugger may show the refused close as a first-chance exception). */
typedef struct korvix_images_checker_message_kept_handle {
    HANDLE handle;
    DWORD flags;
} korvix_images_checker_message_kept_handle;

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_keep_handle(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_kept_handle* kept)
{
    intptr_t value = runtime->get_osfhandle(1);
    kept->handle = NULL;
    if (value == -1 || value == -2 || value == 0) { /* not open, or no console */
        return;
    }
    if (GetHandleInformation(KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value), &kept->flags)
        && SetHandleInformation(KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value),
                                HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
        kept->handle = KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value);
    }
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_release_handle(
    const korvix_images_checker_message_kept_handle* kept)
{
    if (kept->handle != NULL) {
        SetHandleInformation(kept->handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                             kept->flags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
    }
}

/* msvcrt.dll's stdout is a FILE of msvcrt's own layout, which a host on another runtime
   cannot name; flushing every msvcrt stream flushes it without naming it. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_flush(
    const korvix_images_checker_message_runtime* runtime)
{
    runtime->fflush(NULL);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_make_pipe(
    const korvix_images_checker_message_runtime* runtime, int fds[2])
{
    const int binary = 0x8000;     /* _O_BINARY: the message's bytes as written */
    const int no_inherit = 0x0080; /* _O_NOINHERIT: child processes get neither end */
    return runtime->pipe(fds, 64 * 1024, binary | no_inherit);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_read(
    const korvix_images_checker_message_runtime* runtime, int fd, char* buffer, size_t size)
{
    return runtime->read(fd, buffer, KORVIX_IMAGES_CHECKER_MESSAGE_CAST(unsigned int, size));
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_dup(
    const korvix_images_checker_message_runtime* runtime, int fd)
{
    return runtime->dup(fd);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_dup2(
    const korvix_images_checker_message_runtime* runtime, int from, int to)
{
    return runtime->dup2(from, to);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_close(
    const korvix_images_checker_message_runtime* runtime, int fd)
{
    runtime->close(fd);
}

#else

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_find_runtime(
    korvix_images_checker_message_runtime* runtime)
{
    runtime->unused = 0;
    return 1;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_flush(
    const korvix_images_checker_message_runtime* runtime)
{
    (void)runtime;
    fflush(stdout);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_make_pipe(
    const korvix_images_checker_message_runtime* runtime, int fds[2])
{
    (void)runtime;
    if (pipe(fds) != 0) {
        return -1;
    }
    /* Child processes started meanwhile get neither end (the drain would wait for them). */
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_read(
    const korvix_images_checker_message_runtime* runtime, int fd, char* buffer, size_t size)
{
    ssize_t n;
    (void)runtime;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return KORVIX_IMAGES_CHECKER_MESSAGE_CAST(int, n);
}

/* The saved descriptor is above 2 and closed on exec, as no child should inherit it. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_dup(
    const korvix_images_checker_message_runtime* runtime, int fd)
{
    int copy;
    (void)runtime;
    copy = fcntl(fd, F_DUPFD, 3);
    if (copy >= 0) {
        fcntl(copy, F_SETFD, FD_CLOEXEC);
    }
    return copy;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_dup2(
    const korvix_images_checker_message_runtime* runtime, int from, int to)
{
    int result;
    (void)runtime;
    do {
        result = dup2(from, to);
    } while (result < 0 && errno == EINTR);
    return result;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_close(
    const korvix_images_checker_message_runtime* runtime, int fd)
{
    (void)runtime;
    close(fd);
}

/* dup2 closes only this process's descriptor, never an object that others use. */
typedef struct korvix_images_checker_message_kept_handle {
    int unused;
} korvix_images_checker_message_kept_handle;

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_keep_handle(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_kept_handle* kept)
{
    (void)runtime;
    kept->unused = 0;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_release_handle(
    const korvix_images_checker_message_kept_handle* kept)
{
    (void)kept;
}

#endif

/* Gives each pipe end that is descriptor 1 another descriptor; descriptor 1 keeps a copy
   until the redirect replaces it. Closes both ends on failure. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_move_off_1(
    const korvix_images_checker_message_runtime* runtime, int fds[2])
{
    int end;
    for (end = 0; end < 2; ++end) {
        if (fds[end] == 1) {
            int moved = korvix_images_checker_message_dup(runtime, 1);
            if (moved < 0) {
                korvix_images_checker_message_close(runtime, fds[0]);
                korvix_images_checker_message_close(runtime, fds[1]);
                return 0;
            }
            fds[end] = moved;
        }
    }
    return 1;
}

/* Reads the pipe to its end (every writing end closed); keeps what fits. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_drain_pipe(
    korvix_images_checker_message_drain* drain)
{
    char chunk[2048]; /* small enough to need no stack probe in a host without a C runtime */
    int n;
    while ((n = korvix_images_checker_message_read(drain->runtime, drain->fd, chunk, sizeof chunk))
           > 0) {
        size_t room = drain->capacity - drain->length;
        size_t got = KORVIX_IMAGES_CHECKER_MESSAGE_CAST(size_t, n);
        size_t kept = got < room ? got : room;
        if (kept > 0) {
            memcpy(drain->message + drain->length, chunk, kept);
            drain->length += kept;
        }
    }
}

#if defined(_WIN32)

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE DWORD WINAPI
korvix_images_checker_message_drain_thread(LPVOID drain)
{
    korvix_images_checker_message_drain_pipe(
        KORVIX_IMAGES_CHECKER_MESSAGE_CAST(korvix_images_checker_message_drain*, drain));
    return 0;
}

typedef HANDLE korvix_images_checker_message_thread;

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_start_drain(
    korvix_images_checker_message_thread* thread, korvix_images_checker_message_drain* drain)
{
    *thread = CreateThread(NULL, 0, korvix_images_checker_message_drain_thread, drain, 0, NULL);
    return *thread != NULL;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_join_drain(
    korvix_images_checker_message_thread thread)
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

#else

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void* korvix_images_checker_message_drain_thread(void* drain)
{
    korvix_images_checker_message_drain_pipe(
        KORVIX_IMAGES_CHECKER_MESSAGE_CAST(korvix_images_checker_message_drain*, drain));
    return NULL;
}

typedef pthread_t korvix_images_checker_message_thread;

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_start_drain(
    korvix_images_checker_message_thread* thread, korvix_images_checker_message_drain* drain)
{
    return pthread_create(thread, NULL, korvix_images_checker_message_drain_thread, drain) == 0;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_join_drain(
    korvix_images_checker_message_thread thread)
{
    pthread_join(thread, NULL);
}

#endif

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_call_with_message(
    int (*operation)(const char* path, const images_checker_callbacks* callbacks), const char* path,
    const images_checker_callbacks* callbacks, char* message, size_t message_size)
{
    korvix_images_checker_message_runtime runtime;
    korvix_images_checker_message_drain drain;
    korvix_images_checker_message_thread thread;
    korvix_images_checker_message_kept_handle kept;
    int fds[2];
    int saved;
    int result;

    drain.runtime = &runtime;
    drain.message = message;
    drain.capacity = message_size > 0 ? message_size - 1 : 0;
    drain.length = 0;
    if (message_size > 0) {
        message[0] = '\0';
    }
    if (!korvix_images_checker_message_find_runtime(&runtime)) {
        return operation(path, callbacks);
    }
    korvix_images_checker_message_flush(&runtime);
    /* A descriptor 1 that is not open (a GUI process on Windows) leaves saved at -1: the
       redirect goes ahead and descriptor 1 is closed again afterwards. */
    saved = korvix_images_checker_message_dup(&runtime, 1);
#if !defined(_WIN32)
    if (saved < 0) {
        /* pipe() would hand out descriptor 1 itself. */
        return operation(path, callbacks);
    }
#endif
    if (korvix_images_checker_message_make_pipe(&runtime, fds) != 0) {
        if (saved >= 0) {
            korvix_images_checker_message_close(&runtime, saved);
        }
        return operation(path, callbacks);
    }
    /* Where descriptor 1 was free, the pipe may have taken it: such an end moves away. */
    if (!korvix_images_checker_message_move_off_1(&runtime, fds)) {
        if (saved >= 0) {
            korvix_images_checker_message_close(&runtime, saved);
        }
        return operation(path, callbacks);
    }
    drain.fd = fds[0];
    if (!korvix_images_checker_message_start_drain(&thread, &drain)) {
        korvix_images_checker_message_close(&runtime, fds[0]);
        korvix_images_checker_message_close(&runtime, fds[1]);
        if (saved >= 0) {
            korvix_images_checker_message_close(&runtime, saved);
        }
        return operation(path, callbacks);
    }
    korvix_images_checker_message_keep_handle(&runtime, &kept);
    if (korvix_images_checker_message_dup2(&runtime, fds[1], 1) < 0) {
        /* Not redirected: the drain sees its end once the writing end is closed. */
        korvix_images_checker_message_release_handle(&kept);
        korvix_images_checker_message_close(&runtime, fds[1]);
        korvix_images_checker_message_join_drain(thread);
        korvix_images_checker_message_close(&runtime, fds[0]);
        if (saved >= 0) {
            korvix_images_checker_message_close(&runtime, saved);
        }
        return operation(path, callbacks);
    }
    korvix_images_checker_message_close(&runtime, fds[1]);

    result = operation(path, callbacks);

    korvix_images_checker_message_flush(&runtime);
    /* Putting descriptor 1 back closes the pipe's last writing end, so the drain ends. */
    if (saved >= 0) {
        korvix_images_checker_message_dup2(&runtime, saved, 1);
        korvix_images_checker_message_close(&runtime, saved);
    } else {
        korvix_images_checker_message_close(&runtime, 1);
    }
    korvix_images_checker_message_release_handle(&kept);
    korvix_images_checker_message_join_drain(thread);
    korvix_images_checker_message_close(&runtime, fds[0]);
    if (message_size > 0) {
        message[drain.length] = '\0';
    }
    return result;
}

#ifdef __cplusplus
}
#endif

#endif /* KORVIX_IMAGES_CHECKER_MESSAGE_H */
