// libFuzzer target: one member (header and data) as the extraction reads it. Every input must
// end either decoded or as a FatalError; anything else (a crash, a sanitizer report, a hang)
// is a finding.
#include <cstddef>
#include <cstdint>

#include "lzh/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pakex::lzh::fuzz_one_member(data, size);
    return 0;
}
