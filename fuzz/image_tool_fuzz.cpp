// libFuzzer target: `pakex-image list --json` and `verify` on a damaged image. The input is a
// whole image; the mutator (image_mutator.h) keeps its length, so that the 1 Mbit and 2 Mbit
// seeds stay images of their layout, and aims its damage at the member headers, the chain and
// the boot-block record rather than the probe's length test. Every input must end with a report
// or a message (status 0, 1 or 2); a crash, a sanitizer report, a hang or an exception other
// than the tool's own fatal error is a finding.
#include <cstddef>
#include <cstdint>

#include "image_mutator.h"
#include "image_tool_run.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t, unsigned seed) {
    return pakex::fuzz::mutate_image_in_place(data, size, seed, LLVMFuzzerMutate);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pakex::fuzz::run_image_tool_on(data, size, "image.bin", {{"pakex-image", "list", "--json", "IMAGE"}, {"pakex-image", "verify", "IMAGE"}});
}
