// pakex-lzh: packs and unpacks one-member LHA archives with pakex's codec.
//   pakex-lzh unpack ARCHIVE OUT
//   pakex-lzh pack IN OUT [NAME] [ADDRESS]
#include <cstdio>
#include <string>
#include <vector>

#include "lzh_tool.h"
#include "pakex/exit_handlers.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = pakex::platform::program_arguments(argc, argv);
    if (args.size() >= 4 && args[1] == "unpack" && args.size() == 4) return pakex::tools::unpack_command(args);
    if (args.size() >= 4 && args.size() <= 6 && args[1] == "pack") return pakex::tools::pack_command(args);
    std::fprintf(stderr,
                 "Usage: pakex-lzh unpack ARCHIVE OUT\n"
                 "       pakex-lzh pack IN OUT [NAME] [ADDRESS]\n");
    return 2;
}
