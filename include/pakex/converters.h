#pragma once
// The side-format converters, from memory to memory: a DOS text becomes a "-MIB-" document and
// a 16-colour BMP a "VRBM" planar bitmap, before they are packed as module content. Neither
// touches a file or the console; a refusal comes back as data, with its words for a message.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pakex::convert {

// --- "-MIB-" documents

// The next byte of the text, or -1 at its end.
using NextByte = std::function<int()>;
// The document of the text `next` gives. It is read only as far as the document can hold: at
// most 128 KB of document, so a text of any length costs no more.
std::vector<std::uint8_t> mib_document(const NextByte& next);
std::vector<std::uint8_t> mib_document(std::span<const std::uint8_t> text);

// --- Logo bitmaps

// The BMP file header and information header, as the converter reads them.
struct BmpHeader {
    static constexpr std::size_t kSize = 54;  // file header (14) + information header (40)
    std::uint8_t mark[2] = {0, 0};            // "BM"
    std::uint32_t pixel_offset = 0;           // where the rows start, from the file's first byte
    std::uint32_t info_size = 0;              // 40 for the information header read here
    std::int32_t width = 0;
    std::int32_t height = 0;                  // negative: rows stored top down
    std::uint16_t bit_depth = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;           // 0 stands for all 16

    // Reads the 54 bytes at `bytes`.
    static BmpHeader read(const std::uint8_t* bytes);
};

enum class BitmapRefusal {
    none,
    truncated,          // the file ends before what it needs
    no_mark,            // no "BM" mark
    info_size,          // an information header of another size (`value`)
    bit_depth,          // another bit depth (`value`)
    compression,        // compressed (`value`)
    colour_entries,     // a colour table of another length (`value` entries)
    top_down,           // rows stored top down
    negative_width,     // `value`
    too_wide,           // `value`, more than kMaxBitmapWidth
    too_tall,           // `value`, more than 65535
    too_large,          // the planar form would be `value` bytes, more than `limit` allows
};

// What the row buffers of the BIOS's converter hold.
constexpr std::int32_t kMaxBitmapWidth = 5152;
// The most of a BMP file read: a picture whose planar form a module can hold is far smaller;
// what lies beyond is not looked at.
constexpr std::size_t kLargestBitmapFile = 64u << 20;

struct PlanarBitmap {
    std::vector<std::uint8_t> bytes;  // the planar form, when converted
    BitmapRefusal refusal = BitmapRefusal::none;
    std::int64_t value = 0;
    // The refusal was found while the rows were being written (a converter that writes its
    // result to a file has made that file by then).
    bool while_writing = false;
    bool ok() const { return refusal == BitmapRefusal::none; }
};

// How long the planar form of a picture of that header is, in bytes.
std::uint64_t planar_size(const BmpHeader& header);

// `first_preset_flag` 0 reserves grey and blue in slots 7 and 9, `second_preset_flag` 0 black
// and white in slots 0 and 15 (the EPA form passes both as 0). A planar form over `limit` bytes
// is refused before any row is read.
PlanarBitmap logo_bitmap(std::span<const std::uint8_t> bmp, int first_preset_flag, int second_preset_flag,
                         std::uint64_t limit);

// The converter's words for a refusal of the BMP file `name` ("CAUTION: NAME file is truncated").
std::string refusal_text(const PlanarBitmap& result, const std::string& name);

}  // namespace pakex::convert
