// Ctrl-C and the platform's other stop requests as a cancellation that the library polls
// before every chunk.
#pragma once

#include "command_line.hpp"

#include <korvix_images_checker.h>

#include <vector>

namespace kic::cli {

// How a cancellation arrived: the tool's exit code for it and the words for its message
// ("label cancelled by Ctrl-C (SIGINT)").
struct cancel_request {
    int exit_code;
    const char* cause;
};

// Routes the platform's stop requests to the cancellation (POSIX: SIGINT and SIGTERM;
// Windows: the console control events). A second request of the same kind takes the
// platform's default action, so a second Ctrl-C stops the tool at once.
void install_cancel_handlers();

// The request that asked to cancel, or nullptr while none has arrived.
const cancel_request* received_cancel_request();

// The request assumed when the library reports a cancellation that no request explains.
const cancel_request& default_cancel_request();

// The exit codes of a cancellation on this platform with their meaning, for --help.
std::vector<exit_code_entry> cancel_exit_codes();

// The cancellation query of the callback record: true once a request has arrived.
bool KORVIX_IMAGES_CHECKER_CALL is_cancelled(void* user_data);

}  // namespace kic::cli
