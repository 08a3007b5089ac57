#pragma once
// Shared by the converter fuzz targets: the converters read named files, so each input is put
// into a file of this process's own, and their console messages are discarded.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "pakex/console.h"

namespace pakex::fuzz {

inline std::string scratch_name(const char* what) {
    return "/tmp/pakex-fuzz-" + std::to_string(::getpid()) + "-" + what;
}

inline bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline platform::Console& quiet_console() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    static platform::Console console({sink, sink, stdin, false});
    return console;
}

inline long file_size(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

}  // namespace pakex::fuzz
