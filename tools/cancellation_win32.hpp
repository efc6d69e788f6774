// The console control handler behind the cancellation on Windows, open to its tests.
#pragma once

#include "cancellation.hpp"

#include <windows.h>

namespace kic::cli {

// The cancellation a console control event stands for; nullptr for an event it does not
// know, which is left to the next handler.
const cancel_request* cancel_request_for(DWORD control_event);

// The handler that install_cancel_handlers registers. The first known event records its
// request and returns TRUE; once a request is recorded it returns FALSE, so that the
// system's default handler ends the process at once.
BOOL WINAPI on_console_control(DWORD control_event);

}  // namespace kic::cli
