#include "pakex/scratch_files.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "pakex/files.h"

namespace pakex {

namespace {

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// True when `path` would name `name` in the current directory, whether or not it exists yet.
bool names_current_directory_entry(const std::string& path, const char* name) {
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base != name) return false;
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string here = resolved(".");
    return !here.empty() && resolved(directory) == here;
}

// Device and inode of an existing file.
std::optional<std::pair<dev_t, ino_t>> identity_of(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// As platform::same_file against each name, with `path` looked up once rather than once a name.
template <std::size_t N>
const char* named_by(const std::string& path, const std::array<const char*, N>& names) {
    const auto target = identity_of(path.c_str());
    for (const char* name : names) {
        if ((target && identity_of(name) == target) || names_current_directory_entry(path, name)) return name;
    }
    return nullptr;
}

}  // namespace

const char* working_file_named_by(const std::string& path) { return named_by(path, kWorkingFiles); }

const char* scratch_file_named_by(const std::string& path) {
    if (const char* name = named_by(path, kWorkingFiles)) return name;
    return named_by(path, kPayloadFiles);
}

}  // namespace pakex
