#pragma once
// Names under which unpack writes members.
#include <string>

namespace pakex::image_tool {

// A stored name made safe to use as a file name in a directory: its base name only, whether
// it is written with DOS or Unix separators or a drive letter; control characters, bytes
// outside ASCII and characters DOS forbids become '_'; a name that is empty or all dots
// becomes `fallback`.
std::string safe_file_name(const std::string& stored, const std::string& fallback);

}  // namespace pakex::image_tool
