// The one writer of every message that a host sees: the library's standard output.
#include "common/message.hpp"

#include <iostream>

namespace kic {

void write_message(std::string_view text) noexcept
{
    std::ostream& out = std::cout;
    const std::ios::iostate host_state = out.rdstate();
    const std::ios::iostate host_exceptions = out.exceptions();
    // A good stream without exceptions, the usual case, is only written: two calls on
    // two threads then touch nothing of the stream but its buffer.
    try {
        if (host_exceptions != std::ios::goodbit) {
            out.exceptions(std::ios::goodbit);
        }
        if (host_state != std::ios::goodbit) {
            out.clear();
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
#if !defined(KIC_OWN_CXX_RUNTIME)
        // Out of the stream's own buffer at once: one it has once a host sharing the C++
        // runtime turned off sync_with_stdio would otherwise keep the message past the
        // call, and past the redirect of descriptor 1 that a binding takes it from. (With
        // a runtime of its own, the message stays in C stdout's buffer as a C host's
        // output would: on Windows that runtime is not the host's.)
        if (std::streambuf* const buffer = out.rdbuf()) {
            buffer->pubsync();
        }
#endif
        if (out.rdstate() != host_state) {
            out.clear(host_state);
        }
        if (host_exceptions != std::ios::goodbit) {
            out.exceptions(host_exceptions);
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): the stream is the host's again (below)
        // Only giving back a mask that covers the host's own bits throws, as the host's
        // stream itself would: by then state and mask are the host's again.
    }
}

}  // namespace kic
