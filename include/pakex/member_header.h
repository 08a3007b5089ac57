#pragma once
// Offsets of the member header fields, counted from a member's first byte.
//
//   0      header_size HS (header bytes after the first two); 0 = end of archive
//   1      header checksum (sum of the HS bytes of the header proper)
//   2..6   method "-lh5-" or "-lh0-"
//   7..10  compressed size        11..14 original size
//   15,16  load_offset            17,18  type_word (the load segment; the module's kind)
//   19     attribute 0x20         20     header level 0x01
//   21     name length N          22..   name (N bytes)
//   22+N   CRC-16 of the data     24+N   OS id 0x20     25+N  next-header size 0
//   27+N   data (compressed size bytes)
#include <cstdint>
#include <cstring>

#include "pakex/bytes.h"

namespace pakex::member {

constexpr std::uint32_t kHeaderSize = 0;
constexpr std::uint32_t kHeaderChecksum = 1;
constexpr std::uint32_t kMethod = 2;
constexpr std::uint32_t kCompressedSize = 7;
constexpr std::uint32_t kOriginalSize = 11;
constexpr std::uint32_t kLoadOffset = 15;
constexpr std::uint32_t kTypeWord = 17;
constexpr std::uint32_t kAttribute = 19;
constexpr std::uint32_t kLevel = 20;
constexpr std::uint32_t kNameLength = 21;
constexpr std::uint32_t kName = 22;

// Header bytes every reader needs to see before it may look at a member's fields.
constexpr std::uint32_t kFixedFields = 22;

constexpr std::uint32_t kEndMark = 0xFFFFFFFFu;  // compressed size of erased flash

// The most a module of this family can decode to: the BIOS decompresses every module into
// real-mode memory below 1 MB, so no sound member comes near 1 MiB, while a damaged original
// size may claim up to 4 GiB. Every decode of an image member (and of an archive the user adds
// as one) is bounded by it; a member that claims more is damaged.
constexpr std::uint32_t kLargestModule = 1u << 20;

inline bool has_method(const std::uint8_t* member, const char* method5) {
    return std::memcmp(member + kMethod, method5, 5) == 0;
}
inline bool is_lh5(const std::uint8_t* m) { return has_method(m, "-lh5-"); }
inline bool is_lh0(const std::uint8_t* m) { return has_method(m, "-lh0-"); }
inline std::uint8_t header_size(const std::uint8_t* m) { return m[kHeaderSize]; }
inline std::uint32_t compressed_size(const std::uint8_t* m) { return read_u32(m + kCompressedSize); }
inline std::uint32_t original_size(const std::uint8_t* m) { return read_u32(m + kOriginalSize); }
inline std::uint16_t load_offset(const std::uint8_t* m) { return read_u16(m + kLoadOffset); }
inline std::uint16_t type_word(const std::uint8_t* m) { return read_u16(m + kTypeWord); }
inline std::uint8_t name_length(const std::uint8_t* m) { return m[kNameLength]; }

// The bytes a member occupies in an image: the two leading bytes, HS header bytes, the data
// and the end byte of the one-member archive it was copied from.
inline std::uint64_t footprint(const std::uint8_t* m) {
    return static_cast<std::uint64_t>(header_size(m)) + 3u + compressed_size(m);
}

// Sum of the header proper (HS bytes from offset 2), modulo 256.
inline std::uint8_t header_checksum(const std::uint8_t* m) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < header_size(m); ++i) sum = static_cast<std::uint8_t>(sum + m[2 + i]);
    return sum;
}

}  // namespace pakex::member
