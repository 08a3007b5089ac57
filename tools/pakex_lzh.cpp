// pakex-lzh: packs and unpacks one-member LHA archives with pakex's codec.
//   pakex-lzh unpack ARCHIVE OUT
//   pakex-lzh pack IN OUT [NAME] [ADDRESS]
//   pakex-lzh --version | --help
#include <cstdio>
#include <string>
#include <vector>

#include "lzh_tool.h"
#include "pakex/version.h"

namespace {

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "Usage: pakex-lzh unpack ARCHIVE OUT\n"
                 "       pakex-lzh pack IN OUT [NAME] [ADDRESS]\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 4 && args[1] == "unpack") return pakex::tools::unpack_command(args);
    if (args.size() >= 4 && args.size() <= 6 && args[1] == "pack") return pakex::tools::pack_command(args);
    if (args.size() == 2 && args[1] == "--version") {
        std::printf("pakex-lzh %s\n", pakex::kVersion);
        return 0;
    }
    // Asked for, the usage is the answer; otherwise it says what was wrong with the command line.
    if (args.size() == 2 && args[1] == "--help") {
        print_usage(stdout);
        return 0;
    }
    print_usage(stderr);
    return 2;
}
