/* The callback record as the including host's compiler lays it out must be the library's:
   three pointer-sized fields in order, no padding. */
#ifndef KIC_TESTS_RECORD_LAYOUT_H
#define KIC_TESTS_RECORD_LAYOUT_H

#include <korvix_images_checker.h>

#include <stddef.h>

#if defined(__i386__) || defined(_M_IX86)
_Static_assert(sizeof(images_checker_callbacks) == 12, "the record is 12 bytes on x86");
_Static_assert(offsetof(images_checker_callbacks, is_cancelled) == 4, "is_cancelled at 4");
_Static_assert(offsetof(images_checker_callbacks, on_progress) == 8, "on_progress at 8");
#else
_Static_assert(sizeof(images_checker_callbacks) == 24, "the record is 24 bytes on x64");
_Static_assert(offsetof(images_checker_callbacks, is_cancelled) == 8, "is_cancelled at 8");
_Static_assert(offsetof(images_checker_callbacks, on_progress) == 16, "on_progress at 16");
#endif
_Static_assert(offsetof(images_checker_callbacks, user_data) == 0, "user_data at 0");

#endif
