#include "pakex/scratch_files.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "pakex/files.h"

namespace pakex {

namespace {

#ifdef _WIN32
// Windows takes either slash, and "C:name" is a name in drive C's current directory; its file
// names are the same in any case.
constexpr const char* kSeparators = "/\\:";
bool same_name(const std::string& a, const char* b) {
    const std::string other(b);
    return std::equal(a.begin(), a.end(), other.begin(), other.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}
#else
constexpr const char* kSeparators = "/";
bool same_name(const std::string& a, const char* b) { return a == b; }
#endif

// True when `path` would name `name` in the current directory, whether or not it exists yet.
bool names_current_directory_entry(const std::string& path, const char* name) {
    const auto slash = path.find_last_of(kSeparators);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!same_name(base, name)) return false;
    if (slash == std::string::npos) return true;
    // The directory part keeps its separator, so that "/" and "C:\\" stay the root and "C:"
    // the drive's current directory.
    return platform::same_file(path.substr(0, slash + 1), ".");
}

// As platform::same_file against each name, with `path` looked up once rather than once a name.
template <std::size_t N>
const char* named_by(const std::string& path, const std::array<const char*, N>& names) {
    const auto target = platform::file_id(path);
    for (const char* name : names) {
        if ((target && platform::file_id(name) == target) || names_current_directory_entry(path, name)) return name;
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
