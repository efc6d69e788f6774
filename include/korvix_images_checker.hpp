/** @file
 * C++17 interface of korvix_images_checker: label and verify in one call each, returning the
 * result and the library's message, with progress and cancellation as callables. Header-only
 * over korvix_images_checker.h and the message helper korvix_images_checker_message.h: it
 * adds no export and links nothing beyond the library and the threads library (-pthread on
 * POSIX). On Windows the helper includes <windows.h>; this header does so with NOMINMAX and
 * WIN32_LEAN_AND_MEAN unless the host has included <windows.h> before. It needs C++
 * exceptions (it keeps and rethrows what a callable threw): with them turned off
 * (-fno-exceptions) it stops the build with an \#error. */
#ifndef KORVIX_IMAGES_CHECKER_HPP
#define KORVIX_IMAGES_CHECKER_HPP

#if !defined(__cpp_exceptions) && !defined(__EXCEPTIONS) && !defined(_CPPUNWIND)
#  error \
      "korvix_images_checker.hpp needs C++ exceptions; without them (-fno-exceptions) use korvix_images_checker.h with korvix_images_checker_message.h"
#else

#  if defined(_WIN32) && !defined(_WINDOWS_) && !defined(NOMINMAX)
#    define NOMINMAX
#    define KORVIX_IMAGES_CHECKER_HPP_NOMINMAX
#  endif
#  include "korvix_images_checker.h"
#  include "korvix_images_checker_message.h"
#  if defined(KORVIX_IMAGES_CHECKER_HPP_NOMINMAX)
#    undef NOMINMAX
#    undef KORVIX_IMAGES_CHECKER_HPP_NOMINMAX
#  endif

#  include <cstddef>
#  include <cstdint>
#  include <cstdio>
#  include <cstring>
#  include <exception>
#  include <filesystem>
#  include <functional>
#  include <mutex>
#  include <new>
#  include <string>
#  include <string_view>

/** The C++ interface of korvix_images_checker. */
namespace korvix::images_checker {

/** The result codes of both operations, as korvix_images_checker.h numbers them. */
enum class result {
    /** Every image was labelled (label) or matched its checksum (verify). */
    ok = KORVIX_IMAGES_CHECKER_OK,
    /** An image is missing, changed or unreadable, or another error; message says which. */
    failed = KORVIX_IMAGES_CHECKER_FAILED,
    /** The scatter description, or for verify the manifest, does not exist. */
    not_found = KORVIX_IMAGES_CHECKER_NOT_FOUND,
    /** is_cancelled asked to stop, or a callable threw (which label and verify rethrow). */
    cancelled = KORVIX_IMAGES_CHECKER_CANCELLED,
};

/** One progress report of the image being read. */
struct progress {
    /** The image name as the scatter description or the manifest lists it (not the joined
        path), its bytes unchanged; valid only during the on_progress call. */
    std::string_view name;
    /** bytes * 100 / image size, truncated: 0 to 100. */
    int percent;
    /** Bytes of the current image handled so far. */
    std::uint64_t bytes;
};

/** What one call returned. */
struct outcome {
    /** The operation's result code. */
    images_checker::result result;
    /** The library's message of this call, its bytes unchanged (UTF-8 on POSIX, the ANSI
        code page on Windows, where the library gives paths in it); empty when it wrote none
        (ok, cancelled, a missing scatter description) or when standard output could not be
        redirected. A message beyond 1 MiB plus twice the path's length is cut there. */
    std::string message;
};

/**
 * The callables of one call; either may be empty. Both are called synchronously on the
 * calling thread, from inside label or verify.
 * - on_progress: once with 0 % and 0 bytes before an image's first chunk, then once after
 *   every chunk (at most 64 MiB); the last call of a non-empty image reports 100 % and its
 *   size.
 * - is_cancelled: before every chunk; true stops the operation, which returns
 *   result::cancelled.
 * An exception thrown by either does not pass through the library: it is kept, the
 * operation is stopped before its next chunk (when none is left it ends as it would have,
 * for label with its manifest written), no callable is called again, and the exception
 * itself is rethrown from label or verify once the library has returned.
 */
struct options {
    /** Called with each progress report; may be empty. */
    std::function<void(const progress&)> on_progress;
    /** Asked before every chunk whether to stop; may be empty. */
    std::function<bool()> is_cancelled;
};

/**
 * Label: checksums every image of the scatter description's first storage-type section and
 * writes scatter_checksum.xml beside it.
 * @param utf8_path the scatter description's path in UTF-8. A path holding a NUL byte
 *        names no file: result::not_found, without a call.
 * @param callables progress and cancellation (see options); none by default.
 * @return the result and the message. Throws only what a callable threw (see options) and
 *         std::bad_alloc when the message's buffer cannot be made.
 *
 * The message is taken from standard output by korvix_images_checker_call_with_message,
 * which points the library's descriptor 1 at a pipe while the call runs: whatever else is
 * written there meanwhile (on POSIX anything written to descriptor 1 by any thread) lands in
 * the message too. Calls through this header therefore run one at a time, and a callable may
 * call label or verify itself (the lock is recursive):
 * - POSIX: the lock is that of C stdout itself (flockfile), one per process, so calls from
 *   every copy of this header in the process are kept apart, whichever shared object it is
 *   built into (dlopen'ed RTLD_LOCAL or not), its visibility and its compiler. Meanwhile
 *   other threads' writes to C stdout (printf, and std::cout, whose buffer is the helper's
 *   for the call) wait for the call to end instead of landing in its message; a callable
 *   must not wait for a thread that writes there. Writes to descriptor 1 that bypass stdio
 *   still land in the message.
 * - Windows: a std::recursive_mutex of the module (DLL or EXE) that includes this header:
 *   two modules of one process that both use it are not kept apart; the host serialises
 *   their calls itself.
 * std::cout: the message is taken whatever buffer the host gave std::cout and whatever
 * sync_with_stdio says, and the host's buffer receives nothing from the call (see
 * korvix_images_checker_call_with_message: on POSIX the library writes through the host's
 * std::cout; the Windows DLL, and a library with a C++ runtime of its own, through theirs).
 * Do not overlap them with direct calls of the helper or with another binding in the same
 * process (except, on POSIX, under flockfile(stdout)).
 */
inline outcome label(const std::string& utf8_path, const options& callables = {});
/** Verify: checksums every image that scatter_checksum.xml beside the scatter description
    lists and reports the first one that is missing or changed; as label otherwise.
    @param utf8_path the scatter description's path in UTF-8 (the manifest is beside it).
    @param callables progress and cancellation (see options); none by default.
    @return the result (result::not_found also when the manifest is missing) and the
            message; throws as label does. */
inline outcome verify(const std::string& utf8_path, const options& callables = {});

/** As above with the path converted by u8string(), so a wide Windows path arrives exactly.
    A path that is not valid UTF-16 (a lone surrogate) names no file: result::not_found.
    @param path the scatter description's path.
    @param callables progress and cancellation (see options); none by default.
    @return the result and the message, as label of a UTF-8 path. */
inline outcome label(const std::filesystem::path& path, const options& callables = {});
/** Verify with the path converted by u8string(), as label of a std::filesystem::path.
    @param path the scatter description's path.
    @param callables progress and cancellation (see options); none by default.
    @return the result and the message, as verify of a UTF-8 path. */
inline outcome verify(const std::filesystem::path& path, const options& callables = {});

/** A NUL-terminated UTF-8 path (a string literal would otherwise fit both overloads above);
    null names no file.
    @param utf8_path the scatter description's path in UTF-8, or null.
    @param callables progress and cancellation (see options); none by default.
    @return the result and the message, as label of a std::string; result::not_found for
            null. */
inline outcome label(const char* utf8_path, const options& callables = {});
/** Verify of a NUL-terminated UTF-8 path, as label of one; null names no file.
    @param utf8_path the scatter description's path in UTF-8, or null.
    @param callables progress and cancellation (see options); none by default.
    @return the result and the message, as verify of a std::string; result::not_found for
            null. */
inline outcome verify(const char* utf8_path, const options& callables = {});

// The rest is how it works; nothing in detail is for hosts to call.
namespace detail {

using operation = int(KORVIX_IMAGES_CHECKER_CALL*)(const char* path,
                                                   const images_checker_callbacks* callbacks);

// What one call's C callbacks reach through user_data.
struct call_state {
    const options& callables;
    std::exception_ptr failure;  // the first exception a callable threw
};

inline bool KORVIX_IMAGES_CHECKER_CALL ask_cancelled(void* user_data) noexcept
{
    call_state& call = *static_cast<call_state*>(user_data);
    if (call.failure) {
        return true;
    }
    if (!call.callables.is_cancelled) {
        return false;
    }
    try {
        return call.callables.is_cancelled();
    } catch (...) {
        call.failure = std::current_exception();
        return true;
    }
}

inline void KORVIX_IMAGES_CHECKER_CALL report_progress(void* user_data, std::int32_t percent,
                                                       std::uint64_t bytes,
                                                       const char* name) noexcept
{
    call_state& call = *static_cast<call_state*>(user_data);
    if (call.failure || !call.callables.on_progress) {
        return;
    }
    try {
        call.callables.on_progress(progress{name, percent, bytes});
    } catch (...) {
        call.failure = std::current_exception();
    }
}

// The redirect of descriptor 1 is process-wide, so calls must not overlap. Recursive, as a
// callable may run a call of its own, whose redirect nests inside this one's.
#  if defined(_WIN32)
inline std::recursive_mutex& module_call_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

struct call_lock {
    call_lock()
    {
        module_call_lock().lock();
    }
    ~call_lock()
    {
        module_call_lock().unlock();
    }
    call_lock(const call_lock&) = delete;
    call_lock& operator=(const call_lock&) = delete;
};
#  else
// C stdout's lock: one object of the C library, which every shared object of the process
// finds under the same name, unlike a lock of this header's own, which a shared object
// built with hidden visibility, or by clang (a weak symbol, not a unique one), and loaded
// RTLD_LOCAL would have for itself. The library's own writes to stdout happen on the
// calling thread, which holds it already.
struct call_lock {
    FILE* const stream = stdout;
    call_lock()
    {
        flockfile(stream);
    }
    ~call_lock()
    {
        funlockfile(stream);
    }
    call_lock(const call_lock&) = delete;
    call_lock& operator=(const call_lock&) = delete;
};
#  endif

// The library's messages hold a path: the scatter description's (with `&` and `"` doubled in
// some) or one joined from its folder and an image name. Image names of well over 1 MiB are
// not a case worth a bigger buffer for.
inline constexpr std::size_t MESSAGE_RESERVE_BYTES = std::size_t{1} << 20;

inline outcome run(operation call, const char* utf8_path, const options& callables)
{
    const std::size_t path_bytes = utf8_path != nullptr ? std::strlen(utf8_path) : 0;
    std::string message(MESSAGE_RESERVE_BYTES + 2 * path_bytes + 1, '\0');
    call_state state{callables, nullptr};
    const images_checker_callbacks record{&state, ask_cancelled, report_progress};
    int code;
    {
        const call_lock guard;
        code = korvix_images_checker_call_with_message(call, utf8_path, &record, message.data(),
                                                       message.size());
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
    message.resize(std::strlen(message.c_str()));
    message.shrink_to_fit();
    return outcome{static_cast<result>(code), std::move(message)};
}

inline outcome run(operation call, const std::string& utf8_path, const options& callables)
{
    if (utf8_path.find('\0') != std::string::npos) {
        return outcome{result::not_found, {}};
    }
    return run(call, utf8_path.c_str(), callables);
}

inline outcome run(operation call, const std::filesystem::path& path, const options& callables)
{
    std::string utf8_path;
    try {
        const auto text = path.u8string();  // std::string in C++17, std::u8string in C++20
        utf8_path.assign(text.begin(), text.end());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return outcome{result::not_found, {}};
    }
    return run(call, utf8_path, callables);
}

}  // namespace detail

inline outcome label(const std::string& utf8_path, const options& callables)
{
    return detail::run(korvix_images_checker_label, utf8_path, callables);
}

inline outcome verify(const std::string& utf8_path, const options& callables)
{
    return detail::run(korvix_images_checker_verify, utf8_path, callables);
}

inline outcome label(const std::filesystem::path& path, const options& callables)
{
    return detail::run(korvix_images_checker_label, path, callables);
}

inline outcome verify(const std::filesystem::path& path, const options& callables)
{
    return detail::run(korvix_images_checker_verify, path, callables);
}

inline outcome label(const char* utf8_path, const options& callables)
{
    return detail::run(korvix_images_checker_label, utf8_path, callables);
}

inline outcome verify(const char* utf8_path, const options& callables)
{
    return detail::run(korvix_images_checker_verify, utf8_path, callables);
}

}  // namespace korvix::images_checker

#endif  // exceptions
#endif  // KORVIX_IMAGES_CHECKER_HPP
