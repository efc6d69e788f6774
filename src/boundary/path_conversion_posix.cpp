// Path conversion where the narrow file APIs take UTF-8: the identity.
#include "boundary/path_conversion.hpp"

namespace kic {

std::optional<std::string> utf8_to_code_page(const std::string& text, unsigned int /*code_page*/)
{
    return text;
}

}  // namespace kic
