// The name of an image's optional companion file: "-verified" before the extension.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kic {

// Companion names have always been limited to this many bytes.
constexpr std::size_t MAX_COMPANION_NAME_BYTES = 511;

// The stem (up to the last dot, which is never the name's first byte), "-verified" and the
// extension (that dot and what follows, at most 7 bytes). No companion name for a name
// without such a dot, with a longer extension, or when the result would exceed
// MAX_COMPANION_NAME_BYTES. Separators get no special treatment.
std::optional<std::string> verified_name_for(const std::string& name);

}  // namespace kic
