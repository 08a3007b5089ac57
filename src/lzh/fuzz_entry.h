#pragma once
// One member from memory through the member reader and the decoder, the way the fuzz target
// and its corpus replay drive them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pakex::lzh {

// Original sizes are capped at this so that one input stays quick to run.
constexpr std::uint32_t kFuzzMaxOutput = 1u << 18;

struct FuzzOutcome {
    bool decoded = false;   // the member was read and its data decoded
    std::string fatal;      // otherwise the fatal message, or "" when there was no member or
                            // its method is not one the extraction accepts
    std::uint16_t crc = 0;  // CRC of the decoded data
};

FuzzOutcome fuzz_one_member(const std::uint8_t* data, std::size_t size);

}  // namespace pakex::lzh
