// Reading an XML file whole and parsing it: shared by the scatter description and the manifest.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace kic {

// Reads the existing file at `path` whole, cuts the text at its first NUL byte and parses
// it into `tree`. Throws, before anything is allocated or parsed, for a file of 4 GiB or
// more, one that cannot be opened or read in full, and one nested deeper than
// MAX_XML_DEPTH; throws std::bad_alloc for one that the process cannot hold in memory; throws the
// reader's error for text that is not well-formed XML, and for a numeric character reference above
// U+10FFFF whatever its length or platform.
void read_xml_file(const boost::filesystem::path& path, boost::property_tree::ptree& tree);

}  // namespace kic
