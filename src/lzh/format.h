#pragma once
// The -lh5- format's parameters, the same for both directions of the codec: the window, the
// match lengths, the alphabets of the three codes and the widths of the fields a block header
// counts them in, and the index widths of the decoder's direct tables.
namespace pakex::lzh {

constexpr int kDictBits = 13;
constexpr int kDictSize = 1 << kDictBits;  // 8192
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kCodeSymbols = 510;  // 256 literals + 254 match lengths
constexpr int kPosSymbols = kDictBits + 1;  // 14
constexpr int kLenSymbols = 19;
constexpr int kCodeCountBits = 9;
constexpr int kPosCountBits = 4;
constexpr int kLenCountBits = 5;
constexpr int kCodeTableBits = 12;
constexpr int kAuxTableBits = 8;
constexpr int kHuffmanNodes = 2 * kCodeSymbols - 1;  // 1019

// The distance-slot symbol of a distance code (the distance less one): its number of significant
// bits. A slot j of 2 or more is followed by the code's j - 1 low bits.
inline unsigned distance_slot(unsigned p) { return p == 0 ? 0u : 32u - static_cast<unsigned>(__builtin_clz(p)); }
inline unsigned slot_extra_bits(unsigned slot) { return slot > 1 ? slot - 1 : 0; }

}  // namespace pakex::lzh
