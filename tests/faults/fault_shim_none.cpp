// The fault shim's control functions where there is no shim (Windows): they do nothing, and
// the cases that need injected faults skip themselves.
#include "fault_shim.hpp"

extern "C" {

void kic_fault_fail_open(const char* /*path*/, int /*error_number*/) {}

void kic_fault_fail_reads_after(const char* /*path*/, std::uint64_t /*good_bytes*/,
                                int /*error_number*/)
{
}

void kic_fault_clear() {}

int kic_fault_count()
{
    return 0;
}
}
