// Error containment of the exported functions: no exception crosses into C.
#pragma once

#include "common/texts.hpp"

#include <exception>
#include <iostream>

namespace kic {

constexpr const char* UNKNOWN_ERROR_MESSAGE = "Unknown error";

// Writes `text` to standard output, ignoring a failure of the stream itself: a host may
// have enabled exceptions on std::cout, and nothing may leave the exported call.
inline void write_message(const char* text) noexcept
{
    try {
        std::cout << text;
    } catch (...) {
    }
}

// Runs `operation` and returns its result code. An exception ends the call with
// RESULT_FAILED and its text on standard output; the operation's own objects have been
// released by then, which closes (and flushes) a partial manifest.
template <typename Operation>
int guarded_call(Operation&& operation) noexcept
{
    try {
        return operation();
    } catch (const std::exception& error) {
        write_message(error.what());
    } catch (...) {
        write_message(UNKNOWN_ERROR_MESSAGE);
    }
    return RESULT_FAILED;
}

}  // namespace kic
