#pragma once
#include <string>
#include <vector>

#include "pakex/codec.h"

namespace pakex::tools {

// args: pakex-lzh unpack ARCHIVE OUT. Returns the exit status.
int unpack_command(const std::vector<std::string>& args);
// args: pakex-lzh pack IN OUT [NAME [ADDRESS]] (without --best, which `packing` stands for).
// Returns the exit status.
int pack_command(const std::vector<std::string>& args, lzh::Packing packing);

}  // namespace pakex::tools
