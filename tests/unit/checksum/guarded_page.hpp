// A writable page directly followed by one that no access may touch, so that a read past
// the end of the first faults at once (guarded_page_posix.cpp, guarded_page_win32.cpp).
#pragma once

#include <cstddef>

namespace kic::test {

struct guarded_page {
    unsigned char* bytes = nullptr;  // null if the pages could not be set up
    std::size_t size_bytes = 0;      // of the writable page
};

guarded_page map_guarded_page();
void unmap_guarded_page(const guarded_page& page);

}  // namespace kic::test
