#pragma once
// Decoder state (filled in with the decoder).
namespace pakex::lzh {
struct DecoderState {};
}  // namespace pakex::lzh
