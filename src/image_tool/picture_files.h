#pragma once
// Writing what a command that makes a picture (a map, a logo, a bitmap) was asked to write.
#include <cstdint>
#include <string>
#include <vector>

#include "tool.h"

namespace pakex::image_tool {

// True, after a message, when the output `out` is the very file the input `in` is (whatever
// the names): written, it would replace what the command reads.
bool output_is_the_input(const std::string& out, const std::string& in, ToolIo& io);

// Writes `bytes` as the output `path` (a file replaced whole, or a device or FIFO written
// into); false after a message on failure, with nothing of the run's left behind.
bool write_output_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, ToolIo& io);
inline bool write_output_file(const std::string& path, const std::vector<std::uint8_t>& bytes, ToolIo& io) {
    return write_output_file(path, bytes.data(), bytes.size(), io);
}

}  // namespace pakex::image_tool
