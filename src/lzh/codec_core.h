#pragma once
// The state one Encoder or one Decoder works on: the running CRC and sizes of the member in
// hand, the Huffman tree arrays both directions build their codes in, the input and output
// bytes and the direction's own state. An Encoder's core only ever holds an encoder state, a
// Decoder's only a decoder state.
#include <array>
#include <cstdint>
#include <memory>

#include "byte_streams.h"
#include "format.h"
#include "pakex/codec.h"

namespace pakex::lzh {

struct DecoderState;  // decoder.h
struct EncoderState;  // encoder_state.h

// The decoder state comes zero-filled from calloc (see decoder_state) and goes back to free.
struct FreeDecoderState {
    void operator()(DecoderState* state) const;
};

// Thrown inside the codec where a member cannot be decoded any further; the Decoder turns it
// into the status of its result.
struct DecodeFailure {
    DecodeStatus status;
};

struct Codec {
    explicit Codec(Diagnostics* diagnostics_sink);
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    Diagnostics* diagnostics;  // the encoder's; the decoder says nothing while it works

    std::uint16_t running_crc = 0;
    std::uint32_t original_size = 0;
    std::uint32_t compressed_size = 0;
    ByteSource archive_stream;  // the decoder's input
    ByteSink output_stream;     // the encoder's output
    std::array<std::uint16_t, kHuffmanNodes> tree_left{};
    std::array<std::uint16_t, kHuffmanNodes> tree_right{};

    std::unique_ptr<DecoderState, FreeDecoderState> decoder;  // made on first use
    std::unique_ptr<EncoderState> encoder;  // made on first use

    void update_crc(const std::uint8_t* bytes, std::size_t count);
    // One read of up to `count` bytes; counts them into original_size and running_crc.
    std::size_t read_block_crc(std::uint8_t* buffer, std::size_t count, ByteSource& stream);
    // The counting half of read_block_crc, for bytes read ahead of the point where they count.
    void count_block_crc(const std::uint8_t* buffer, std::size_t got);
    // One write; folds the bytes into running_crc after writing them.
    void write_block_crc(const std::uint8_t* buffer, std::size_t count, ByteSink& stream);
    [[noreturn]] void fail(DecodeStatus status);
};

}  // namespace pakex::lzh
