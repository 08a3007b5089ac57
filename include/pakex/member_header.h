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
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pakex/bytes.h"

namespace pakex::member {

// The fixed fields, by their offset from the member's first byte.
enum Field : std::uint32_t {
    kHeaderSize = 0, kHeaderChecksum = 1, kMethod = 2, kCompressedSize = 7, kOriginalSize = 11, kLoadOffset = 15,
    kTypeWord = 17, kAttribute = 19, kLevel = 20, kNameLength = 21, kName = 22,
};

// Header bytes every reader needs to see before it may look at a member's fields.
constexpr std::uint32_t kFixedFields = 22;

// The header proper is what follows the two leading bytes (header_size and the checksum): the
// bytes header_size counts, the checksum sums and a reader reads as one block.
constexpr std::uint32_t kLeadBytes = 2;
constexpr std::uint32_t in_proper(std::uint32_t member_offset) { return member_offset - kLeadBytes; }

// Behind the name of a level-1 header: the data CRC, the OS id and the next-header size.
constexpr std::uint32_t data_crc_offset(std::uint32_t name_length) { return kName + name_length; }
constexpr std::uint32_t os_id_offset(std::uint32_t name_length) { return kName + name_length + 2; }
constexpr std::uint32_t next_header_size_offset(std::uint32_t name_length) { return kName + name_length + 3; }
// header_size of a level-1 header without extensions.
constexpr std::uint32_t header_size_for(std::uint32_t name_length) {
    return in_proper(next_header_size_offset(name_length)) + 2;
}
// header_size is one byte: the longest name whose header it can count.
constexpr std::uint32_t kMaxName = 255 - header_size_for(0);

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

// Sum of `count` bytes of a header proper, modulo 256.
inline std::uint8_t proper_checksum(const std::uint8_t* proper, std::uint32_t count) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + proper[i]);
    return sum;
}

// Sum of the header proper (HS bytes from offset 2), modulo 256.
inline std::uint8_t header_checksum(const std::uint8_t* m) { return proper_checksum(m + kLeadBytes, header_size(m)); }

// A level-1 header as the member writer builds it: the header proper, filled in field by field
// and written twice at the same place (once as a placeholder before the data, once with the
// final sizes and CRC), and the values that go into it last.
struct Draft {
    std::array<std::uint8_t, 255> proper{};
    std::uint8_t header_size = 0;
    std::uint16_t data_crc = 0;
    std::uint16_t type_word = 0;
    std::uint16_t load_offset = 0;

    // Stores the low `count` bytes of `value` in the field at member offset `field`, least
    // significant first.
    void put(std::uint32_t field, unsigned count, std::uint32_t value) {
        const std::uint32_t index = in_proper(field);
        for (unsigned i = 0; i < count && index + i < proper.size(); ++i) {
            proper[index + i] = static_cast<std::uint8_t>(value);
            value >>= 8;
        }
    }
    std::uint8_t name_length() const { return proper[in_proper(kNameLength)]; }
    std::uint8_t checksum() const { return proper_checksum(proper.data(), header_size); }
};

// The data CRC a level 0 or 1 header keeps behind the name, read from `available` bytes of the
// header proper; none when the header has another layout or no room for it there.
inline std::optional<std::uint16_t> stored_data_crc(const std::uint8_t* proper, std::size_t available) {
    if (available < in_proper(data_crc_offset(0)) + 2) return std::nullopt;
    if (proper[in_proper(kLevel)] > 1) return std::nullopt;
    const std::uint32_t at = in_proper(data_crc_offset(proper[in_proper(kNameLength)]));
    if (at + 2 > available) return std::nullopt;
    return read_u16(proper + at);
}

}  // namespace pakex::member
