#pragma once
// Encoder state (filled in with the encoder).
namespace pakex::lzh {
struct EncoderState {};
}  // namespace pakex::lzh
