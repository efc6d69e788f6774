// What tests do differently per platform, one implementation file each (platform_posix.cpp,
// platform_win32.cpp): path text for the entry points, small-stack threads, truncation,
// reserving address space.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// Reserves `bytes` of address space without committing memory; null when no free range
// of that size is left. Allocates nothing on the heap.
void* reserve_address_space(std::size_t bytes);
// Gives back a reservation of reserve_address_space.
void release_address_space(void* start, std::size_t bytes);

}  // namespace kic::test
