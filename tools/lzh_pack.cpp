#include <cstdio>

#include "lzh_tool.h"

namespace pakex::tools {

int pack_command(const std::vector<std::string>&) {
    std::fprintf(stderr, "pakex-lzh: pack is not built yet\n");
    return 2;
}

}  // namespace pakex::tools
