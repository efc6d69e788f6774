// The one writer of every message that a host sees: the library's standard output.
#include "common/message.hpp"

#include <iostream>
#if !defined(KIC_OWN_CXX_RUNTIME) && defined(__GLIBCXX__)
#  include <ext/stdio_sync_filebuf.h>
#endif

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
#if !defined(KIC_OWN_CXX_RUNTIME) && defined(__GLIBCXX__)
        // Out of a buffer of the stream's own at once: one that std::cout has once a host
        // sharing the C++ runtime turned off sync_with_stdio would otherwise keep the message
        // past the call, and past the redirect of descriptor 1 that a binding takes it from.
        // Synchronised, the stream writes straight into C stdout and holds nothing; syncing
        // it would flush C stdout, which a message never does. (With a runtime of its own,
        // as on Windows, no host reaches the library's std::cout, which stays synchronised.)
        std::streambuf* const buffer = out.rdbuf();
        if (buffer != nullptr
            && dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(buffer) == nullptr) {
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
