// Signal handlers that only set a flag; the library asks for it between chunks.
#include "cancellation.hpp"

#include <csignal>

#include <signal.h>

namespace kic::cli {

namespace {

// The one piece of process-wide state: written by the handler, read by the query.
volatile std::sig_atomic_t received_signal = 0;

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

int cancel_signal()
{
    return received_signal;
}

bool is_cancelled(void*)
{
    return received_signal != 0;
}

}  // namespace kic::cli
