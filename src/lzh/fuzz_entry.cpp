/*
 * Decodes one member from memory with a decoder built per call, and copies the result into a plain
 * struct.
 */
#include "fuzz_entry.h"

#include <span>

#include "pakex/codec.h"

namespace pakex::lzh {

FuzzOutcome fuzz_one_member(const std::uint8_t* data, std::size_t size) {
    FuzzOutcome outcome;
    Decoder decoder;
    // The span borrows the caller's bytes, so they must outlive this call.
    const MemberDecode decode =
        decoder.decode_member(std::span<const std::uint8_t>(data, size), kFuzzMaxOutput, Oversize::cut);
    outcome.decoded = decode.decoded();
    outcome.fatal = decode.message("fuzz.lzh");
    outcome.crc = decode.crc;
    return outcome;
}

}  // namespace pakex::lzh
