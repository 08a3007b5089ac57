// The member reader and the Decoder: the first member of an archive's bytes, decoded into
// memory, with what went wrong as a status the caller words.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "decoder.h"
#include "pakex/bytes.h"
#include "pakex/member_header.h"

namespace pakex::lzh {

namespace {

// The method and both sizes: all the extraction reads.
constexpr unsigned kSizesEnd = member::in_proper(member::kLoadOffset);

std::string with_archive(const char* format, std::string_view archive) {
    char text[512];
    std::snprintf(text, sizeof text, format, static_cast<int>(archive.size()), archive.data());
    return text;
}

// Room made for the decoded data up front; more grows as it comes.
constexpr std::size_t kMostReserved = std::size_t{1} << 24;

// Decodes the data of the member whose header read_member_header has read, into `result`.
void decode_into(Codec& codec, char method, ByteSink& out, MemberDecode& result) {
    codec.running_crc = 0;
    try {
        decode_member_data(codec, method, codec.archive_stream, out);
        result.status = DecodeStatus::decoded;
    } catch (const DecodeFailure& failure) {
        result.status = failure.status;
    }
    result.crc = codec.running_crc;
}

void decode_read_member(Codec& codec, char method, MemberDecode& result) {
    ByteSink out;
    // A damaged header may claim any size: a stored member gives no more than the bytes there.
    const std::size_t claimed = method == '0' ? std::min<std::size_t>(codec.original_size, codec.archive_stream.remaining())
                                              : codec.original_size;
    out.reserve(std::min(claimed, kMostReserved));
    decode_into(codec, method, out, result);
    result.data = out.take();
}

}  // namespace

std::string MemberDecode::message(std::string_view archive) const {
    switch (status) {
        case DecodeStatus::decoded:
        case DecodeStatus::unknown_method: return "";
        case DecodeStatus::no_member: return with_archive("No member in %.*s file", archive);
        case DecodeStatus::header_cut_short: return with_archive("Can't read %.*s file", archive);
        case DecodeStatus::header_too_short: return with_archive("Bad header in %.*s file", archive);
        case DecodeStatus::too_large:
        case DecodeStatus::bad_table: return "Bad table";
        case DecodeStatus::stored_cut_short: return "Can't read";
    }
    return "";
}

char accepted_method(const std::uint8_t* member_header) {
    const char m = static_cast<char>(member_header[3]);
    if (m != '0' && m != '4' && m != '5') return 0;
    // The template "-lh -" with the method character left out.
    const bool template_matches = member_header[0] == '-' && member_header[1] == 'l' && member_header[2] == 'h' &&
                                  member_header[4] == '-';
    return template_matches ? m : 0;
}

int read_member_header(Codec& codec) {
    DecoderState& d = decoder_state(codec);
    const int first = codec.archive_stream.get_byte();
    if (first == EOF || first == 0) return 0;
    d.header_size = static_cast<std::uint8_t>(first);
    const int sum = codec.archive_stream.get_byte();
    if (sum == EOF) codec.fail(DecodeStatus::header_cut_short);
    d.header_sum = static_cast<std::uint8_t>(sum);
    if (codec.read_block_crc(d.member_header.data(), d.header_size, codec.archive_stream) < d.header_size)
        codec.fail(DecodeStatus::header_cut_short);
    if (d.header_size < kSizesEnd) codec.fail(DecodeStatus::header_too_short);
    codec.compressed_size = read_u32(d.member_header.data() + member::in_proper(member::kCompressedSize));
    codec.original_size = read_u32(d.member_header.data() + member::in_proper(member::kOriginalSize));
    return 1;
}

Decoder::Decoder() : core_(std::make_unique<Codec>(nullptr)) {}

Decoder::~Decoder() = default;

MemberDecode Decoder::decode_member(std::span<const std::uint8_t> archive, std::uint32_t largest_original_size,
                                    Oversize oversize) {
    Codec& codec = *core_;
    MemberDecode result;
    codec.archive_stream = ByteSource(archive.data(), archive.size());
    try {
        if (read_member_header(codec) == 0) return result;  // no_member
    } catch (const DecodeFailure& failure) {
        result.status = failure.status;
        return result;
    }
    const DecoderState& d = decoder_state(codec);
    const std::uint8_t* h = d.member_header.data();
    result.method_byte = h[3];
    const char method = accepted_method(h);
    if (method == 0) {
        result.status = DecodeStatus::unknown_method;
        return result;
    }
    if (codec.original_size > largest_original_size) {
        if (oversize == Oversize::cut) {
            codec.original_size = largest_original_size;
        } else if (method != '0') {
            result.status = DecodeStatus::too_large;
            return result;
        }
    }
    // Headers of other layouts keep no CRC where the extraction looks for one.
    result.stored_crc = member::stored_data_crc(h, d.header_size);
    decode_read_member(codec, method, result);
    return result;
}

MemberDecode Decoder::decode_data(std::span<const std::uint8_t> data, char method, std::uint32_t compressed_size,
                                  std::uint32_t original_size) {
    Codec& codec = *core_;
    MemberDecode result;
    result.method_byte = static_cast<std::uint8_t>(method);
    codec.archive_stream = ByteSource(data.data(), data.size());
    codec.compressed_size = compressed_size;
    codec.original_size = original_size;
    decode_read_member(codec, method, result);
    return result;
}

MemberDecode Decoder::stream_data(DataSource& in, char method, std::uint32_t compressed_size,
                                  std::uint32_t original_size, DataSink& out) {
    Codec& codec = *core_;
    MemberDecode result;
    result.method_byte = static_cast<std::uint8_t>(method);
    codec.archive_stream = ByteSource(in);
    codec.compressed_size = compressed_size;
    codec.original_size = original_size;
    ByteSink sink(out);
    decode_into(codec, method, sink, result);
    codec.archive_stream = ByteSource();
    return result;
}

}  // namespace pakex::lzh
