// Reference-counted byte arrays, zero-filled when made.
#pragma once

#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kic {

using byte_buffer = boost::shared_ptr<unsigned char[]>;

// calloc hands out large blocks as fresh zero pages without writing them, so a large
// buffer costs only the pages that are used. A failed allocation throws std::bad_alloc.
inline byte_buffer make_zeroed_buffer(std::size_t size_bytes)
{
    void* const bytes = std::calloc(size_bytes == 0 ? 1 : size_bytes, 1);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return byte_buffer(static_cast<unsigned char*>(bytes), std::free);
}

// Same, with the first byte on an `alignment`-byte boundary (a power of two).
inline byte_buffer make_zeroed_aligned_buffer(std::size_t size_bytes, std::size_t alignment)
{
    const std::align_val_t align{alignment};
    void* storage = ::operator new[](size_bytes, align);
    std::memset(storage, 0, size_bytes);
    // The deleter also runs if making the reference count throws.
    return byte_buffer(static_cast<unsigned char*>(storage),
                       [align](unsigned char* bytes) { ::operator delete[](bytes, align); });
}

}  // namespace kic
