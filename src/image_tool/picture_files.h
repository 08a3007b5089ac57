#pragma once
// Writing what a picture command was asked to write.
#include <cstdint>
#include <string>
#include <vector>

#include "tool.h"

namespace pakex::image_tool {

// Writes `bytes` to `path`, replacing a file of that name; false after a message on failure,
// with no partial file left behind.
bool write_output_file(const std::string& path, const std::vector<std::uint8_t>& bytes, ToolIo& io);

}  // namespace pakex::image_tool
