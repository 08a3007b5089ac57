// Member writer: packs bytes into a fresh one-member archive (a single level-1 member and the
// end byte).
#include <algorithm>
#include <cstdio>

#include "encoder_state.h"
#include "optimal_parse.h"
#include "pakex/bytes.h"
#include "pakex/load_address.h"

namespace pakex::lzh {

namespace {

// Places the data CRC, then writes header_size, the checksum and the header proper at the
// current position of codec.output_stream. The header proper passes through write_block_crc,
// so it is folded into running_crc.
void write_member_header(Codec& codec, member::Draft& header) {
    header.put(member::data_crc_offset(header.name_length()), 2, header.data_crc);
    // The checksum is taken after the CRC is in place, so it covers it.
    const std::uint8_t lead[member::kLeadBytes] = {header.header_size, header.checksum()};
    codec.output_stream.write(lead, sizeof lead);
    codec.write_block_crc(header.proper.data(), header.header_size, codec.output_stream);
}

void store_member_data(Codec& codec, EncoderState& es) {
    codec.original_size = 0;
    codec.running_crc = 0;
    for (;;) {
        const std::size_t got = es.source_stream.read(es.store_buffer.data(), es.store_buffer.size());
        if (got == 0) break;
        codec.write_block_crc(es.store_buffer.data(), got, codec.output_stream);
        codec.original_size += static_cast<std::uint32_t>(got);
    }
    codec.compressed_size = codec.original_size;
}

void pack_member(Codec& codec, EncoderState& es, const MemberSpec& wanted) {
    // The name as far as a NUL in it, as it has always been printed.
    if (wanted.show_progress) codec.diagnostics->progress("Adding " + std::string(wanted.name.c_str()) + " ");
    member::Draft& header = es.header;
    const long header_pos = codec.output_stream.tell();
    const auto name_length = static_cast<std::uint32_t>(wanted.name.size());
    header.header_size = static_cast<std::uint8_t>(member::header_size_for(name_length));
    header.put(member::kNameLength, 1, name_length);
    std::copy(wanted.name.begin(), wanted.name.end(), header.proper.begin() + member::in_proper(member::kName));
    std::copy_n("-lh5-", 5, header.proper.begin() + member::in_proper(member::kMethod));
    write_member_header(codec, header);  // placeholder of the final length
    const long data_pos = codec.output_stream.tell();

    codec.compressed_size = 0;
    codec.original_size = 0;
    es.store_fallback = false;
    codec.running_crc = 0;  // drops the header bytes folded in above
    encode_member_data(codec, wanted.show_progress);
    if (es.store_fallback) {
        // The stored copy is never shorter than the packed bytes it overwrites.
        header.proper[member::in_proper(member::kMethod) + 3] = '0';
        es.source_stream.rewind();
        codec.output_stream.seek(data_pos);
        store_member_data(codec, es);
    }
    header.data_crc = codec.running_crc;

    header.put(member::kCompressedSize, 4, codec.compressed_size);
    header.put(member::kOriginalSize, 4, codec.original_size);
    header.put(member::kLoadOffset, 2, header.load_offset);
    header.put(member::kTypeWord, 2, header.type_word);
    header.put(member::kAttribute, 1, 0x20);
    header.put(member::kLevel, 1, 0x01);
    header.put(member::os_id_offset(name_length), 1, 0x20);
    header.put(member::next_header_size_offset(name_length), 2, 0);  // none
    codec.output_stream.seek(header_pos);
    write_member_header(codec, header);
    codec.output_stream.seek(0, SEEK_END);
}

// `archive` with `data` as its -lh5- data: the header names the method and the size anew; the
// original size and the CRC stay, as they are the input's.
void replace_packed_data(EncodedArchive& archive, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t>& bytes = archive.bytes;
    bytes.resize(archive.header_bytes);
    bytes[member::kMethod + 3] = '5';
    write_u32(bytes.data() + member::kCompressedSize, static_cast<std::uint32_t>(data.size()));
    bytes[member::kHeaderChecksum] = member::header_checksum(bytes.data());
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0);  // end of the archive
    archive.data_bytes = data.size();
    archive.stored = false;
    archive.ratio = packing_ratio(static_cast<std::uint32_t>(data.size()), member::original_size(bytes.data()));
}

std::vector<std::uint8_t> read_all(ByteSource& source) {
    std::vector<std::uint8_t> bytes;
    if (const std::optional<std::uint64_t> length = source.file_length()) bytes.reserve(static_cast<std::size_t>(*length));
    std::uint8_t chunk[1 << 16];
    while (const std::size_t got = source.read(chunk, sizeof chunk)) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

}  // namespace

std::uint32_t packing_ratio(std::uint32_t compressed, std::uint32_t original) {
    std::uint32_t a = compressed;
    std::uint32_t b = original;
    for (int i = 0; i < 3; ++i) {
        if (a <= 429496729u)
            a *= 10;
        else
            b /= 10;
    }
    if (static_cast<std::uint64_t>(a) + b / 2 > 0xFFFFFFFFu) {
        a /= 2;
        b /= 2;
    }
    if (b == 0) return 0;
    return (a + b / 2) / b;
}

Encoder::Encoder(Diagnostics& diagnostics) : core_(std::make_unique<Codec>(&diagnostics)) {}

Encoder::~Encoder() = default;

std::optional<EncodeProblem> Encoder::check(const MemberSpec& wanted) {
    char text[512];
    if (wanted.name.size() > member::kMaxName) {
        std::snprintf(text, sizeof text, "%s member name is too long (at most %u bytes)", wanted.name.c_str(),
                      member::kMaxName);
        return EncodeProblem{EncodeRefusal::name_too_long, text};
    }
    if (wanted.load_address_text.size() > kMaxLoadAddressText) {
        std::snprintf(text, sizeof text, "%s load address is too long (at most %zu characters)",
                      wanted.load_address_text.c_str(), kMaxLoadAddressText);
        return EncodeProblem{EncodeRefusal::load_address_too_long, text};
    }
    if (!make_encoder_state(*core_)) return EncodeProblem{EncodeRefusal::out_of_memory, "Out of memory."};
    return std::nullopt;
}

EncodedArchive Encoder::encode(std::span<const std::uint8_t> data, const MemberSpec& wanted) {
    return encode_from(ByteSource(data.data(), data.size()), wanted);
}

EncodedArchive Encoder::encode(PackSource& data, const MemberSpec& wanted) {
    return encode_from(ByteSource(data), wanted);
}

EncodedArchive Encoder::encode_from(ByteSource source, const MemberSpec& wanted) {
    if (wanted.packing == Packing::best) return encode_best(source, wanted);
    EncodedArchive archive;
    archive.problem = check(wanted);
    if (archive.problem) return archive;
    Codec& codec = *core_;
    EncoderState& es = encoder_state(codec);
    const LoadAddress address = member_load_address(wanted.load_address_text);
    es.header.type_word = address.segment;
    es.header.load_offset = address.offset;
    es.source_stream = source;
    codec.output_stream = ByteSink();
    // A stored member is never longer than its input; the pages are only touched as written.
    if (const std::optional<std::uint64_t> length = source.file_length())
        codec.output_stream.reserve(static_cast<std::size_t>(*length) + 64);
    pack_member(codec, es, wanted);
    archive.header_bytes = member::kLeadBytes + es.header.header_size;
    archive.data_bytes = codec.compressed_size;
    archive.stored = es.store_fallback;
    archive.ratio = packing_ratio(codec.compressed_size, codec.original_size);
    const std::uint8_t end_of_archive = 0;
    codec.output_stream.write(&end_of_archive, 1);
    archive.bytes = codec.output_stream.take();
    es.source_stream = ByteSource();
    return archive;
}

// The standard archive first: it is the one kept where the search finds nothing smaller, and it
// leaves the encoder's state as a standard member would for the members after.
EncodedArchive Encoder::encode_best(ByteSource source, const MemberSpec& wanted) {
    MemberSpec standard = wanted;
    standard.packing = Packing::standard;
    if (std::optional<EncodeProblem> problem = check(standard)) {
        EncodedArchive refused;  // before a byte of the input is read, as for the standard one
        refused.problem = std::move(problem);
        return refused;
    }
    const std::vector<std::uint8_t> input = read_all(source);
    EncodedArchive archive = encode_from(ByteSource(input.data(), input.size()), standard);
    if (archive.problem || input.empty()) return archive;
    const std::vector<std::uint8_t> packed = encode_optimal(input).data;
    if (packed.size() < archive.data_bytes) replace_packed_data(archive, packed);
    return archive;
}

}  // namespace pakex::lzh
