// Console control events (Ctrl-C, Ctrl-Break, closing the console, logoff, shutdown) as a
// cancellation; the library asks for it between chunks.
#include "cancellation_win32.hpp"

#include <atomic>

namespace kic::cli {

namespace {

// Ctrl-Break ends a process with the same status as Ctrl-C when no handler takes it, so
// both are the person's interrupt key and share 130. Closing the console, logoff and
// shutdown are the session ending the process, as SIGTERM is on POSIX: 143.
constexpr cancel_request CTRL_C{EXIT_INTERRUPTED, "Ctrl-C"};
constexpr cancel_request CTRL_BREAK{EXIT_INTERRUPTED, "Ctrl-Break"};
constexpr cancel_request CONSOLE_CLOSED{EXIT_TERMINATED, "closing the console"};
constexpr cancel_request LOGOFF{EXIT_TERMINATED, "logoff"};
constexpr cancel_request SHUTDOWN{EXIT_TERMINATED, "shutdown"};

// The one piece of process-wide state: written by the handler, which the system runs on
// a thread of its own, and read by the query on the thread that runs the operation.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): handlers take no context
std::atomic<const cancel_request*> received_request{nullptr};

// After these events the system ends the process as soon as the handler returns (or
// after a few seconds), so the handler holds its thread until the operation has stopped
// and the tool exits with its code.
bool ends_process_on_return(DWORD control_event)
{
    return control_event == CTRL_CLOSE_EVENT || control_event == CTRL_LOGOFF_EVENT
           || control_event == CTRL_SHUTDOWN_EVENT;
}

}  // namespace

const cancel_request* cancel_request_for(DWORD control_event)
{
    switch (control_event) {
    case CTRL_C_EVENT: return &CTRL_C;
    case CTRL_BREAK_EVENT: return &CTRL_BREAK;
    case CTRL_CLOSE_EVENT: return &CONSOLE_CLOSED;
    case CTRL_LOGOFF_EVENT: return &LOGOFF;
    case CTRL_SHUTDOWN_EVENT: return &SHUTDOWN;
    default: return nullptr;
    }
}

BOOL WINAPI on_console_control(DWORD control_event)
{
    const cancel_request* const request = cancel_request_for(control_event);
    const cancel_request* none = nullptr;
    if (!request || !received_request.compare_exchange_strong(none, request))
        return FALSE;
    if (ends_process_on_return(control_event))
        Sleep(INFINITE);
    return TRUE;
}

void install_cancel_handlers()
{
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

const cancel_request* received_cancel_request()
{
    return received_request.load();
}

const cancel_request& default_cancel_request()
{
    return CTRL_C;
}

std::vector<exit_code_entry> cancel_exit_codes()
{
    return {{EXIT_INTERRUPTED, "cancelled by Ctrl-C or Ctrl-Break"},
            {EXIT_TERMINATED, "cancelled by closing the console, logoff or shutdown"}};
}

bool KORVIX_IMAGES_CHECKER_CALL is_cancelled(void*)
{
    return received_request.load() != nullptr;
}

}  // namespace kic::cli
