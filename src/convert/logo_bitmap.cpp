// 16-colour BMP to "VRBM" planar bitmap: the head with the picture's size, the rows top first
// with each row split into four bit planes, then the "RGB " palette with 6-bit values.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/converters.h"
#include "pakex/files.h"

namespace pakex {

namespace {

constexpr std::size_t kRowBufferSize = 2576;
constexpr std::size_t kInfoHeaderEnd = 54;  // file header (14) + information header (40)
constexpr std::size_t kColourTableSize = 64;
constexpr int kSlots = 16;

std::int32_t signed32(const std::uint8_t* p) { return static_cast<std::int32_t>(read_u32(p)); }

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
    std::array<std::uint8_t, 52> block() const {
        std::array<std::uint8_t, 52> out{'R', 'G', 'B', ' '};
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

}  // namespace

bool convert_logo_bitmap(platform::Console& console, const std::string& bmp_path, const std::string& output_path,
                         int first_preset_flag, int second_preset_flag) {
    platform::Stream bmp = platform::Stream::open(bmp_path, "rb");
    if (!bmp) {
        console.messagef("Can't open %s file", bmp_path.c_str());
        return false;
    }
    const char* name = bmp_path.c_str();
    std::uint8_t head[kInfoHeaderEnd];
    if (bmp.read(head, sizeof head) != sizeof head) {
        console.messagef("CAUTION: %s file is truncated", name);
        return false;
    }
    if (head[0] != 'B' || head[1] != 'M') {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (no BM mark)", name);
        return false;
    }
    const std::uint32_t header_size = read_u32(head + 14);
    const std::int32_t width_field = signed32(head + 18);
    const std::int32_t height_field = signed32(head + 22);
    const std::uint32_t bit_depth = read_u16(head + 28);
    const std::uint32_t compression = read_u32(head + 30);
    const std::uint32_t colours_used = read_u32(head + 46);  // 0 stands for all 16
    if (header_size != 40) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (header size %u)", name, header_size);
        return false;
    }
    if (bit_depth != 4) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (bit depth %u)", name, bit_depth);
        return false;
    }
    if (compression != 0) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (compression %u)", name, compression);
        return false;
    }
    if (colours_used != 0 && colours_used != 16) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (%u colour entries)", name, colours_used);
        return false;
    }
    if (height_field < 0) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (rows stored top down)", name);
        return false;
    }
    if (width_field < 0) {
        console.messagef("CAUTION: %s file is not a 16-colour bitmap (width %d)", name, width_field);
        return false;
    }
    if (width_field > static_cast<std::int32_t>(2 * kRowBufferSize)) {
        console.messagef("CAUTION: %s file is too wide (width %d, at most %zu)", name, width_field, 2 * kRowBufferSize);
        return false;
    }
    if (height_field > 0xFFFF) {
        console.messagef("CAUTION: %s file is too tall (height %d, at most 65535)", name, height_field);
        return false;
    }
    const auto width = static_cast<std::uint32_t>(width_field);
    const auto height = static_cast<std::uint32_t>(height_field);
    const std::uint32_t row_size = ((width + 7u) & ~7u) / 2u;
    const std::uint32_t plane_size = row_size / 4u;
    const std::uint32_t pixel_offset = read_u32(head + 10);

    std::uint8_t colour_table[kColourTableSize];
    if (bmp.read(colour_table, sizeof colour_table) != sizeof colour_table) {
        console.messagef("CAUTION: %s file is truncated", name);
        return false;
    }

    platform::Stream output = platform::Stream::open(output_path, "w+b");
    if (!output) {
        console.messagef("Can't create %s file", output_path.c_str());
        return false;
    }
    auto give_up = [&](const char* format, const char* file) {
        console.messagef(format, file);
        output.close();
        platform::remove_file(output_path);
        return false;
    };

    std::uint8_t vrbm[8] = {'V', 'R', 'B', 'M'};
    write_u16(vrbm + 4, static_cast<std::uint16_t>(width));
    write_u16(vrbm + 6, static_cast<std::uint16_t>(height));
    if (output.write(vrbm, sizeof vrbm) != sizeof vrbm) return give_up("Can't write %s file", output_path.c_str());

    Palette palette(first_preset_flag, second_preset_flag);
    std::vector<std::uint8_t> row(kRowBufferSize);
    std::vector<std::uint8_t> planes(kRowBufferSize);
    if (!bmp.seek(static_cast<long>(pixel_offset))) return give_up("CAUTION: %s file is truncated", name);

    // The BMP stores the bottom row first; the planar bitmap runs from the top.
    for (std::uint32_t n = 0; n < height; ++n) {
        if (bmp.read(row.data(), row_size) != row_size) return give_up("CAUTION: %s file is truncated", name);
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
        const long at = 8L + static_cast<long>(row_size) * static_cast<long>(height - 1 - n);
        if (!output.seek(at) || output.write(planes.data(), row_size) != row_size) {
            return give_up("Can't write %s file", output_path.c_str());
        }
    }
    if (bmp.error()) return give_up("Can't read %s file", name);
    bmp.close();

    const auto block = palette.block();
    const long palette_at = 8L + static_cast<long>(row_size) * static_cast<long>(height);
    if (!output.seek(palette_at) || output.write(block.data(), block.size()) != block.size() || !output.close()) {
        return give_up("Can't write %s file", output_path.c_str());
    }
    return true;
}

}  // namespace pakex
