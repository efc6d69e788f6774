// SIGINT and SIGTERM handlers that only set a flag; the library asks for it between chunks.
#include "cancellation.hpp"

#include <csignal>

#include <signal.h>

namespace kic::cli {

namespace {

// The one piece of process-wide state: written by the handler, read by the query.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): handlers take no context
volatile std::sig_atomic_t received_signal = 0;

// 128 + N, as a POSIX shell reports a process ended by signal N.
constexpr cancel_request INTERRUPTED{EXIT_INTERRUPTED, "Ctrl-C (SIGINT)"};
constexpr cancel_request TERMINATED{EXIT_TERMINATED, "SIGTERM"};

extern "C" void record_signal(int signal_number)
{
    received_signal = signal_number;
}

void install_handler(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_cancel_handlers()
{
    install_handler(SIGINT);
    install_handler(SIGTERM);
}

const cancel_request* received_cancel_request()
{
    switch (received_signal) {
    case 0: return nullptr;
    case SIGTERM: return &TERMINATED;
    default: return &INTERRUPTED;
    }
}

const cancel_request& default_cancel_request()
{
    return INTERRUPTED;
}

std::vector<exit_code_entry> cancel_exit_codes()
{
    return {{EXIT_INTERRUPTED, "cancelled by Ctrl-C (SIGINT)"},
            {EXIT_TERMINATED, "cancelled by SIGTERM"}};
}

bool KORVIX_IMAGES_CHECKER_CALL is_cancelled(void*)
{
    return received_signal != 0;
}

}  // namespace kic::cli
