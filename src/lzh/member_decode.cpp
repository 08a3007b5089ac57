/*
 * Unpacks one archive member from memory into a byte vector. The header is read first and picks
 * the method, then the data is decoded through the codec's streams. The computed and stored CRCs
 * are both handed back uncompared, so a mismatch still counts as decoded.
 */
#include "pakex/member_decode.h"

#include <algorithm>
#include <utility>

#include "lzh/decoder.h"
#include "pakex/member_header.h"
#include "pakex/fatal.h"
#include "pakex/files.h"

namespace pakex::lzh {

MemberDecode decode_member(Codec& codec, const std::uint8_t* member, std::size_t available,
                           std::uint32_t output_limit) {
    MemberDecode result;
    codec.build_crc_table();
    codec.archive_stream = platform::Stream::from_memory(member, available);
    std::vector<std::uint8_t> decoded;
    platform::Stream output = platform::Stream::into_memory(decoded);
    try {
        if (read_member_header(codec) != 0) {
            DecoderState& d = decoder_state(codec);
            const char method = accepted_method(d.member_header.data());
            if (method == 0) {
                result.status = DecodeStatus::unknown_method;
            } else {
                // Clamped before the reserve: a header claiming 4,000,000 bytes under a limit of
                // 1,000,000 reserves only 1,000,000.
                codec.original_size = std::min(codec.original_size, output_limit);
                decoded.reserve(codec.original_size);
                codec.running_crc = 0;
                decode_member_data(codec, method, codec.archive_stream, output);
                result.crc = codec.running_crc;
                result.stored_crc = member::stored_data_crc(d.member_header.data(), d.header_size);
                output.close();
                result.data = std::move(decoded);
                result.status = DecodeStatus::decoded;
            }
        }
    } catch (const FatalError& fatal) {
        // The output is moved into the result only after decoding succeeds, so partial bytes are
        // dropped here and data stays empty.
        result.status = DecodeStatus::failed;
        result.error = fatal.message;
    }
    codec.archive_stream.close();
    return result;
}

}  // namespace pakex::lzh
