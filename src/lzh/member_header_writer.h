#pragma once
// The writer side of the level-1 member header. The header proper (everything after the two
// leading bytes) is built in `writer_header` and written twice at the same place: once as a
// placeholder before the data, once with the final sizes and CRC over it.
#include <array>
#include <cstdint>
#include <string_view>

namespace pakex::lzh {

class Codec;

// Indexes inside the header proper (index 0 is member offset 2).
constexpr unsigned kHdrMethod = 0;
constexpr unsigned kHdrCompressedSize = 5;
constexpr unsigned kHdrOriginalSize = 9;
constexpr unsigned kHdrLoadOffset = 13;
constexpr unsigned kHdrTypeWord = 15;
constexpr unsigned kHdrAttribute = 17;
constexpr unsigned kHdrLevel = 18;
constexpr unsigned kHdrNameLength = 19;
constexpr unsigned kHdrName = 20;
// header_size is one byte: name length + 25 must fit in it.
constexpr unsigned kMaxMemberName = 230;
// The load-address text is copied into a 10-byte buffer that keeps a terminating zero.
constexpr unsigned kMaxLoadAddressText = 9;

struct MemberHeader {
    std::array<std::uint8_t, 255> writer_header{};
    std::uint8_t header_size = 0;
    std::uint16_t data_crc = 0;
    std::uint16_t type_word = 0;
    std::uint16_t load_offset = 0;
};

// Stores the low `count` bytes of `value` from `index` on, least significant first.
void put_header_value(MemberHeader& header, unsigned index, unsigned count, std::uint32_t value);
// Sum of the first header_size bytes of writer_header, modulo 256.
std::uint8_t header_checksum(const MemberHeader& header);
// Places data_crc, then writes header_size, the checksum and the header proper at the current
// position of codec.output_stream. The header proper passes through write_block_crc, so it is
// folded into running_crc and a short write is fatal ("Unable to write").
void write_member_header(Codec& codec, MemberHeader& header);
// Sets type_word and load_offset from the text "SEG:OFF" (hexadecimal). Only the first 9
// characters are looked at, as the buffer they are copied into holds no more.
void parse_load_address(MemberHeader& header, std::string_view load_address_text);
// 0 to 15 for a hexadecimal digit of either case, 0 for every other character.
unsigned hex_digit_value(char c);

}  // namespace pakex::lzh
