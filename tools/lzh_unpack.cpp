#include <cstdio>

#include "lzh_tool.h"

namespace pakex::tools {

int unpack_command(const std::vector<std::string>&) {
    std::fprintf(stderr, "pakex-lzh: unpack is not built yet\n");
    return 2;
}

}  // namespace pakex::tools
