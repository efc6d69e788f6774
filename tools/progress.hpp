// Progress of one operation on standard error: a live bar, plain lines, or nothing.
#pragma once

#include <korvix_images_checker.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace kic::cli {

using progress_clock = std::chrono::steady_clock;

enum class progress_style {
    bar,    // one bar per image, redrawn in place (standard error is a terminal)
    lines,  // one plain line per image once it is read
    none,   // --quiet
};

struct image_state {
    std::string name;        // as the library reports it
    std::uint64_t size = 0;  // from the file system, when it could be read
    bool size_known = false;
    std::uint64_t bytes_done = 0;
    int percent = 0;  // as the library reports it
    progress_clock::time_point started;
};

// The callback's user_data: owned by the caller of the operation, lives across the call.
struct progress_state {
    progress_style style = progress_style::none;
    std::ostream* out = nullptr;
    std::filesystem::path scatter_dir;  // images are named relative to it
    int columns = 80;
    std::optional<image_state> current;
    progress_clock::time_point last_draw;
    std::uint64_t images_done = 0;
    std::uint64_t bytes_done = 0;  // of the finished images
};

progress_state make_progress_state(progress_style style, std::ostream& out,
                                   const std::string& scatter_path);

// The progress callback of the callback record; user_data is a progress_state.
void KORVIX_IMAGES_CHECKER_CALL on_progress(void* user_data, std::int32_t percent,
                                            std::uint64_t bytes_processed, const char* name);

// After the operation: takes off a bar left on screen by an image that was not finished.
void end_progress(progress_state& state);

// Bytes handled, the unfinished image included.
std::uint64_t bytes_handled(const progress_state& state);

std::string format_bytes(std::uint64_t bytes);
std::string format_seconds(double seconds);
// Empty when the time is too short for the figure to mean anything.
std::string format_rate(std::uint64_t bytes, double seconds);
std::string format_time_left(double seconds);

}  // namespace kic::cli
