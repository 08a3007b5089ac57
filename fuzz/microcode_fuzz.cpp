// libFuzzer target: `pakex-image microcode IMAGE list` on a damaged image. The seeds carry
// microcode modules stored and packed, updates of the older 2048-byte form, longer ones and one
// with an extended signature table, and boot-block updates; the mutator (shared with the
// image_tool_fuzz target) keeps the image's length. Every input must end with a listing or a
// message (status 0, 1 or 2); a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_fuzz_support.h"
#include "image_mutator.h"
#include "image_tool/tool.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t, unsigned seed) {
    return pakex::fuzz::mutate_image_in_place(data, size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = pakex::fuzz::scratch_name("microcode.bin");
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (!pakex::fuzz::write_input(path, data, size)) return 0;
    pakex::image_tool::ToolIo io{sink, sink};
    const int status = pakex::image_tool::run_image_tool({"pakex-image", "microcode", path, "list"}, io);
    if (status < 0 || status > 2) std::abort();
    return 0;
}
