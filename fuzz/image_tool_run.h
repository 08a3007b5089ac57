#pragma once
// What the pakex-image fuzz targets do with an input: write it to a scratch file and run the
// tool's command lines on it, their output thrown away. A status outside 0 to 2 is a finding,
// and so is an exception other than the tool's own fatal error: it is not caught here, and
// libFuzzer reports the abort it ends in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "convert_fuzz_support.h"
#include "image_tool/tool.h"

namespace pakex::fuzz {

// The word that stands for the scratch file in a command line.
inline constexpr const char* kImageArgument = "IMAGE";

// `scratch` names the scratch file; a target passes the same name on every call.
inline int run_image_tool_on(const std::uint8_t* data, std::size_t size, const char* scratch,
                             std::initializer_list<std::vector<std::string>> command_lines) {
    static const std::string path = scratch_name(scratch);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (!write_input(path, data, size)) return 0;
    image_tool::ToolIo io{sink, sink};
    for (std::vector<std::string> args : command_lines) {
        for (std::string& arg : args)
            if (arg == kImageArgument) arg = path;
        const int status = image_tool::run_image_tool_unguarded(args, io);
        if (status < 0 || status > 2) std::abort();
    }
    return 0;
}

}  // namespace pakex::fuzz
