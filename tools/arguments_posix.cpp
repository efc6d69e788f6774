// The command line on POSIX: the bytes of argv, which file names are made of there.
#include "arguments.hpp"

namespace kic::cli {

std::vector<std::string> utf8_arguments(int argc, char* argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kic::cli
