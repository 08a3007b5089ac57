// libFuzzer target: `pakex-image microcode IMAGE list` on a damaged image. The seeds carry
// microcode modules stored and packed, updates of the older 2048-byte form, longer ones and one
// with an extended signature table, and boot-block updates; the mutator (image_mutator.h, shared
// with the image_tool_fuzz target) keeps the image's length and aims at the member headers and
// the boot-block record. Every input must end with a listing or a message (status 0, 1 or 2); a
// crash, a sanitizer report, a hang or an exception other than the tool's own fatal error is a
// finding.
#include <cstddef>
#include <cstdint>

#include "image_mutator.h"
#include "image_tool_run.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t, unsigned seed) {
    return pakex::fuzz::mutate_image_in_place(data, size, seed, LLVMFuzzerMutate);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pakex::fuzz::run_image_tool_on(data, size, "microcode.bin", {{"pakex-image", "microcode", "IMAGE", "list"}});
}
