#pragma once
// Code lengths for the optimising encoder: the lengths of an optimal prefix code whose codes
// are at most 16 bits, the longest the decoder takes, and the canonical code words the decoder
// derives from them.
#include <cstdint>

namespace pakex::lzh {

constexpr unsigned kLongestCode = 16;

// Lengths of an optimal prefix code of at most kLongestCode bits for the `n` counts in `freq`:
// 0 for a symbol that does not occur, and all 0 when fewer than two do (a block sends such a
// code in its one-symbol form, whose symbol takes no bits). `n` is at most 512.
void limited_code_lengths(const std::uint32_t* freq, unsigned n, std::uint8_t* len);

// The code words of `len` as the decoder assigns them: shorter codes first, and within one
// length in symbol order.
void canonical_codes(const std::uint8_t* len, unsigned n, std::uint16_t* code);

}  // namespace pakex::lzh
