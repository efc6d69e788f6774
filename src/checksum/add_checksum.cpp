// The ADD checksum entry of the library: hands the buffer to the kernel chosen for this CPU.
#include "checksum/add_checksum.hpp"

#include "checksum/sum_dispatch.hpp"

namespace kic {

std::uint32_t add_checksum(const unsigned char* data, std::uint32_t length) noexcept
{
    return current_sum_kernel()(data, length);
}

}  // namespace kic
