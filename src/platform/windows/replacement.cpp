#include "replacement.h"

#include <random>

#include "windows_text.h"

namespace pakex::platform::windows {

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unique_name_in(const std::string& directory) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = directory + "\\.pakex-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        if (GetFileAttributesW(native_path(name).c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    return name;
}

}  // namespace pakex::platform::windows
