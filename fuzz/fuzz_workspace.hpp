// Scratch directory shared by the fuzz targets: a small image set, the input file, and checks of
// each call's outcome.
#pragma once

#include <korvix_images_checker.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kic::fuzz {

// A directory made once per fuzzing process, holding the images that fuzz inputs name.
struct workspace {
    std::string dir;
    std::string scatter_path;
    std::string manifest_path;
};

// The process's workspace, made on first use (with standard output redirected into a
// capture file inside it) and removed when the process exits.
const workspace& shared_workspace();

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string read_file(const std::string& path);
void remove_file(const std::string& path);

// What the library wrote to standard output since the last call; the capture is emptied.
std::string take_output();

// Callback state of one call: progress must start at 0 % and 0 bytes for every image, move
// forward within it and stay within 0..100 %; the cancellation query stops at its
// `cancel_at`-th call (0: never).
struct call_observer {
    images_checker_callbacks record;
    std::uint64_t cancel_at = 0;
    std::uint64_t cancel_queries = 0;
    bool cancelled = false;
    bool image_open = false;
    std::string image_name;
    std::uint64_t image_bytes = 0;
    std::uint64_t image_starts = 0;
    std::vector<std::string> image_names;  // every image started, in order
    // Set when an image name resolved to a file the call itself writes or that changes
    // between calls, so that a later verify cannot be expected to match.
    bool read_volatile_file = false;
};

void start_observing(call_observer& observer, std::uint64_t cancel_at);

// The regular, non-empty file inside the workspace that an image name resolves to, or an
// empty string.
std::string workspace_file_of(const std::string& name);

// Runs `call` on a thread with a small stack, as a host's worker thread would.
int call_on_small_stack(int (*call)(const char*, const images_checker_callbacks*),
                        const std::string& path, const images_checker_callbacks* callbacks);

// Checks that a call's result and message agree: success (and, where `not_found_allowed`,
// a missing input) writes nothing, a failure writes a message, and a cancellation follows a
// stop request of `observer` and writes nothing; no other result is allowed. `operation`
// names the call in the report.
void check_outcome(const char* operation, int result, const std::string& output,
                   const call_observer& observer, bool not_found_allowed);

// Reports a broken expectation with the input's outcome and aborts, which the fuzzer
// records as a crash.
[[noreturn]] void fail(const char* what, int result, const std::string& output);

}  // namespace kic::fuzz
