#pragma once
// What the POSIX side's writers share: names beside a file, whole reads and fresh temporary
// files in a directory.
#include <cstdint>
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

}  // namespace pakex::platform::detail
