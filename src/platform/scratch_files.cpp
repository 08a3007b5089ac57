#include "pakex/scratch_files.h"

#include <climits>
#include <cstdlib>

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

template <std::size_t N>
const char* named_by(const std::string& path, const std::array<const char*, N>& names) {
    for (const char* name : names) {
        if (platform::same_file(path, name) || names_current_directory_entry(path, name)) return name;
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
