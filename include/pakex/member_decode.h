#pragma once
// One member decoded from memory into memory, for programs that look at an image without
// writing anything beside it, and for the decoder's fuzz target. The bytes go through the same
// member reader and decoder as extract_scratch_member's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pakex::lzh {

class Codec;

enum class DecodeStatus {
    decoded,         // the header was read and the data decoded
    no_member,       // the bytes begin with the end of an archive (or are empty)
    unknown_method,  // a method the extraction does not accept
    failed,          // the codec gave up: `error` holds its message ("Bad table", "Can't read", ...)
};

struct MemberDecode {
    DecodeStatus status = DecodeStatus::no_member;
    std::string error;
    std::vector<std::uint8_t> data;
    std::uint16_t crc = 0;                     // CRC-16 of `data`
    std::optional<std::uint16_t> stored_crc;   // the CRC the header carries, where the extraction looks for it

    bool decoded() const { return status == DecodeStatus::decoded; }
    // What extract_scratch_member warns about with "CRC error in %s file" when false.
    bool crc_ok() const { return decoded() && (!stored_crc || *stored_crc == crc); }
};

// Decodes the member whose first byte is `member`, of which `available` bytes may be read
// (bytes the member needs beyond them read as the extraction reads a file that ends early).
// At most `output_limit` bytes are decoded: the original size is cut to it.
MemberDecode decode_member(Codec& codec, const std::uint8_t* member, std::size_t available,
                           std::uint32_t output_limit);

}  // namespace pakex::lzh
