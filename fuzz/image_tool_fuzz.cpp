// libFuzzer target: `pakex-image list --json` and `verify` on a damaged image. The input is a
// whole image; the mutator keeps its length, so that the 1 Mbit and 2 Mbit seeds stay images
// of their layout and the damage lands in members, headers, the chain and the boot block
// rather than in the probe's length test. Every input must end with a report or a message
// (status 0, 1 or 2); a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_fuzz_support.h"
#include "image_mutator.h"
#include "image_tool/tool.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t, unsigned seed) {
    return pakex::fuzz::mutate_image_in_place(data, size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = pakex::fuzz::scratch_name("image.bin");
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (!pakex::fuzz::write_input(path, data, size)) return 0;
    pakex::image_tool::ToolIo io{sink, sink};
    const std::vector<std::vector<std::string>> command_lines = {{"pakex-image", "list", "--json", path},
                                                                 {"pakex-image", "verify", path}};
    for (const std::vector<std::string>& args : command_lines) {
        const int status = pakex::image_tool::run_image_tool(args, io);
        if (status < 0 || status > 2) std::abort();
    }
    return 0;
}
