#pragma once
// The shared read-only reader of pakex-image: an image probed and walked by the image model,
// every member decoded in memory, and the facts "/d" shows, as one value the commands report.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "pakex/chain_walk.h"
#include "pakex/image_facts.h"
#include "pakex/image_state.h"
#include "pakex/microcode_update.h"
#include "pakex/codec.h"

namespace pakex::reports {

enum class Layout { one_mbit, two_mbit, no_header };
const char* layout_name(Layout layout);  // "1 Mbit", "2 Mbit", "no header"

enum class MemberRole { system_bios, kbc_rom, module };

// No module of a BIOS that loads it into the real-mode megabyte is larger; a header that
// claims more is not decoded.
constexpr std::uint32_t kMaxOriginalSize = 0x100000;

struct MemberView {
    int index = 0;  // the row number of "/d": 0 the system BIOS, then in chain order
    MemberRole role = MemberRole::module;
    std::uint32_t offset = 0;     // file offset of the member's first byte
    std::uint32_t footprint = 0;  // bytes it occupies in the image
    std::uint32_t shown_compressed = 0;  // the Compressed-Size "/d" shows
    std::uint32_t shown_original = 0;    // the Original-Size "/d" shows
    std::string item;                    // the Item-Name "/d" shows, trailing blanks cut
    std::string name;                    // the stored name as "/d" shows it ("" for a KBC ROM)
    const char* kind = nullptr;          // the kind's short name; nullptr when no kind has the type word
    // Header fields (members only).
    std::uint8_t header_size = 0;  // HS, byte 0: the data starts at offset + HS + 2
    std::string method;            // the five method bytes, "-lh5-" or "-lh0-"
    std::uint32_t data_size = 0;   // the header's compressed size
    std::uint32_t original_size = 0;
    std::uint16_t load_offset = 0;
    std::uint16_t type_word = 0;
    std::uint16_t crc = 0;         // the stored CRC-16 (bytes 22 + N)
    bool header_checksum_ok = false;
    bool ends_in_file = true;      // all footprint bytes lie inside the file
    bool ends_past_area = false;   // the member reaches past the compressed area's end
    bool too_large = false;        // original size above kMaxOriginalSize: not decoded
    lzh::MemberDecode decode;      // the decoded data (a KBC ROM: not decoded)

    bool is_member() const { return role != MemberRole::kbc_rom; }
    // Why the data did not decode, in the decoder's words (the member read as the scratch
    // archive, the name those words have always given it); "" when it did, or when there is no
    // member or its method is unknown.
    std::string decode_error() const {
        return decode.failed() && decode.status != lzh::DecodeStatus::no_member ? decode.message("bios.rom") : "";
    }
    // The data decoded and its CRC is the stored one.
    bool sound_data() const { return !is_member() || (decode.decoded() && decode.crc_ok() && !too_large); }
};

// An update, or a damaged block where one should be, with the judgement every command gives.
struct MicrocodeEntry {
    bool in_boot_block = false;  // else in the data of the microcode member `member_index`
    int member_index = -1;
    std::uint32_t offset = 0;    // file offset (boot block) or offset in the member's data
    microcode::Listed update;
};

// Where the boot block's marks stand in the file (file offsets).
struct BootBlockMarks {
    std::optional<std::uint32_t> record;  // the "*BBSS*" record the layout was read by
    std::optional<std::uint32_t> header;  // the decompression header the layout found
    std::vector<std::uint32_t> headers;          // every decompression header in the file
    std::vector<std::uint32_t> records;          // every "*BBSS*" in the file
    std::vector<std::uint32_t> damaged_records;  // six bytes that differ from "*BBSS*" in one of them
};

struct WindowView {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct ImageView {
    std::string path;
    ImageState state;  // the probed image; its file holds the bytes
    Layout layout = Layout::no_header;
    std::uint32_t area_start = 0;  // file offset where the chain starts
    std::uint32_t area_end = 0;    // file offset the chain must end before
    std::vector<WindowView> windows;
    std::optional<ChecksumBytes> checksum;
    std::vector<MemberView> members;
    std::optional<std::uint32_t> kbc_rom_length;
    // How the walk ended and where (a file offset): the end mark, a position with no member,
    // the end of the area, or the member it refused (`refused`).
    WalkEnd chain_end = WalkEnd::area_end;
    std::uint32_t chain_end_offset = 0;
    std::optional<MemberView> refused;
    CodeSpace space;  // meaningful unless the walk ended as damaged
    std::vector<MicrocodeEntry> microcode;
    BootBlockMarks marks;

    // The file's bytes as far as a view holds them (see viewed_extent): the whole file unless
    // it is longer than kViewedBytes.
    std::span<const std::uint8_t> bytes() const { return {state.file.data(), state.file.length()}; }
    // The length of the whole file.
    std::uint64_t file_size() const { return state.file.file_length(); }
    bool chain_damaged() const { return chain_end == WalkEnd::damaged; }
};

// How much of a file's start a view holds: the largest image of the family and as much again,
// where verify looks for an image that padding, a cut or bytes in front of it set off from
// where its layout has it. The image model reads no more of it than image_extent (probe.h)
// asks, which this holds.
constexpr std::uint64_t kViewedBytes = 2 * k2MbitLength;
std::uint64_t viewed_extent(std::uint64_t file_length);

// Why bytes give no view.
enum class ReadProblem { none, too_short, damaged, not_this_family };

// The view of bytes, or why there is none.
struct ImageReading {
    std::unique_ptr<ImageView> image;
    ReadProblem problem = ReadProblem::none;
    std::string message;  // the words read_image prints for the problem
};

// The view of an image a front end holds in memory, `name` standing for its path; prints
// nothing.
ImageReading read_image_bytes(const std::string& name, std::vector<std::uint8_t> bytes,
                              std::optional<std::uint64_t> file_length = std::nullopt);

}  // namespace pakex::reports
