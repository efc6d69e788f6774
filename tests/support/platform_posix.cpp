// Test support where the file APIs take UTF-8, threads are POSIX threads and address space
// is reserved with mmap.
#include "platform.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <pthread.h>
#include <sys/mman.h>

namespace kic::test {

std::string utf8_path(const fs::path& path)
{
    return path.string();
}

void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      (*static_cast<const std::function<void()>*>(argument))();
                      return nullptr;
                  },
                  const_cast<std::function<void()>*>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

void shrink_file(const fs::path& path, std::uint64_t size_bytes)
{
    fs::resize_file(path, size_bytes);
}

void reserve_free_address_space(std::size_t smallest_bytes, std::vector<reserved_block>& blocks)
{
    // Larger than any free range of a 64-bit process; halved until the system grants it.
    std::size_t block_bytes = std::size_t{1} << (sizeof(void*) == 4 ? 31 : 46);
    while (block_bytes >= smallest_bytes && blocks.size() < blocks.capacity()) {
        void* const block = mmap(nullptr, block_bytes, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block != MAP_FAILED) {
            blocks.push_back({block, block_bytes});
        } else {
            block_bytes /= 2;
        }
    }
}

void release_address_space(const std::vector<reserved_block>& blocks)
{
    for (const reserved_block& block : blocks) {
        munmap(block.start, block.bytes);
    }
}

}  // namespace kic::test
