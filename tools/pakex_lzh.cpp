// pakex-lzh: packs and unpacks one-member LHA archives with pakex's codec.
//   pakex-lzh unpack ARCHIVE OUT
//   pakex-lzh pack [--best] IN OUT [NAME [ADDRESS]]
//   pakex-lzh --version | --help
#include <cstdio>
#include <string>
#include <vector>

#include "lzh_tool.h"
#include "pakex/exit_handlers.h"
#include "pakex/files.h"
#include "pakex/version.h"

namespace {

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "Usage: pakex-lzh unpack ARCHIVE OUT\n"
                 "       pakex-lzh pack [--best] IN OUT [NAME [ADDRESS]]\n");
}

// Both commands read args[2] and write args[3]: written over, the input would be lost while it
// is still being read.
bool output_is_the_input(const std::vector<std::string>& args) {
    if (!pakex::platform::same_file(args[2], args[3])) return false;
    std::fprintf(stderr, "Can't write %s: it is the input file %s itself\n", args[3].c_str(), args[2].c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = pakex::platform::program_arguments(argc, argv);
    // "--best" right after "pack" only: elsewhere it is a file name, as it has always been.
    const bool best = args.size() >= 3 && args[1] == "pack" && args[2] == "--best";
    if (best) args.erase(args.begin() + 2);
    const bool unpack = args.size() == 4 && args[1] == "unpack";
    const bool pack = args.size() >= 4 && args.size() <= 6 && args[1] == "pack";
    if ((unpack || pack) && output_is_the_input(args)) return 1;
    if (unpack) return pakex::tools::unpack_command(args);
    if (pack) return pakex::tools::pack_command(args, best ? pakex::lzh::Packing::best : pakex::lzh::Packing::standard);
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
