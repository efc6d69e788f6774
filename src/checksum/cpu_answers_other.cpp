// The CPU's answers on processors other than x86: none of the x86 kernels runs there.
#include "checksum/sum_dispatch.hpp"

namespace kic {

cpu_answers read_cpu_answers() noexcept
{
    return {};
}

}  // namespace kic
