// Guarded page from an anonymous mapping whose second page is made inaccessible.
#include "guarded_page.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace kic::test {

// Maps two pages in one piece and bars access to the second; on any failure the result is empty,
// so a caller tests bytes for null before use.
guarded_page map_guarded_page()
{
    const auto page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping =
        mmap(nullptr, 2 * page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return {};
    }
    auto* first = static_cast<unsigned char*>(mapping);
    if (mprotect(first + page_bytes, page_bytes, PROT_NONE) != 0) {
        munmap(mapping, 2 * page_bytes);
        return {};
    }
    return {first, page_bytes};
}

void unmap_guarded_page(const guarded_page& page)
{
    // size_bytes counts only the writable page, hence the doubling.
    munmap(page.bytes, 2 * page.size_bytes);
}

}  // namespace kic::test
