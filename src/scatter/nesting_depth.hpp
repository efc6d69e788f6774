// Pre-scan of an XML text for element nesting, run before the recursive reader sees it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kic {

// Real scatter descriptions and manifests nest four levels deep; the XML reader recurses
// once per level, so a limit keeps hostile files from exhausting the caller's stack.
constexpr std::size_t MAX_XML_DEPTH = 256;

// True when elements of `text` nest deeper than `max_depth` levels (the document element
// is level 1). Markup inside comments, CDATA sections, processing instructions and
// declarations does not count. The scan follows the reader's own rules for where such
// sections and tags end, so it never counts fewer levels than the reader would descend.
bool nests_deeper_than(std::string_view text, std::size_t max_depth);

}  // namespace kic
