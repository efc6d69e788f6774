// Shared by the tests of the C++ header: a fresh copy of the example build, and the pieces
// that differ per platform (cpp_header_posix_test.cpp, cpp_header_win32_test.cpp).
#pragma once

#include "test_support.hpp"

#include <string>

namespace kic::test {

// A fresh directory per test in which copies of examples/device are made.
class example_build_test : public temp_dir_test {
protected:
    // dir / leaf, holding a copy of the example build.
    fs::path copy_example(const fs::path& leaf);
};

// Label's message for a scatter description whose one image has a name of 128 KiB or more.
std::string missing_long_image_message(const fs::path& image);

// What descriptor 1 of the C runtime that the library writes through refers to, as text.
std::string stdout_identity();

}  // namespace kic::test
