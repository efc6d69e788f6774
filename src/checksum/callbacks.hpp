// Calls into the caller's callback record; a null record or field omits the call.
#pragma once

#include <korvix_images_checker.h>

#include <cstdint>
#include <string>

namespace kic {

void report_progress(const images_checker_callbacks* callbacks, std::int32_t percent,
                     std::uint64_t bytes_processed, const std::string& name);

// True when the caller's cancellation query asks to stop.
bool cancel_requested(const images_checker_callbacks* callbacks);

}  // namespace kic
