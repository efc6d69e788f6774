// The command line as UTF-8 strings, the encoding the library takes paths in.
#pragma once

#include <string>
#include <vector>

namespace kic::cli {

// argv[0] to argv[argc - 1] in UTF-8. POSIX passes the bytes on as they are; Windows
// reads the UTF-16 command line, since argv is in the ANSI code page there.
std::vector<std::string> utf8_arguments(int argc, char* argv[]);

}  // namespace kic::cli
