#pragma once
#include <string>
#include <vector>

namespace pakex::tools {

// args: pakex-lzh unpack ARCHIVE OUT. Returns the exit status.
int unpack_command(const std::vector<std::string>& args);
// args: pakex-lzh pack IN OUT [NAME [ADDRESS]]. Returns the exit status.
int pack_command(const std::vector<std::string>& args);

}  // namespace pakex::tools
