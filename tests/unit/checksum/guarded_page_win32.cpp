// Guarded page from VirtualAlloc, its second page set to PAGE_NOACCESS.
#include "guarded_page.hpp"

#include <windows.h>

namespace kic::test {

// Commits two pages in one allocation and bars access to the second, giving an empty result if
// either step fails.
guarded_page map_guarded_page()
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page_bytes = system.dwPageSize;
    void* mapping = VirtualAlloc(nullptr, 2 * page_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping == nullptr) {
        return {};
    }
    auto* first = static_cast<unsigned char*>(mapping);
    // VirtualProtect fails without a place to store the old protection.
    DWORD previous = 0;
    if (!VirtualProtect(first + page_bytes, page_bytes, PAGE_NOACCESS, &previous)) {
        VirtualFree(mapping, 0, MEM_RELEASE);
        return {};
    }
    return {first, page_bytes};
}

void unmap_guarded_page(const guarded_page& page)
{
    // MEM_RELEASE demands size 0 and frees both pages.
    VirtualFree(page.bytes, 0, MEM_RELEASE);
}

}  // namespace kic::test
