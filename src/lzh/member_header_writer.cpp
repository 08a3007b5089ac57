/*
 * Fills in header fields and emits the finished header. Fields are addressed by member offset and
 * shifted to an index in the buffer, which lacks the two lead bytes.
 */
#include "lzh/member_header_writer.h"

#include "pakex/codec.h"

namespace pakex::lzh {

void put_header_value(MemberHeader& header, std::uint32_t field, unsigned count, std::uint32_t value) {
    const std::uint32_t index = member::in_proper(field);
    // Bytes that would land past the 255-byte buffer are dropped silently. With count 2, 0x1234 is
    // stored as 0x34, 0x12.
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
    // The CRC's place depends on the name length, so that byte must already be in the buffer.
    put_header_value(header, member::data_crc_offset(header.writer_header[member::in_proper(member::kNameLength)]), 2,
                     header.data_crc);
    // The checksum is taken after the CRC is in place, so it covers it.
    const std::uint8_t lead[2] = {header.header_size, header_checksum(header)};
    if (codec.output_stream.write(lead, sizeof lead) < sizeof lead) codec.codec_fatal("Unable to write");
    codec.write_block_crc(header.writer_header.data(), header.header_size, codec.output_stream);
}

}  // namespace pakex::lzh
