#pragma once
// Putting a new file in place of an old one on Windows: the new contents go to a temporary file
// in the target's own directory, reach the disk (FlushFileBuffers) and are moved over the target
// with write-through. Readers see either the old file or the new one, never a part; a failure
// removes the temporary file.
#include <cstdint>
#include <optional>
#include <string>

namespace pakex::platform::windows {

// Either slash separates; the directory of a bare name is ".".
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// A name ".pakex-" and six random characters in `directory` whose file does not exist yet.
std::string unique_name_in(const std::string& directory);

struct Replacement {
    std::string temp_path;  // created new: it must not exist
    std::string target;     // moved over (the real file, not a link to it)
    std::optional<std::size_t> fail_after;  // test hook: fail after writing this many bytes
};

// Writes `size` bytes to the temporary file and moves it over the target. On failure the target
// is untouched, the temporary file gone and `why` tells the reason; `created` tells whether the
// temporary file could be made at all.
bool replace(const Replacement& replacement, const std::uint8_t* data, std::size_t size, std::string* why,
             bool* created = nullptr);

}  // namespace pakex::platform::windows
