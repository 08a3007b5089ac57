// libFuzzer target: `pakex-image microcode IMAGE list` on a damaged image. The seeds carry
// microcode modules stored and packed, updates of the older 2048-byte form, longer ones and one
// with an extended signature table, and boot-block updates; the mutator (shared with the
// image_tool_fuzz target) keeps the image's length. Every input must end with a listing or a
// message (status 0, 1 or 2); a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>

#include "image_mutator.h"
#include "image_tool_run.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t, unsigned seed) {
    return pakex::fuzz::mutate_image_in_place(data, size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pakex::fuzz::run_image_tool_on(data, size, "microcode.bin", {{"pakex-image", "microcode", "IMAGE", "list"}});
}
