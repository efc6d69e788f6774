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

// The thread gets only the address of `body`, which stays valid because the join below holds this
// call, and with it the caller's function object, until the thread has ended.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // A size the system refuses, such as one below its minimum stack, fails the assertion and
    // returns here, so `body` never runs.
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

void* reserve_address_space(std::size_t bytes)
{
    void* const block =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void release_address_space(void* start, std::size_t bytes)
{
    // munmap needs the length, so `bytes` must be the size that was reserved; a smaller one would
    // leave the rest of the range taken.
    munmap(start, bytes);
}

}  // namespace kic::test
