// Copies of the example build for the tests of the C++ header.
#include "cpp_header_test.hpp"

#include <boost/filesystem/operations.hpp>

namespace kic::test {

fs::path example_build_test::copy_example(const fs::path& leaf)
{
    const fs::path build = dir / leaf;
    fs::create_directories(build);
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(KIC_EXAMPLE_DIR))) {
        fs::copy_file(entry.path(), build / entry.path().filename());
    }
    return build;
}

}  // namespace kic::test
