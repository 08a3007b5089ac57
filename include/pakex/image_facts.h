#pragma once
// What the listing, its space and microcode reports and the checksum show, as plain values:
// "/d" prints them and pakex-image reports them, so the two agree by construction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pakex/microcode_update.h"

namespace pakex {

struct ImageState;

// How much of a stored name the listing shows: the system BIOS row reads only a 48-byte
// header (kSystemBiosHeaderRead); a member's name may be as long as its length byte says.
constexpr std::uint32_t kSystemBiosHeaderRead = 48;
constexpr std::size_t kSystemBiosNameMax = 25;
constexpr std::size_t kMemberNameMax = 0xFF;
constexpr std::uint32_t kSystemSegment = 0x10000;

// The name stored in the member header at `header`, of which `available` bytes may be read.
// It ends with the header, at the first zero byte, after `cap` bytes and where the readable
// bytes end.
std::string stored_name(const std::uint8_t* header, std::size_t available, std::size_t cap);

// Text taken from an image (a stored name, a method field) as it may be shown on a terminal:
// every control byte becomes '?', so that a hostile image cannot move the cursor, recolour the
// screen or retitle the window. Those are the bytes below 0x20 and 0x7F. Every other byte stays
// as it is: the names are in the DOS code page, whose letters from 0x80 on (an accented letter
// at 0x82 or 0x90) print as they always have.
std::string printable_name(std::string_view stored);

// The Compressed-Size of the system BIOS row: HS + compressed size + 4, but at least the
// 64 KB system segment.
std::uint32_t system_bios_footprint(const std::uint8_t* header);

// The three figures of the space report.
struct CodeSpace {
    std::uint32_t total = 0;     // "Total compress code space"
    std::uint32_t used = 0;      // "Total compressed code size"
    std::int32_t remaining = 0;  // "Remain compress code space", negative in an over-full area
};
CodeSpace code_space(const ImageState& image, std::uint32_t system_bios_footprint, std::uint32_t used_total);

// The type word of the member that carries the CPU microcode updates.
constexpr std::uint16_t kMicrocodeType = 0x4001;
// The header as the maker's form lays it out, with what the report makes of the block.
struct MicrocodeUpdate : microcode::Header {
    const char* package = "";  // microcode::package_name of its flags
    bool checksum_ok = false;  // the 512 words add up to 0
};
// The block at `block` (microcode::kBlockSize bytes); none when one of the six header words is
// 0, which the report takes for no update at all. The report lists those with checksum_ok.
std::optional<MicrocodeUpdate> read_microcode_update(const std::uint8_t* block);

// Offsets in the top 64 KB of the image (`top`, of which `count` bytes were read) of the
// boot-block update blocks the report examines, in order.
std::vector<std::uint32_t> boot_block_update_offsets(const std::uint8_t* top, std::size_t count, bool two_mbit);

// The image's checksum bytes, as they stand and as update_checksum would write the first.
struct ChecksumBytes {
    std::uint32_t offset = 0;  // file offset of the first byte
    std::uint8_t stored = 0;
    std::uint8_t computed = 0;  // 8-bit sum of every byte before it
    std::uint8_t second = 0;    // the byte after it
};
// None without a boot-block record (nothing gives the bytes' place) or past the file's end.
std::optional<ChecksumBytes> checksum_bytes(const ImageState& image);

}  // namespace pakex
