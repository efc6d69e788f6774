// What the library writes to standard output during a call, held back for the tool to print.
#pragma once

#include <functional>
#include <string>

namespace kic::cli {

// Runs `call` and returns what the library wrote to standard output meanwhile (its one
// message, without a line end), which therefore does not reach standard output itself.
std::string capture_library_output(const std::function<void()>& call);

}  // namespace kic::cli
