/** @file
   Header-only helper for hosts: runs one operation of korvix_images_checker.h and hands back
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

#ifdef __cplusplus
#  include <iostream>
#endif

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
#  if defined(__GLIBC__)
#    include <stdio_ext.h>
#  endif
#endif

#if defined(_MSC_VER) && !defined(__cplusplus)
#  define KORVIX_IMAGES_CHECKER_MESSAGE_INLINE static __inline
#else
#  define KORVIX_IMAGES_CHECKER_MESSAGE_INLINE static inline
#endif

/* On POSIX the library writes its message through std::cout, which a C++ host shares with
   it (one C++ runtime per process): for the call, the helper's C++ form gives std::cout a
   buffer that passes each write straight to C stdout, and so into the pipe, whatever buffer
   the host gave the stream and whether or not it is synchronised with stdio. The DLL on
   Windows, and a library linked with a C++ runtime of its own, has a std::cout of its own,
   which the host cannot reach: there std::cout is left alone. */
#if defined(__cplusplus) && !defined(_WIN32) && __cplusplus >= 201103L
#  define KORVIX_IMAGES_CHECKER_MESSAGE_COUT_TO_STDOUT 1
/* Internal linkage on purpose, as the helper's static inline functions have it: each module
   that includes the header keeps a copy of its own. */
namespace { /* NOLINT(cert-dcl59-cpp): see above */

/* Holds no bytes of its own: a write that another thread makes through it while the call
   runs waits for C stdout's lock, which a call through korvix_images_checker.hpp holds, and
   touches nothing of the buffer once it has that lock. */
class korvix_images_checker_message_stdout_buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return fputc(traits_type::to_char_type(c), stdout) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        return static_cast<std::streamsize>(fwrite(text, 1, static_cast<size_t>(count), stdout));
    }
    int sync() override
    {
        return fflush(stdout) == 0 ? 0 : -1;
    }
};

/* basic_ios::set_rdbuf, which unlike rdbuf(buffer) leaves the stream's state bits alone (a
   host's failed stream stays failed, and no exception of its mask can come). */
struct korvix_images_checker_message_stream_access : std::ios {
    /* cppcheck-suppress constParameter ; set_rdbuf changes the stream */
    static void set_buffer(std::ios& stream, std::streambuf* buffer)
    {
        (stream.*&korvix_images_checker_message_stream_access::set_rdbuf)(buffer);
    }
};

}  // namespace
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
 * Before the call, bytes that earlier calls left in the C runtime's stdout buffer (and, in
 * C++, in std::cout's own buffer, which it has once the host turned off
 * std::ios::sync_with_stdio) are flushed to where they were going. Then that runtime's
 * descriptor 1 is pointed at a pipe, which a thread of the helper drains while the call
 * runs; after the call those buffers are flushed into the pipe and descriptor 1 is put
 * back. Compiled as C++ (C++11 or later) on POSIX, where the library writes through the
 * host's own std::cout, the helper also gives std::cout, for the call only, a buffer that
 * writes straight to C stdout, so the message is taken whatever buffer the host gave
 * std::cout (rdbuf) and whatever sync_with_stdio says; the host's buffer receives nothing
 * from the call and is std::cout's again afterwards, with the stream's state bits as they
 * were. Meanwhile whatever any thread writes to std::cout goes to C stdout too (another
 * thread must not change std::cout's buffer during the call). On Windows the DLL has a C++
 * runtime of its own, as has a POSIX library linked with one (the Python wheel's): the
 * host's std::cout never carries the library's message there, and is left alone. When the
 * pipe or the thread cannot be set up, the call still runs and its message goes where it
 * always goes (message is then empty). Descriptor 1 is put back as it was found, on every
 * path out of the helper; where it was closed, the message is taken all the same and
 * descriptor 1 is closed again afterwards. On Windows a descriptor 1 whose handle another
 * runtime has closed counts as closed: it is closed before the pipe is made. A signal
 * handler of the host that leaves the call by longjmp (from the call or from a callback)
 * skips that and is not supported.
 *
 * The runtime's stdout keeps the buffering it would have had without the call, which both
 * runtimes choose at its first write: with glibc a stdout that has not written yet gets its
 * buffer before the redirect, for descriptor 1 as it is (line-buffered on a terminal); on
 * Windows a buffer that msvcrt's stdout takes during the call on a console is given back
 * afterwards, so that the console gets each write at once again. A host's own setvbuf
 * choice is kept.
 *
 * The redirect is process-wide for that runtime's descriptor 1 while the call runs: what
 * the callbacks or other threads write through the same runtime meanwhile lands in message
 * too, and does not reach standard output (print progress to stderr instead). A child
 * process that holds the pipe's write end writes into it as well, and the helper returns
 * only once every such child has exited or closed it: on Windows msvcrt's _dup2 makes that
 * end, descriptor 1's handle, inheritable, so any child created with handle inheritance
 * during the call holds it, whether or not as its standard output; elsewhere a child
 * started meanwhile inherits it as its standard output.
 * - Windows: the runtime is msvcrt.dll, the one the DLL writes through, found at run time
 *   (GetModuleHandleA, GetProcAddress) and not linked, so the host's own C runtime does not
 *   matter. A host with a runtime of its own (MSVC's ucrtbase.dll, a static runtime) keeps
 *   its own stdout untouched: what it prints meanwhile goes where it always goes, and the
 *   process's standard output handle, which both runtimes' descriptors 1 hold at first,
 *   stays open. (Under a debugger, Windows may report msvcrt's refused close of that handle
 *   as a first-chance exception; continuing is safe.) A host built on msvcrt.dll itself
 *   (MinGW without UCRT) shares that descriptor 1 with the DLL: its own printf output during
 *   the call lands in message. In a process without a console (a GUI program) msvcrt's
 *   descriptor 1 is open without a handle and its stdout is tied to no descriptor: the
 *   first call gives both the NUL device, for good, and takes the message all the same.
 *   Descriptor 1 then stays taken, so the host's next open file does not get it.
 * - Elsewhere: descriptor 1 of the process and the C library's stdout, i.e. everything that
 *   any thread or library of the process writes to descriptor 1 during the call.
 * Calls of this helper must not overlap: a host that runs operations on several threads
 * holds one lock of its own around them (overlapping calls would capture each other's
 * output, and could wait for each other forever or leave descriptor 1 at a pipe).
 */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_call_with_message(
    int(KORVIX_IMAGES_CHECKER_CALL* operation)(const char* path,
                                               const images_checker_callbacks* callbacks),
    const char* path, const images_checker_callbacks* callbacks, char* message,
    size_t message_size);

/* The rest is how it works; nothing below is for hosts to call. */

#if defined(_WIN32)

typedef int(__cdecl* korvix_images_checker_message_pipe_fn)(int* fds, unsigned int size, int mode);
typedef int(__cdecl* korvix_images_checker_message_fd_fn)(int fd);
typedef int(__cdecl* korvix_images_checker_message_fd_fd_fn)(int fd, int value);
typedef int(__cdecl* korvix_images_checker_message_read_fn)(int fd, void* buffer,
                                                            unsigned int size);
typedef int(__cdecl* korvix_images_checker_message_fflush_fn)(FILE* stream);
typedef intptr_t(__cdecl* korvix_images_checker_message_get_handle_fn)(int fd);
typedef int(__cdecl* korvix_images_checker_message_open_handle_fn)(intptr_t handle, int flags);
typedef void*(__cdecl* korvix_images_checker_message_iob_fn)(void);
typedef int*(__cdecl* korvix_images_checker_message_errno_fn)(void);
typedef int(__cdecl* korvix_images_checker_message_fileno_fn)(FILE* stream);
typedef int(__cdecl* korvix_images_checker_message_setvbuf_fn)(FILE* stream, char* buffer, int mode,
                                                               size_t size);
typedef void(__cdecl* korvix_images_checker_message_lock_fn)(FILE* stream);
#  ifdef __cplusplus
#    define KORVIX_IMAGES_CHECKER_MESSAGE_PROC(type, module, name) \
      reinterpret_cast<type>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)))
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value) reinterpret_cast<HANDLE>(value)
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE_VALUE(handle) reinterpret_cast<intptr_t>(handle)
#  else
#    define KORVIX_IMAGES_CHECKER_MESSAGE_PROC(type, module, name) \
      ((type)(void (*)(void))GetProcAddress(module, name))
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(value) ((HANDLE)(value))
#    define KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE_VALUE(handle) ((intptr_t)(handle))
#  endif

/* msvcrt.dll's FILE, a layout that DLL has kept since its first version (MinGW's headers
   declare it as struct _iobuf): stdout is the second entry of msvcrt's table of streams. */
typedef struct korvix_images_checker_message_msvcrt_file {
    char* ptr;
    int count;
    char* base;
    int flags;
    int fd;
    int charbuf;
    int buffer_size;
    char* temporary_name;
} korvix_images_checker_message_msvcrt_file;

/* The descriptor functions of msvcrt.dll, the C runtime that the DLL writes through. */
typedef struct korvix_images_checker_message_runtime {
    korvix_images_checker_message_pipe_fn pipe;
    korvix_images_checker_message_fd_fn dup;
    korvix_images_checker_message_fd_fd_fn dup2;
    korvix_images_checker_message_fd_fn close;
    korvix_images_checker_message_read_fn read;
    korvix_images_checker_message_fflush_fn fflush;
    korvix_images_checker_message_get_handle_fn get_osfhandle;
    korvix_images_checker_message_open_handle_fn open_osfhandle;
    korvix_images_checker_message_fd_fd_fn setmode;
    korvix_images_checker_message_iob_fn iob;
    korvix_images_checker_message_errno_fn errno_location;
    korvix_images_checker_message_fileno_fn fileno;
    korvix_images_checker_message_fd_fn isatty;
    korvix_images_checker_message_setvbuf_fn setvbuf;
    korvix_images_checker_message_lock_fn lock_file;
    korvix_images_checker_message_lock_fn unlock_file;
} korvix_images_checker_message_runtime;

/* Descriptor 1 as it was: its handle and text or binary mode. msvcrt's _dup2 closes the
   handle that descriptor 1 held; at first that is the process's standard output handle,
   which the host's own runtime and the console keep using. So the handle is protected from
   that close while the pipe stands in, and afterwards goes back into descriptor 1 itself,
   not a copy of it (a debugger may show the refused close as a first-chance exception). */
typedef struct korvix_images_checker_message_saved_stdout {
    int open; /* 0: descriptor 1 was not open */
    intptr_t handle;
    int mode;
    DWORD flags;
} korvix_images_checker_message_saved_stdout;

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
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fd_fn, msvcrt, "_dup2");
    runtime->close =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fn, msvcrt, "_close");
    runtime->read =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_read_fn, msvcrt, "_read");
    runtime->fflush = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fflush_fn,
                                                         msvcrt, "fflush");
    runtime->get_osfhandle = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(
        korvix_images_checker_message_get_handle_fn, msvcrt, "_get_osfhandle");
    runtime->open_osfhandle = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(
        korvix_images_checker_message_open_handle_fn, msvcrt, "_open_osfhandle");
    runtime->setmode = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fd_fn,
                                                          msvcrt, "_setmode");
    runtime->iob = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_iob_fn, msvcrt,
                                                      "__iob_func");
    runtime->errno_location = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(
        korvix_images_checker_message_errno_fn, msvcrt, "_errno");
    runtime->fileno = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fileno_fn,
                                                         msvcrt, "_fileno");
    runtime->isatty =
        KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_fd_fn, msvcrt, "_isatty");
    runtime->setvbuf = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_setvbuf_fn,
                                                          msvcrt, "setvbuf");
    runtime->lock_file = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_lock_fn,
                                                            msvcrt, "_lock_file");
    runtime->unlock_file = KORVIX_IMAGES_CHECKER_MESSAGE_PROC(korvix_images_checker_message_lock_fn,
                                                              msvcrt, "_unlock_file");
    return runtime->pipe && runtime->dup && runtime->dup2 && runtime->close && runtime->read
           && runtime->fflush && runtime->get_osfhandle && runtime->open_osfhandle
           && runtime->setmode && runtime->iob && runtime->errno_location && runtime->fileno
           && runtime->isatty && runtime->setvbuf && runtime->lock_file && runtime->unlock_file;
}

/* msvcrt.dll's stdout is a FILE of msvcrt's own layout, which a host on another runtime
   cannot name; flushing every msvcrt stream flushes it without naming it. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_flush(
    const korvix_images_checker_message_runtime* runtime)
{
    runtime->fflush(NULL);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE korvix_images_checker_message_msvcrt_file*
korvix_images_checker_message_msvcrt_stdout(const korvix_images_checker_message_runtime* runtime)
{
    return KORVIX_IMAGES_CHECKER_MESSAGE_CAST(korvix_images_checker_message_msvcrt_file*,
                                              runtime->iob())
           + 1;
}

/* Whether msvcrt's stdout gives a buffer that it took during the call back afterwards. */
typedef struct korvix_images_checker_message_buffering {
    int give_back;
} korvix_images_checker_message_buffering;

/* msvcrt gives stdout a buffer of its own at the first write that finds descriptor 1 not a
   console (_isatty false) and keeps it; on a console it buffers each call's output only
   until that call returns. Were the library's message that first write, stdout would stay
   fully buffered on the host's console after the call. So where stdout has no buffer yet
   (none of _IOMYBUF, _IONBF, _IOYOURBUF: the host chose none with setvbuf) and descriptor 1
   is a console, one that it takes during the call is given back afterwards. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_settle_buffering(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_buffering* buffering)
{
    const int any_buffer = 0x0008 | 0x0004 | 0x0100; /* _IOMYBUF | _IONBF | _IOYOURBUF */
    const korvix_images_checker_message_msvcrt_file* const msvcrt_stdout =
        korvix_images_checker_message_msvcrt_stdout(runtime);
    buffering->give_back =
        (msvcrt_stdout->flags & any_buffer) == 0 && msvcrt_stdout->fd == 1 && runtime->isatty(1);
}

/* setvbuf with _IONBF frees msvcrt's own buffer; then stdout is put back as it was without
   any buffer, the state in which a console gets each call's output at once. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_restore_buffering(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_buffering* buffering)
{
    const int own_buffer = 0x0008; /* _IOMYBUF */
    const int unbuffered = 0x0004; /* _IONBF */
    korvix_images_checker_message_msvcrt_file* const msvcrt_stdout =
        korvix_images_checker_message_msvcrt_stdout(runtime);
    FILE* const stream = KORVIX_IMAGES_CHECKER_MESSAGE_CAST(
        FILE*, KORVIX_IMAGES_CHECKER_MESSAGE_CAST(void*, msvcrt_stdout));
    if (!buffering->give_back) {
        return;
    }
    runtime->lock_file(stream);
    if ((msvcrt_stdout->flags & own_buffer) != 0
        && runtime->setvbuf(stream, NULL, unbuffered, 0) == 0) {
        msvcrt_stdout->flags &= ~unbuffered;
        msvcrt_stdout->base = NULL;
        msvcrt_stdout->ptr = NULL;
        msvcrt_stdout->count = 0;
        msvcrt_stdout->buffer_size = 0;
    }
    runtime->unlock_file(stream);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_make_pipe(
    const korvix_images_checker_message_runtime* runtime, int fds[2])
{
    const int binary = 0x8000; /* _O_BINARY: the message's bytes as written */
    /* _O_NOINHERIT: no child process gets these two descriptors' handles. The copy of the
       write end that _dup2 puts into descriptor 1 is inheritable all the same. */
    const int no_inherit = 0x0080;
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

/* Descriptor 1 is open without a handle in a process without a console (a GUI program):
   msvcrt marks it with the handle -2 (older runtimes with -1 on a descriptor that is open). */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_open_without_handle(
    const korvix_images_checker_message_runtime* runtime)
{
    const int not_open = 9; /* EBADF */
    intptr_t handle;
    *runtime->errno_location() = 0;
    handle = runtime->get_osfhandle(1);
    return handle == -2 || (handle == -1 && *runtime->errno_location() != not_open);
}

/* There msvcrt's stdout is not even tied to descriptor 1 (its descriptor is -2), so nothing
   that the DLL writes could be caught, and freopen refuses such a stream. Descriptor 1 gets
   the NUL device instead, for good, and stdout that descriptor: what went to stdout went
   nowhere and still does, descriptor 1 stays taken after the call, so that the host's next
   open file does not get it, and the redirect works as for any other descriptor 1. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_adopt_null_device(
    const korvix_images_checker_message_runtime* runtime)
{
    const int text = 0x4000; /* _O_TEXT, as the C runtime opens descriptor 1 */
    korvix_images_checker_message_msvcrt_file* const msvcrt_stdout =
        KORVIX_IMAGES_CHECKER_MESSAGE_CAST(korvix_images_checker_message_msvcrt_file*,
                                           runtime->iob())
        + 1;
    HANDLE null_device = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                     OPEN_EXISTING, 0, NULL);
    int fd;
    int moved = 1;
    if (null_device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    fd = runtime->open_osfhandle(KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE_VALUE(null_device), text);
    if (fd < 0) {
        CloseHandle(null_device);
        return 0;
    }
    if (fd != 1) {
        moved = runtime->dup2(fd, 1) == 0;
        runtime->close(fd);
    }
    if (moved
        && runtime->fileno(KORVIX_IMAGES_CHECKER_MESSAGE_CAST(
               FILE*, KORVIX_IMAGES_CHECKER_MESSAGE_CAST(void*, msvcrt_stdout)))
               < 0) {
        msvcrt_stdout->fd = 1;
    }
    return moved;
}

/* A descriptor 1 whose handle names nothing (closed underneath by another runtime that held
   the same handle) counts as not open: it is closed at once, since the pipe's handles made
   next may get that handle's value, which the _dup2 onto descriptor 1 would then close; the
   pipe stands in all the same, and descriptor 1 is closed afterwards. A handle that cannot
   be protected is not risked: the call then runs without the redirect. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_save_stdout(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_saved_stdout* saved)
{
    const int text = 0x4000; /* _O_TEXT */
    HANDLE handle;
    if (korvix_images_checker_message_open_without_handle(runtime)
        && !korvix_images_checker_message_adopt_null_device(runtime)) {
        return 0;
    }
    saved->handle = runtime->get_osfhandle(1);
    handle = KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(saved->handle);
    saved->open = 0;
    if (saved->handle == -1 || saved->handle == -2 || saved->handle == 0) {
        return 1;
    }
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        runtime->close(1);
        return 1;
    }
    saved->open = 1;
    if (!GetHandleInformation(handle, &saved->flags)
        || !SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                 HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
        return 0;
    }
    saved->mode = runtime->setmode(1, text);
    if (saved->mode == -1) {
        saved->mode = text;
    }
    return 1;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_release_handle(
    const korvix_images_checker_message_saved_stdout* saved)
{
    SetHandleInformation(KORVIX_IMAGES_CHECKER_MESSAGE_HANDLE(saved->handle),
                         HANDLE_FLAG_PROTECT_FROM_CLOSE,
                         saved->flags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
}

/* Descriptor 1 was never replaced. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_forget_stdout(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_saved_stdout* saved)
{
    if (saved->open) {
        runtime->setmode(1, saved->mode);
        korvix_images_checker_message_release_handle(saved);
    }
}

/* Closing the pipe's end in descriptor 1 frees the descriptor, which the saved handle then
   takes again: _open_osfhandle gives the lowest free descriptor, which is 1. Only where the
   host has closed msvcrt's descriptor 0, or another thread opened a file in between, does
   descriptor 1 get a copy of the handle instead, and the handle itself stays open. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_restore_stdout(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_saved_stdout* saved)
{
    int fd;
    runtime->close(1);
    if (!saved->open) {
        return;
    }
    fd = runtime->open_osfhandle(saved->handle, saved->mode);
    if (fd >= 0 && fd != 1) {
        runtime->dup2(fd, 1);
        runtime->close(fd); /* refused for the handle itself, which stays protected here */
    }
    korvix_images_checker_message_release_handle(saved);
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE DWORD WINAPI
korvix_images_checker_message_drain_thread(LPVOID drain);

typedef HANDLE korvix_images_checker_message_thread;

#else

typedef struct korvix_images_checker_message_runtime {
    int unused;
} korvix_images_checker_message_runtime;

/* A copy of descriptor 1, above 2 and closed on exec, as no child should inherit it. */
typedef struct korvix_images_checker_message_saved_stdout {
    int open; /* 0: descriptor 1 was not open */
    int fd;
} korvix_images_checker_message_saved_stdout;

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
    (void)fflush(stdout); /* a failure is the stream's error flag, kept for the host */
}

/* glibc gives stdout its buffer at its first write and chooses the mode then, for good:
   line-buffered when its descriptor is a terminal at that moment. Were the library's message
   that first write, stdout would stay fully buffered on the host's terminal after the call.
   So a stdout on descriptor 1 without a buffer yet gets it now, while descriptor 1 is still
   the host's, in the mode its first write would have chosen: line-buffered on a terminal or
   where the host asked for that with setvbuf(stdout, NULL, _IOLBF, 0), which allocates
   nothing. Every other setvbuf choice has given stdout its buffer already and is kept. */
typedef struct korvix_images_checker_message_buffering {
    int unused;
} korvix_images_checker_message_buffering;

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_settle_buffering(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_buffering* buffering)
{
    (void)runtime;
    buffering->unused = 0;
#  if defined(__GLIBC__)
    if (__fbufsize(stdout) == 0 && __fwritable(stdout) && stdout->_fileno == 1) {
        const int line_buffered = __flbf(stdout) || isatty(1);
        /* A failed setvbuf leaves stdout to choose at its first write, as without this. */
        (void)setvbuf(stdout, NULL, _IOFBF, 0); /* allocates for descriptor 1, as a write would */
        if (line_buffered) {
            (void)setvbuf(stdout, NULL, _IOLBF, 0);
        }
    }
#  endif
}

/* glibc's stdout keeps the mode chosen before the call. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_restore_buffering(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_buffering* buffering)
{
    (void)runtime;
    (void)buffering;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_make_pipe(
    const korvix_images_checker_message_runtime* runtime, int fds[2])
{
    (void)runtime;
    if (pipe(fds) != 0) {
        return -1;
    }
    /* Child processes started meanwhile get neither of these descriptors (the drain would
       wait for them); descriptor 1's copy of the write end is their standard output. */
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

/* A descriptor 1 that is not open gets the pipe all the same, and is closed afterwards. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_save_stdout(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_saved_stdout* saved)
{
    saved->fd = korvix_images_checker_message_dup(runtime, 1);
    saved->open = saved->fd >= 0;
    return saved->open || errno == EBADF;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_forget_stdout(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_saved_stdout* saved)
{
    if (saved->open) {
        korvix_images_checker_message_close(runtime, saved->fd);
    }
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_restore_stdout(
    const korvix_images_checker_message_runtime* runtime,
    const korvix_images_checker_message_saved_stdout* saved)
{
    if (saved->open) {
        korvix_images_checker_message_dup2(runtime, saved->fd, 1);
        korvix_images_checker_message_close(runtime, saved->fd);
    } else {
        korvix_images_checker_message_close(runtime, 1);
    }
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void* korvix_images_checker_message_drain_thread(void* drain);

typedef pthread_t korvix_images_checker_message_thread;

#endif

/* Bytes waiting in the buffers of the C runtime's stdout and, in C++, of std::cout, which
   keeps a buffer of its own once the host has turned off sync_with_stdio (on Linux the
   library writes through that same std::cout). The stream's buffer is flushed directly, so
   a stream that the host left failed or throwing is flushed all the same. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE void korvix_images_checker_message_flush_all(
    const korvix_images_checker_message_runtime* runtime)
{
#ifdef __cplusplus
    std::streambuf* const cout_buffer = std::cout.rdbuf();
    if (cout_buffer != NULL) {
#  if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
        /* A stream buffer of the host's that throws from its sync keeps its bytes; the
           redirect is undone all the same. */
        try {
            cout_buffer->pubsync();
            /* NOLINTNEXTLINE(bugprone-empty-catch): the buffer keeps its bytes, as said above */
        } catch (...) {
        }
#  else
        cout_buffer->pubsync();
#  endif
    }
#endif
    korvix_images_checker_message_flush(runtime);
}

/* What the draining thread fills: the caller's buffer, up to capacity bytes. */
typedef struct korvix_images_checker_message_drain {
    const korvix_images_checker_message_runtime* runtime;
    int fd;
    char* message;
    size_t capacity;
    size_t length;
} korvix_images_checker_message_drain;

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

/* Gives each pipe end that is descriptor 1 another descriptor (where descriptor 1 was free,
   the pipe may have taken it); descriptor 1 keeps a copy until the redirect replaces it.
   Closes both ends on failure. */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_move_off_1(
    const korvix_images_checker_message_runtime* runtime, int fds[2], int* took_1)
{
    int end;
    *took_1 = 0;
    for (end = 0; end < 2; ++end) {
        if (fds[end] == 1) {
            int moved = korvix_images_checker_message_dup(runtime, 1);
            if (moved < 0) {
                korvix_images_checker_message_close(runtime, fds[0]);
                korvix_images_checker_message_close(runtime, fds[1]);
                return 0;
            }
            fds[end] = moved;
            *took_1 = 1;
        }
    }
    return 1;
}

/* Points descriptor 1 at a new pipe with a thread draining it into `drain`. Returns 0, with
   nothing changed, when any step fails: where the pipe took a free descriptor 1, that copy
   is closed again too (left open, a read end there would swallow the message, a write end
   would keep the drain waiting for ever). */
KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_message_redirect(
    const korvix_images_checker_message_runtime* runtime,
    korvix_images_checker_message_drain* drain, korvix_images_checker_message_thread* thread)
{
    int fds[2];
    int took_1;
    if (korvix_images_checker_message_make_pipe(runtime, fds) != 0
        || !korvix_images_checker_message_move_off_1(runtime, fds, &took_1)) {
        return 0;
    }
    drain->fd = fds[0];
    if (!korvix_images_checker_message_start_drain(thread, drain)) {
        korvix_images_checker_message_close(runtime, fds[0]);
        korvix_images_checker_message_close(runtime, fds[1]);
        if (took_1) {
            korvix_images_checker_message_close(runtime, 1);
        }
        return 0;
    }
    if (korvix_images_checker_message_dup2(runtime, fds[1], 1) < 0) {
        /* Every writing end closed, so the drain sees the end. */
        korvix_images_checker_message_close(runtime, fds[1]);
        if (took_1) {
            korvix_images_checker_message_close(runtime, 1);
        }
        korvix_images_checker_message_join_drain(*thread);
        korvix_images_checker_message_close(runtime, fds[0]);
        return 0;
    }
    korvix_images_checker_message_close(runtime, fds[1]);
    return 1;
}

KORVIX_IMAGES_CHECKER_MESSAGE_INLINE int korvix_images_checker_call_with_message(
    int(KORVIX_IMAGES_CHECKER_CALL* operation)(const char* path,
                                               const images_checker_callbacks* callbacks),
    const char* path, const images_checker_callbacks* callbacks, char* message, size_t message_size)
{
    korvix_images_checker_message_runtime runtime;
    korvix_images_checker_message_saved_stdout saved;
    korvix_images_checker_message_drain drain;
    korvix_images_checker_message_thread thread;
    korvix_images_checker_message_buffering buffering;
    int result;

    drain.runtime = &runtime;
    drain.fd = -1;
    drain.message = message;
    drain.capacity = message_size > 0 ? message_size - 1 : 0;
    drain.length = 0;
    if (message_size > 0) {
        message[0] = '\0';
    }
    if (!korvix_images_checker_message_find_runtime(&runtime)) {
        return operation(path, callbacks);
    }
    korvix_images_checker_message_flush_all(&runtime);
    korvix_images_checker_message_settle_buffering(&runtime, &buffering);
    if (!korvix_images_checker_message_save_stdout(&runtime, &saved)) {
        return operation(path, callbacks);
    }
    if (!korvix_images_checker_message_redirect(&runtime, &drain, &thread)) {
        korvix_images_checker_message_forget_stdout(&runtime, &saved);
        return operation(path, callbacks);
    }

#if defined(KORVIX_IMAGES_CHECKER_MESSAGE_COUT_TO_STDOUT)
    {
        korvix_images_checker_message_stdout_buffer to_stdout;
        std::streambuf* const host_buffer = std::cout.rdbuf();
        korvix_images_checker_message_stream_access::set_buffer(std::cout, &to_stdout);
        result = operation(path, callbacks);
        korvix_images_checker_message_stream_access::set_buffer(std::cout, host_buffer);
    }
#else
    result = operation(path, callbacks);
#endif

    korvix_images_checker_message_flush_all(&runtime);
    /* Putting descriptor 1 back closes the pipe's last writing end, so the drain ends. */
    korvix_images_checker_message_restore_stdout(&runtime, &saved);
    korvix_images_checker_message_restore_buffering(&runtime, &buffering);
    korvix_images_checker_message_join_drain(thread);
    korvix_images_checker_message_close(&runtime, drain.fd);
    if (message_size > 0) {
        message[drain.length] = '\0';
    }
    return result;
}

#ifdef __cplusplus
}
#endif

#endif /* KORVIX_IMAGES_CHECKER_MESSAGE_H */
