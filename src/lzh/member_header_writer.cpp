#include "lzh/member_header_writer.h"

#include <algorithm>
#include <cstring>

#include "pakex/codec.h"

namespace pakex::lzh {

void put_header_value(MemberHeader& header, unsigned index, unsigned count, std::uint32_t value) {
    for (unsigned i = 0; i < count && index + i < header.writer_header.size(); ++i) {
        header.writer_header[index + i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::uint8_t header_checksum(const MemberHeader& header) {
    unsigned sum = 0;
    for (unsigned i = 0; i < header.header_size; ++i) sum += header.writer_header[i];
    return static_cast<std::uint8_t>(sum);
}

void write_member_header(Codec& codec, MemberHeader& header) {
    put_header_value(header, header.header_size - 5u, 2, header.data_crc);
    // The checksum is taken after the CRC is in place, so it covers it.
    const std::uint8_t lead[2] = {header.header_size, header_checksum(header)};
    if (codec.output_stream.write(lead, sizeof lead) < sizeof lead) codec.codec_fatal("Unable to write");
    codec.write_block_crc(header.writer_header.data(), header.header_size, codec.output_stream);
}

void parse_load_address(MemberHeader& header, std::string_view load_address_text) {
    char text[kMaxLoadAddressText + 1] = {};
    std::memcpy(text, load_address_text.data(), std::min<std::size_t>(load_address_text.size(), kMaxLoadAddressText));
    unsigned accumulator = 0;
    header.type_word = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ':') {
            header.type_word = static_cast<std::uint16_t>(accumulator);
            accumulator = 0;
        } else {
            accumulator = (accumulator * 16u + hex_digit_value(*c)) & 0xFFFFu;
        }
    }
    header.load_offset = static_cast<std::uint16_t>(accumulator);
}

unsigned hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

}  // namespace pakex::lzh
