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

}  // namespace

const char* scratch_file_named_by(const std::string& path) {
    for (const char* name : kScratchFiles) {
        if (platform::same_file(path, name) || names_current_directory_entry(path, name)) return name;
    }
    return nullptr;
}

}  // namespace pakex
