// The shared library writes to the std::cout of the process, so its buffer is swapped.
#include "library_output.hpp"

#include <iostream>
#include <sstream>

namespace kic::cli {

std::string capture_library_output(const std::function<void()>& call)
{
    std::ostringstream message;
    std::streambuf* const stdout_buffer = std::cout.rdbuf(message.rdbuf());
    try {
        call();
    } catch (...) {
        std::cout.rdbuf(stdout_buffer);
        throw;
    }
    std::cout.rdbuf(stdout_buffer);
    return message.str();
}

}  // namespace kic::cli
