// 16-colour BMP to "VRBM" planar bitmap: the head with the picture's size, the rows top first
// with each row split into four bit planes, then the "RGB " palette with 6-bit values.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/converters.h"

namespace pakex::convert {

namespace {

constexpr std::size_t kColourTableSize = 64;
constexpr int kSlots = 16;
constexpr std::size_t kHeadSize = 8;      // "VRBM", width, height
constexpr std::size_t kPaletteSize = 52;  // "RGB " and 16 slots of three bytes

// A slot is free until a colour takes it; the flag is kept apart from the colour bytes so that
// a BMP entry of four 0xFF bytes gets a slot of its own instead of passing for a free one.
struct Slot {
    std::array<std::uint8_t, 4> colour{0xFF, 0xFF, 0xFF, 0xFF};
    bool taken = false;
};

class Palette {
public:
    Palette(int first_preset_flag, int second_preset_flag) {
        if (first_preset_flag == 0) {
            preset(7, {0x80, 0x80, 0x80, 0x00});
            preset(9, {0xFF, 0x00, 0x00, 0x00});
        }
        if (second_preset_flag == 0) {
            preset(0, {0x00, 0x00, 0x00, 0x00});
            preset(15, {0xFF, 0xFF, 0xFF, 0x00});
        }
    }

    // Slots go to colours in the order in which they first occur; once all are taken, the
    // surplus colours are drawn with slot 0.
    unsigned slot_of(const std::uint8_t* entry) {
        for (int s = 0; s < kSlots; ++s) {
            if (slots_[s].taken && std::memcmp(slots_[s].colour.data(), entry, 4) == 0) return static_cast<unsigned>(s);
        }
        for (int s = 0; s < kSlots; ++s) {
            if (!slots_[s].taken) {
                std::memcpy(slots_[s].colour.data(), entry, 4);
                slots_[s].taken = true;
                return static_cast<unsigned>(s);
            }
        }
        return 0;
    }

    // Blue, green, red per slot, scaled to the 6 bits of the display's palette registers.
    std::array<std::uint8_t, kPaletteSize> block() const {
        std::array<std::uint8_t, kPaletteSize> out{'R', 'G', 'B', ' '};
        for (int s = 0; s < kSlots; ++s) {
            for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(4 + 3 * s + c)] = static_cast<std::uint8_t>(slots_[s].colour[c] >> 2);
        }
        return out;
    }

private:
    void preset(int slot, std::array<std::uint8_t, 4> colour) {
        slots_[slot].colour = colour;
        slots_[slot].taken = true;
    }
    std::array<Slot, kSlots> slots_;
};

PlanarBitmap refused(BitmapRefusal why, std::int64_t value = 0, bool while_writing = false) {
    PlanarBitmap result;
    result.refusal = why;
    result.value = value;
    result.while_writing = while_writing;
    return result;
}

std::uint32_t row_size_of(std::uint32_t width) { return ((width + 7u) & ~7u) / 2u; }

// The header's refusal, in the order the fields are looked at; none when the picture is one
// the converter takes.
PlanarBitmap judge(const BmpHeader& h) {
    if (h.mark[0] != 'B' || h.mark[1] != 'M') return refused(BitmapRefusal::no_mark);
    if (h.info_size != 40) return refused(BitmapRefusal::info_size, h.info_size);
    if (h.bit_depth != 4) return refused(BitmapRefusal::bit_depth, h.bit_depth);
    if (h.compression != 0) return refused(BitmapRefusal::compression, h.compression);
    if (h.colours_used != 0 && h.colours_used != 16) return refused(BitmapRefusal::colour_entries, h.colours_used);
    if (h.height < 0) return refused(BitmapRefusal::top_down);
    if (h.width < 0) return refused(BitmapRefusal::negative_width, h.width);
    if (h.width > kMaxBitmapWidth) return refused(BitmapRefusal::too_wide, h.width);
    if (h.height > 0xFFFF) return refused(BitmapRefusal::too_tall, h.height);
    return {};
}

}  // namespace

BmpHeader BmpHeader::read(const std::uint8_t* bytes) {
    BmpHeader h;
    h.mark[0] = bytes[0];
    h.mark[1] = bytes[1];
    h.pixel_offset = read_u32(bytes + 10);
    h.info_size = read_u32(bytes + 14);
    h.width = static_cast<std::int32_t>(read_u32(bytes + 18));
    h.height = static_cast<std::int32_t>(read_u32(bytes + 22));
    h.bit_depth = read_u16(bytes + 28);
    h.compression = read_u32(bytes + 30);
    h.colours_used = read_u32(bytes + 46);
    return h;
}

std::uint64_t planar_size(const BmpHeader& header) {
    const auto width = static_cast<std::uint32_t>(header.width < 0 ? 0 : header.width);
    const auto height = static_cast<std::uint32_t>(header.height < 0 ? 0 : header.height);
    return kHeadSize + std::uint64_t{row_size_of(width)} * height + kPaletteSize;
}

PlanarBitmap logo_bitmap(std::span<const std::uint8_t> bmp, int first_preset_flag, int second_preset_flag,
                         std::uint64_t limit) {
    if (bmp.size() < BmpHeader::kSize) return refused(BitmapRefusal::truncated);
    const BmpHeader header = BmpHeader::read(bmp.data());
    if (PlanarBitmap judged = judge(header); !judged.ok()) return judged;
    if (bmp.size() < BmpHeader::kSize + kColourTableSize) return refused(BitmapRefusal::truncated);
    const std::uint64_t size = planar_size(header);
    if (size > limit) return refused(BitmapRefusal::too_large, static_cast<std::int64_t>(size));
    const std::uint8_t* colour_table = bmp.data() + BmpHeader::kSize;

    const auto width = static_cast<std::uint32_t>(header.width);
    const auto height = static_cast<std::uint32_t>(header.height);
    const std::uint32_t row_size = row_size_of(width);
    const std::uint32_t plane_size = row_size / 4u;
    PlanarBitmap result;
    result.bytes.assign(static_cast<std::size_t>(size), 0);
    std::uint8_t* out = result.bytes.data();
    std::memcpy(out, "VRBM", 4);
    write_u16(out + 4, static_cast<std::uint16_t>(width));
    write_u16(out + 6, static_cast<std::uint16_t>(height));

    Palette palette(first_preset_flag, second_preset_flag);
    std::vector<std::uint8_t> planes(row_size);
    // The BMP stores the bottom row first; the planar bitmap runs from the top.
    std::uint64_t row_at = header.pixel_offset;
    for (std::uint32_t n = 0; n < height; ++n, row_at += row_size) {
        // A row of no bytes (a picture 0 pixels wide) reads nothing, wherever it would start.
        if (row_size != 0 && row_at + row_size > bmp.size()) return refused(BitmapRefusal::truncated, 0, true);
        const std::uint8_t* row = bmp.data() + row_at;
        std::uint8_t collected[4] = {0, 0, 0, 0};
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t packed = row[x / 2];
            const unsigned value = (x & 1u) ? (packed & 0x0Fu) : (packed >> 4);
            const unsigned slot = palette.slot_of(colour_table + 4 * value);
            for (unsigned k = 0; k < 4; ++k) collected[k] = static_cast<std::uint8_t>((collected[k] << 1) | ((slot >> k) & 1u));
            const bool group_full = (x & 7u) == 7u;
            const bool row_done = x + 1 == width;
            if (group_full || row_done) {
                const unsigned filler = group_full ? 0u : 7u - (x & 7u);
                for (unsigned k = 0; k < 4; ++k) planes[k * plane_size + x / 8] = static_cast<std::uint8_t>(collected[k] << filler);
                std::memset(collected, 0, sizeof collected);
            }
        }
        if (row_size != 0) std::memcpy(out + kHeadSize + std::size_t{row_size} * (height - 1 - n), planes.data(), row_size);
    }
    const auto block = palette.block();
    std::memcpy(out + kHeadSize + std::size_t{row_size} * height, block.data(), block.size());
    return result;
}

std::string refusal_text(const PlanarBitmap& result, const std::string& file) {
    const char* name = file.c_str();
    const long long value = static_cast<long long>(result.value);
    char text[600];
    const auto not_a_bitmap = [&](const std::string& why) {
        std::snprintf(text, sizeof text, "CAUTION: %s file is not a 16-colour bitmap (%s)", name, why.c_str());
    };
    switch (result.refusal) {
        case BitmapRefusal::none: return "";
        case BitmapRefusal::truncated: std::snprintf(text, sizeof text, "CAUTION: %s file is truncated", name); break;
        case BitmapRefusal::no_mark: not_a_bitmap("no BM mark"); break;
        case BitmapRefusal::info_size: not_a_bitmap("header size " + std::to_string(value)); break;
        case BitmapRefusal::bit_depth: not_a_bitmap("bit depth " + std::to_string(value)); break;
        case BitmapRefusal::compression: not_a_bitmap("compression " + std::to_string(value)); break;
        case BitmapRefusal::colour_entries: not_a_bitmap(std::to_string(value) + " colour entries"); break;
        case BitmapRefusal::top_down: not_a_bitmap("rows stored top down"); break;
        case BitmapRefusal::negative_width: not_a_bitmap("width " + std::to_string(value)); break;
        case BitmapRefusal::too_wide:
            std::snprintf(text, sizeof text, "CAUTION: %s file is too wide (width %lld, at most %d)", name, value,
                          kMaxBitmapWidth);
            break;
        case BitmapRefusal::too_tall:
            std::snprintf(text, sizeof text, "CAUTION: %s file is too tall (height %lld, at most 65535)", name, value);
            break;
        case BitmapRefusal::too_large:
            std::snprintf(text, sizeof text, "CAUTION: %s file makes a logo of %llXh bytes, more than a module may hold",
                          name, value);
            break;
    }
    return text;
}

}  // namespace pakex::convert
