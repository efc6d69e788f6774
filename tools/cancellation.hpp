// Ctrl-C and SIGTERM as a cancellation request that the library polls before every chunk.
#pragma once

namespace kic::cli {

// Routes SIGINT and SIGTERM to the cancellation flag. A second signal of the same kind
// takes its default action, so a second Ctrl-C stops the tool at once.
void install_cancel_handlers();

// The signal that asked to cancel, or 0 when none has arrived.
int cancel_signal();

// The cancellation query of the callback record: true once a signal has arrived.
bool is_cancelled(void* user_data);

}  // namespace kic::cli
