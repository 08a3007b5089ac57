#pragma once
// The -lh5- decoder and the member reader behind Decoder.
//
// The bit input keeps a 64-bit word of look-ahead instead of the classic 16 bits and fetches the
// compressed data in large blocks; what it delivers is bit for bit the classic stream: the
// member's compressed_size bytes from the archive (0xFF for each one the archive no longer has),
// then zero bits. Nothing past compressed_size is read from the archive, and a member whose
// symbols need bits past it is damaged (bad_table): see decode_compressed.
#include <array>
#include <cstdint>

#include "codec_core.h"

namespace pakex::lzh {

// Compressed bytes fetched from the archive per refill.
constexpr std::size_t kInputBlock = 1u << 16;
// Decoded bytes collected per write to the output: at least this many, unless the member ends.
constexpr std::size_t kOutputBlock = 1u << 16;
// How far past kOutputBlock the symbol loop may go before it writes, so that it need not stop
// every few symbols as it comes close.
constexpr std::size_t kOutputSlack = 1u << 15;
// Room behind kOutputBlock + kOutputSlack: the longest match started just before it, plus the
// up to 31 bytes its word copies may write past its end.
constexpr std::size_t kOutputSpare = 2 * kMaxMatch;

// The distance half of a code table entry for a match (see decoder.cpp).
struct FusedDistance {
    std::uint32_t mul;
    std::uint32_t add;
};

struct DecoderState {
    // Bit input. `bit_word` holds `bit_count` valid bits from bit 63 down; the bits below them
    // are either zero or the very next stream bits, so OR-ing a fresh load over them is harmless.
    std::uint64_t bit_word;
    unsigned bit_count;
    std::size_t input_pos;
    std::size_t input_end;
    bool archive_ended;  // the archive file ran out before compressed_size did
    // The member's compressed size, and the stream bytes put into `input` since the member's
    // start (its data, then the zeros behind it): with input_pos and bit_count they tell how
    // many bits the decoder has consumed.
    std::uint32_t data_bytes;
    std::uint64_t bytes_loaded;
    ByteSource* source;
    // Eight spare bytes so that a 64-bit load near the end of the block stays inside the array.
    std::array<std::uint8_t, kInputBlock + 8> input;

    // Decode tables over the next 12 and 8 bits: a symbol with its code length, or the root node
    // of a subtree for longer codes (layouts in decoder.cpp).
    std::array<std::uint8_t, kCodeSymbols> code_lengths;
    std::array<std::uint32_t, 1u << kCodeTableBits> code_table;
    std::array<std::uint8_t, kLenSymbols> aux_lengths;
    std::array<std::uint16_t, 1u << kAuxTableBits> aux_table;

    // The distance-slot code as the symbol loop reads it, and the distance halves of the code
    // table's match entries (layouts in decoder.cpp).
    std::array<std::uint32_t, 1u << kAuxTableBits> dist_table;
    std::array<FusedDistance, 1u << kAuxTableBits> fused_short;
    // fused_long as two arrays, which the compiler fills from several entries at a time.
    std::array<std::uint32_t, 1u << kAuxTableBits> fused_long_mul;
    std::array<std::uint32_t, 1u << kAuxTableBits> fused_long_add;
    // The one symbol of a block whose literal/length code has a single symbol, else kCodeSymbols.
    std::uint16_t single_code;

    // Up to 65536 (a block-size field of 0).
    std::uint32_t block_codes_left;
    // The last kDictSize bytes of output, the bytes decoded since the last write, and spare
    // bytes that a match copied in words or a last match cut short by the member's end may
    // spill into.
    std::array<std::uint8_t, kDictSize + kOutputBlock + kOutputSlack + kOutputSpare> window_buffer;

    // The member being extracted.
    std::uint8_t header_size;
    std::uint8_t header_sum;
    std::array<std::uint8_t, 255> member_header;
};

// The decoder state of `codec`, made zero-filled on first use.
DecoderState& decoder_state(Codec& codec);

// Decodes one member's data from `in` to `out` through write_block_crc: stored when `method`
// is '0', else the -lh5- stream. The header has been read already: codec.compressed_size and
// codec.original_size hold its sizes; original_size counts down to 0. running_crc is not reset.
// A damaged member throws DecodeFailure, `out` holding what was decoded before the damage.
void decode_member_data(Codec& codec, char method, ByteSource& in, ByteSink& out);

// The method character ('0', '4' or '5') of a header proper that the extraction accepts, else 0.
char accepted_method(const std::uint8_t* member_header);


// Reads the member header from codec.archive_stream into the decoder state and the sizes into
// codec; 0 when the archive ends (or has its end byte) where a header would start.
int read_member_header(Codec& codec);
void start_decoding(Codec& codec, ByteSource& in);

}  // namespace pakex::lzh
