// Reference-counted byte arrays, zero-filled when made.
#pragma once

#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kic {

using byte_buffer = boost::shared_ptr<unsigned char[]>;

// calloc hands out large blocks as fresh zero pages without writing them, so a 64 MiB
// chunk buffer costs only the pages that reads touch; filling it byte by byte took about
// as long as checksumming a small build. A failed allocation throws std::bad_alloc.
inline byte_buffer make_zeroed_buffer(std::size_t size_bytes)
{
    void* const bytes = std::calloc(size_bytes == 0 ? 1 : size_bytes, 1);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return byte_buffer(static_cast<unsigned char*>(bytes), std::free);
}

}  // namespace kic
