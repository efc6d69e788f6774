// The fault shim's control functions on Windows. A program cannot put its own file calls in
// front of a DLL's (its imports are bound to the C runtime DLL by name), so the faults are
// made the way Windows makes them for real: a handle of the test's own that shares nothing
// makes every later open of the file fail with a sharing violation, as a file in use by
// another program does. The error number is not used: the system picks its own.
#include "fault_shim.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The handles that hold the chosen faults in force; closed by kic_fault_clear.
std::vector<HANDLE> fault_handles;

HANDLE open_for_fault(const char* path, DWORD share_mode)
{
    const HANDLE file = CreateFileA(path, GENERIC_READ, share_mode, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(std::string("fault shim: cannot open ") + path + ", error "
                                 + std::to_string(GetLastError()));
    }
    fault_handles.push_back(file);
    return file;
}

}  // namespace

extern "C" {

void kic_fault_fail_open(const char* path, int /*error_number*/)
{
    open_for_fault(path, 0);
}

// Not available: an exclusive byte-range lock would make the library's reads fail on
// Windows, but Wine does not enforce such locks on reads, so it could not be tested here.
void kic_fault_fail_reads_after(const char* /*path*/, std::uint64_t /*good_bytes*/,
                                int /*error_number*/)
{
    throw std::logic_error("fault shim: no read faults on Windows");
}

void kic_fault_clear()
{
    for (const HANDLE file : fault_handles) {
        CloseHandle(file);  // also releases the handle's locks
    }
    fault_handles.clear();
}

// The faults in force: Windows counts no failed call for the tests, so the cases show that
// their fault was reached by the message naming the file.
int kic_fault_count()
{
    return static_cast<int>(fault_handles.size());
}
}
