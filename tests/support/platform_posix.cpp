// Test support where the file APIs take UTF-8 and threads are POSIX threads.
#include "platform.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <pthread.h>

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

}  // namespace kic::test
