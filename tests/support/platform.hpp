// What tests do differently per platform, one implementation file each (platform_posix.cpp,
// platform_win32.cpp): path text for the entry points, small-stack threads, truncation,
// reserving address space.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kic::test {

namespace fs = boost::filesystem;

// The path as the UTF-8 text that the entry points take; on Windows fs::path::string()
// gives the ANSI code page instead.
std::string utf8_path(const fs::path& path);

// Runs `body` on a new thread with a stack of `stack_bytes`, as a host's worker thread may
// have, and waits for it.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Cuts the file to `size_bytes` while the library may hold it open for reading. Throws on
// failure. (On Windows, fs::resize_file asks for exclusive access and would fail.)
void shrink_file(const fs::path& path, std::uint64_t size_bytes);

// Reserves the free address space of the process without committing memory, as a host that
// has used up its address space holds it: blocks from the largest the system grants down
// to `smallest_bytes`, until no free range of that size is left. Allocates nothing on the
// heap; stops at the capacity of `blocks`, which receives the reservations.
struct reserved_block {
    void* start;
    std::size_t bytes;
};
void reserve_free_address_space(std::size_t smallest_bytes, std::vector<reserved_block>& blocks);
void release_address_space(const std::vector<reserved_block>& blocks);

}  // namespace kic::test
