// Reference-counted byte arrays, zero-filled when made.
#pragma once

#include <boost/smart_ptr/make_shared_array.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstddef>
#include <cstring>
#include <new>

namespace kic {

using byte_buffer = boost::shared_ptr<unsigned char[]>;

inline byte_buffer make_zeroed_buffer(std::size_t size_bytes)
{
    return boost::make_shared<unsigned char[]>(size_bytes);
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
