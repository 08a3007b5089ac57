#pragma once
// Names beside a file on Windows, for the temporary files that outputs are written through.
#include <string>

namespace pakex::platform::windows {

// Either slash separates; the directory of a bare name is ".".
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// A name ".pakex-" and six random characters in `directory` whose file does not exist yet.
std::string unique_name_in(const std::string& directory);

}  // namespace pakex::platform::windows
