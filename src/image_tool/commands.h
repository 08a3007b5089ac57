#pragma once
// The handlers of the command table, one source file each.
#include <string>
#include <vector>

#include "read_image.h"
#include "tool.h"

namespace pakex::image_tool {

int list_command(const std::vector<std::string>& args, ToolIo& io);
int verify_command(const std::vector<std::string>& args, ToolIo& io);
int unpack_command(const std::vector<std::string>& args, ToolIo& io);
int map_command(const std::vector<std::string>& args, ToolIo& io);
int diff_command(const std::vector<std::string>& args, ToolIo& io);
int microcode_command(const std::vector<std::string>& args, ToolIo& io);
int logo_command(const std::vector<std::string>& args, ToolIo& io);
int png2bmp_command(const std::vector<std::string>& args, ToolIo& io);
int add_command(const std::vector<std::string>& args, ToolIo& io);
int release_command(const std::vector<std::string>& args, ToolIo& io);
int extract_command(const std::vector<std::string>& args, ToolIo& io);
int kbc_command(const std::vector<std::string>& args, ToolIo& io);
int repack_command(const std::vector<std::string>& args, ToolIo& io);

}  // namespace pakex::image_tool
