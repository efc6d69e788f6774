/* The callback record as the including host's compiler lays it out must be the library's:
   three pointer-sized fields in order, no padding (12 bytes on x86, 24 on x64). */
#ifndef KIC_TESTS_RECORD_LAYOUT_H
#define KIC_TESTS_RECORD_LAYOUT_H

#include <korvix_images_checker.h>

#include <stddef.h>

_Static_assert(sizeof(images_checker_callbacks) == 3 * sizeof(void*), "three pointer fields");
_Static_assert(offsetof(images_checker_callbacks, user_data) == 0, "user_data first");
_Static_assert(offsetof(images_checker_callbacks, is_cancelled) == sizeof(void*),
               "is_cancelled second");
_Static_assert(offsetof(images_checker_callbacks, on_progress) == 2 * sizeof(void*),
               "on_progress third");

#endif
