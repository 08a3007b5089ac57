#pragma once
// Recognising an image and finding its compressed area.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pakex/image_state.h"

namespace pakex {

enum class ProbeResult {
    ok,
    not_found,      // the file does not exist
    cannot_open,    // it exists but cannot be locked and read (or is no file)
    too_short,      // the window or area the layout needs lies past the end of the file
    damaged,        // values read from the image point outside the area or the file
};

struct ProbeOutcome {
    ProbeResult result = ProbeResult::ok;
    std::string detail;  // the reason, for the message
};

// How much of the start of a file of `file_length` bytes the image model reads: a 2 Mbit image
// whole; of any other length the first 1 Mbit, which holds all the window and the checksum ever
// look at, and the 255 bytes behind it that a decompression header placed at the top of it
// reaches into. The start of a longer file is an image of the same layout as the file.
std::uint64_t image_extent(std::uint64_t file_length);

// Opens the image at `path` and sets the whole image state; loads the working window. When
// another run holds the image, calls `on_wait` once and waits for it.
ProbeOutcome probe_image(ImageState& image, const std::string& path, const std::function<void()>& on_wait = {});
// The same for an image whose file is open already (image.file); never fails with not_found
// or cannot_open.
ProbeOutcome probe_open_image(ImageState& image);

// The texts that mark the boot block: the boot-block record starts with the first, the
// decompression header with the second and a zero byte behind it.
constexpr char kBootBlockRecordText[] = "*BBSS*";
constexpr std::size_t kBootBlockRecordTextSize = 6;
constexpr char kDecompressionHeaderText[] = "= Vorel Decompression Bios =";
constexpr std::size_t kDecompressionHeaderMarkSize = 29;  // the 28 characters and the zero byte
// Where the probe looks for the record: the top 48 KB of the image, from image_base + this.
constexpr std::uint32_t kRecordSearchOffset = 0x14000;
constexpr std::uint32_t kRecordSearchSize = 0xC000;

// The fields of the boot-block record that the layout comes from, in its first 27 bytes.
struct BootBlockRecord {
    static constexpr std::size_t kFieldsSize = 27;
    static constexpr std::size_t kHeaderOffsetField = 8;
    static constexpr std::size_t kAreaLimitField = 12;
    static constexpr std::size_t kMicrocodeField = 14;
    static constexpr std::size_t kOldBiosField = 26;

    // Where the decompression header stands in the top 64 KB; its 4 KB page ends with the
    // checksum bytes.
    std::uint16_t header_offset = 0;
    std::uint16_t area_limit = 0;        // where the compressed area of the window ends
    std::uint16_t microcode_offset = 0;  // just behind the boot block's first microcode update
    bool old_bios = false;               // an old BIOS, which keeps some kinds at other addresses

    // Reads the fields from the record's first kFieldsSize bytes at `bytes`.
    static BootBlockRecord read(const std::uint8_t* bytes);
};

// True when `bytes` (kDecompressionHeaderMarkSize of them) begin a decompression header.
bool is_decompression_header(const std::uint8_t* bytes);

// Offset of the first "*BBSS*" in `bytes[0, count)` searched at every position below
// count - 6; -1 when there is none.
long find_boot_block_record(const std::uint8_t* bytes, std::size_t count);

// The sum of `count` bytes modulo 256, the image checksum's rule.
std::uint8_t sum_of_bytes(const std::uint8_t* bytes, std::size_t count);

// Recomputes the two checksum bytes at the end of the checksum page.
void update_checksum(ImageState& image);

}  // namespace pakex
