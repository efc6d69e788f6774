// Reference-counted byte arrays, zero-filled when made.
#pragma once

#include <boost/smart_ptr/make_shared_array.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstddef>

namespace kic {

using byte_buffer = boost::shared_ptr<unsigned char[]>;

inline byte_buffer make_zeroed_buffer(std::size_t size_bytes)
{
    return boost::make_shared<unsigned char[]>(size_bytes);
}

}  // namespace kic
