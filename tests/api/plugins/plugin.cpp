// A plugin of a host that uses the C++ header: built into a shared object that the host
// loads with dlopen(RTLD_LOCAL), in several copies, by each compiler and at each visibility.
#include <korvix_images_checker.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

extern "C" {

// Called once, at the first progress report of the call, with the host's argument.
typedef void (*plugin_first_report_fn)(void* argument);

// Verifies the scatter description at `path`; the message, cut to message_size - 1 bytes,
// goes into `message`. Returns the result code.
__attribute__((visibility("default"))) int plugin_verify(const char* path,
                                                         plugin_first_report_fn first_report,
                                                         void* argument, char* message,
                                                         std::size_t message_size)
{
    namespace ic = korvix::images_checker;
    bool reported = false;
    ic::options callables;
    callables.on_progress = [&](const ic::progress&) {
        if (!reported) {
            reported = true;
            first_report(argument);
        }
    };
    const ic::outcome outcome = ic::verify(std::string(path), callables);
    const std::size_t length = std::min(outcome.message.size(), message_size - 1);
    std::memcpy(message, outcome.message.data(), length);
    message[length] = '\0';
    return static_cast<int>(outcome.result);
}
}
