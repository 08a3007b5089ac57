#pragma once
// The writer side of the level-1 member header. The header proper (everything after the two
// leading bytes) is built in `writer_header` and written twice at the same place: once as a
// placeholder before the data, once with the final sizes and CRC over it.
#include <array>
#include <cstdint>
#include <string_view>

#include "pakex/member_header.h"

namespace pakex::lzh {

class Codec;

struct MemberHeader {
    std::array<std::uint8_t, 255> writer_header{};
    std::uint8_t header_size = 0;
    std::uint16_t data_crc = 0;
    std::uint16_t type_word = 0;
    std::uint16_t load_offset = 0;
};

// Stores the low `count` bytes of `value` at the header field at member offset `field`, least
// significant first.
void put_header_value(MemberHeader& header, std::uint32_t field, unsigned count, std::uint32_t value);
// Sum of the first header_size bytes of writer_header, modulo 256.
std::uint8_t header_checksum(const MemberHeader& header);
// Places data_crc, then writes header_size, the checksum and the header proper at the current
// position of codec.output_stream. The header proper passes through write_block_crc, so it is
// folded into running_crc and a short write is fatal ("Unable to write").
void write_member_header(Codec& codec, MemberHeader& header);

}  // namespace pakex::lzh
