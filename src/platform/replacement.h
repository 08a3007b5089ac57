#pragma once
// Putting a new file in place of an old one: the new contents go to a temporary file in the
// target's own directory, reach the disk, and are renamed over the target. Readers see either
// the old file or the new one, never a part; a failure removes the temporary file.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pakex::platform::detail {

std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// Reads exactly bytes.size() bytes from `fd` into `bytes`; false when the file ends or fails
// before.
bool read_whole(int fd, std::vector<std::uint8_t>& bytes);

// Creates a new file with a name ".pakex-" and six random characters in `directory`, with
// `mode` (less the umask). Returns its descriptor and sets `path`; -1 with errno set when none
// can be made.
int create_unique(const std::string& directory, mode_t mode, std::string& path);

struct Replacement {
    int fd = -1;              // the temporary file, open for writing; closed by replace()
    std::string temp_path;
    std::string target;       // renamed over (the real file, not a link to it)
    std::optional<mode_t> mode;                 // given to the new file when set
    std::optional<std::pair<uid_t, gid_t>> owner;  // kept when the process may
    std::optional<std::size_t> fail_after;     // test hook: fail after writing this many bytes
};

// Writes `size` bytes to the temporary file, flushes them, renames it over the target and
// flushes the directory. On failure the target is untouched, the temporary file gone and
// `why` tells the reason.
bool replace(Replacement& replacement, const std::uint8_t* data, std::size_t size, std::string* why);

}  // namespace pakex::platform::detail
