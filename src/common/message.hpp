// The one writer of every message that a host sees: the library's standard output.
#pragma once

#include <string_view>

namespace kic {

// Writes `text` to std::cout, which a C++ host on Linux shares with the library. A host may
// have left the stream failed or with exceptions enabled: the write still happens, the
// host gets back the state bits and exception mask it had, and no stream exception leaves
// this function. Where the library shares the host's C++ runtime, a buffer of the stream's
// own (an unsynchronised std::cout's, or one the host set) is synced after the write, so
// the message leaves it during the call; a synchronised std::cout writes into C stdout,
// which is not flushed. Whether the write succeeded is not examined, so no result code
// depends on the stream.
void write_message(std::string_view text) noexcept;

}  // namespace kic
