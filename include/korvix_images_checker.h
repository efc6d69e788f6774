/** @file
 * Public C interface: label the image files of a device build and verify them later. */
#ifndef KORVIX_IMAGES_CHECKER_H
#define KORVIX_IMAGES_CHECKER_H

#include <stdbool.h>
#include <stdint.h>

/** @def KORVIX_IMAGES_CHECKER_API
 * Marks the two exported functions: exported from the library's own build (which defines
 * KORVIX_IMAGES_CHECKER_BUILDING), imported from the DLL by a Windows host, of default
 * visibility elsewhere. */
#if defined(_WIN32)
#  if defined(KORVIX_IMAGES_CHECKER_BUILDING)
#    define KORVIX_IMAGES_CHECKER_API __declspec(dllexport)
#  else
#    define KORVIX_IMAGES_CHECKER_API __declspec(dllimport)
#  endif
#else
#  define KORVIX_IMAGES_CHECKER_API __attribute__((visibility("default")))
#endif

/** @def KORVIX_IMAGES_CHECKER_CALL
   The calling convention of the two functions and of both callback types: the C one, in
   which the caller removes the arguments. On 32-bit x86 Windows it is named, so that a host
   compiled with another default (stdcall, as MSVC's /Gz or GCC's -mrtd make it) still calls
   the functions and is called back correctly; a host declares its callbacks with it too.
   Elsewhere there is one convention and the macro is empty. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#  define KORVIX_IMAGES_CHECKER_CALL __cdecl
#else
#  define KORVIX_IMAGES_CHECKER_CALL
#endif

/** @def KORVIX_IMAGES_CHECKER_NOEXCEPT
   noexcept in C++, empty in C: neither function lets an exception out. */
#ifdef __cplusplus
#  define KORVIX_IMAGES_CHECKER_NOEXCEPT noexcept
extern "C" {
#else
#  define KORVIX_IMAGES_CHECKER_NOEXCEPT
#endif

/* Result codes of both operations. They are part of the ABI and never renumbered. On
   Windows a path that is malformed UTF-8 or holds a character that the ANSI code page
   lacks names no file: -2. */
#define KORVIX_IMAGES_CHECKER_OK 0 /**< every image was processed (label) or matched (verify) */
#define KORVIX_IMAGES_CHECKER_FAILED \
  (-1) /**< an image is missing, changed or unreadable, or another error */
#define KORVIX_IMAGES_CHECKER_NOT_FOUND \
  (-2) /**< the scatter description or the manifest does not exist */
#define KORVIX_IMAGES_CHECKER_CANCELLED (-3) /**< the cancellation query asked to stop */

/**
 * Cancellation query, called before every chunk (at most 64 MiB) of an image, a label's
 * companion images ("boot-verified.img" beside "boot.img") included.
 * @param user_data the record's user_data, unchanged.
 * @return true to stop the operation at once, whichever image is being read: it then
 *         returns KORVIX_IMAGES_CHECKER_CANCELLED, reads no further image and, for a label,
 *         leaves the manifest without its footer.
 */
typedef bool(KORVIX_IMAGES_CHECKER_CALL* images_checker_cancel_fn)(void* user_data);

/**
 * Progress report for the image being read: once with 0 % and 0 bytes before its first
 * chunk, then once after every chunk; the last call of a non-empty image reports 100 %
 * and its full size.
 * @param user_data the record's user_data, unchanged.
 * @param percent bytes_processed * 100 / image size, truncated: 0 to 100.
 * @param bytes_processed bytes of the current image handled so far.
 * @param name the image name as the scatter description or the manifest lists it (not
 *        the joined path); valid only during the call.
 */
typedef void(KORVIX_IMAGES_CHECKER_CALL* images_checker_progress_fn)(void* user_data,
                                                                     int32_t percent,
                                                                     uint64_t bytes_processed,
                                                                     const char* name);

/**
 * Callbacks of one call. The caller owns the record; the library only reads it, at every
 * use, so it must stay valid and unchanged until the call returns. Either function may be
 * null, which omits those calls. Both are called synchronously on the calling thread, from
 * inside the exported call; they must not throw or longjmp.
 */
typedef struct images_checker_callbacks {
    void* user_data;                        /**< handed back untouched, never dereferenced */
    images_checker_cancel_fn is_cancelled;  /**< may be null */
    images_checker_progress_fn on_progress; /**< may be null */
} images_checker_callbacks;

/**
 * Label: checksum every image file named in the first storage-type section of the scatter
 * description and write "scatter_checksum.xml" into the description's directory.
 * @param path UTF-8 path of the scatter description; null is treated as a missing path.
 * @param callbacks progress and cancellation, or null for none.
 * @return 0, -1, -2 or -3 (see the result codes above). Only -1 writes a message: one,
 *         always, to standard output, without a line end and without a flush. 0, -2 and
 *         -3 write nothing.
 *
 * Calls may run at the same time only on builds in different folders: scatter descriptions
 * in one folder share one manifest, and two labels there at once truncate and write the
 * same file. The library takes no lock.
 */
KORVIX_IMAGES_CHECKER_API int KORVIX_IMAGES_CHECKER_CALL korvix_images_checker_label(
    const char* path, const images_checker_callbacks* callbacks) KORVIX_IMAGES_CHECKER_NOEXCEPT;

/**
 * Verify: find "scatter_checksum.xml" beside path, checksum every image that it lists and
 * report the first one that is missing or changed. Writes no file.
 * @param path UTF-8 path of the scatter description (it must exist); null is treated as a
 *        missing path.
 * @param callbacks progress and cancellation, or null for none.
 * @return 0, -1, -2 or -3 (see the result codes above). -1 always writes one message to
 *         standard output, without a line end and without a flush. -2 writes
 *         "File not found: scatter_checksum.xm" when the manifest is missing, and nothing
 *         when the scatter description is. 0 and -3 write nothing.
 *
 * Calls may run at the same time only on builds in different folders: scatter descriptions
 * in one folder share one manifest, and a verify during a label there reads a half-written
 * one. The library takes no lock.
 */
KORVIX_IMAGES_CHECKER_API int KORVIX_IMAGES_CHECKER_CALL korvix_images_checker_verify(
    const char* path, const images_checker_callbacks* callbacks) KORVIX_IMAGES_CHECKER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KORVIX_IMAGES_CHECKER_H */
