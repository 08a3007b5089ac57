// pakex-image verify IMAGE
#include <cstdio>
#include <string>

#include "commands.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/problems.h"

namespace pakex::image_tool {

int verify_command(const std::vector<std::string>& args, ToolIo& io) {
    CommandLine line;
    if (!parse_command_line(args, {}, 1, 1, "verify", io, line)) return kStatusError;
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    const std::vector<std::string> problems = image_problems(*image);
    for (const std::string& p : problems) std::fprintf(io.out, "%s: %s\n", image->path.c_str(), p.c_str());
    const std::size_t updates = image->microcode.size();
    if (problems.empty()) {
        const std::string kbc = image->kbc_rom_length
                                    ? " (one a keyboard-controller ROM of " + std::to_string(*image->kbc_rom_length) + " bytes)"
                                    : "";
        std::fprintf(io.out, "%s: sound: %zu members%s, checksum %s, %zu microcode update%s\n", image->path.c_str(),
                     image->members.size(), kbc.c_str(), image->checksum ? "ok" : "absent", updates,
                     updates == 1 ? "" : "s");
        return kStatusOk;
    }
    std::fprintf(io.out, "%s: %zu problem%s in %zu members\n", image->path.c_str(), problems.size(),
                 problems.size() == 1 ? "" : "s", image->members.size());
    return kStatusFound;
}

}  // namespace pakex::image_tool
