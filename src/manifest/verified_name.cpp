// The name of an image's optional companion file: "-verified" before the extension.
#include "manifest/verified_name.hpp"

namespace kic {

namespace {

constexpr const char* COMPANION_INFIX = "-verified";
constexpr std::size_t COMPANION_INFIX_BYTES = 9;
constexpr std::size_t MAX_EXTENSION_BYTES = 7;  // the dot included

}  // namespace

std::optional<std::string> verified_name_for(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    if (name.size() - dot > MAX_EXTENSION_BYTES
        || name.size() + COMPANION_INFIX_BYTES > MAX_COMPANION_NAME_BYTES) {
        return std::nullopt;
    }
    return name.substr(0, dot) + COMPANION_INFIX + name.substr(dot);
}

}  // namespace kic
