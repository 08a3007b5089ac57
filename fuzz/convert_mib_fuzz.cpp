/*
 * Feeds each input to check_mib and aborts on any complaint, so libFuzzer records it.
 */
#include <cstdlib>

#include "convert_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!pakex::fuzz::check_mib(data, size).empty()) std::abort();
    return 0;
}
