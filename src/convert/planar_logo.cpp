// The module's planar form back to pixels: the inverse of the bitmap converter.
#include <cstdio>
#include <cstring>

#include "pakex/bytes.h"
#include "pakex/logo_image.h"

namespace pakex::logo {

namespace {

constexpr std::size_t kHeadSize = 8;
constexpr std::size_t kPaletteBlockSize = kPlanarPaletteSize;
constexpr unsigned kSlots = 16;

Picture refused(const std::string& why) { return {{}, why}; }

// The slot of pixel x of a row whose four planes start at `row`.
unsigned slot_of(const std::uint8_t* row, std::size_t plane_size, std::uint32_t x) {
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7u));
    unsigned slot = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (row[k * plane_size + x / 8] & bit) slot |= 1u << k;
    }
    return slot;
}

}  // namespace

Picture planar_to_rgb(const std::uint8_t* data, std::size_t size) {
    if (size < kHeadSize || std::memcmp(data, "VRBM", 4) != 0)
        return refused("the module holds no planar bitmap (no VRBM mark)");
    const std::uint32_t width = read_u16(data + 4);
    const std::uint32_t height = read_u16(data + 6);
    const std::size_t row_size = ((width + 7u) & ~7u) / 2u;
    const std::size_t plane_size = row_size / 4;
    const std::size_t rows_end = kHeadSize + row_size * height;
    char text[160];
    if (size < rows_end + kPaletteBlockSize) {
        std::snprintf(text, sizeof text, "the planar bitmap of %u x %u pixels needs %zu bytes, the module holds %zu",
                      width, height, rows_end + kPaletteBlockSize, size);
        return refused(text);
    }
    if (std::memcmp(data + rows_end, "RGB ", 4) != 0)
        return refused("the planar bitmap has no RGB palette behind its rows");
    if (width == 0 || height == 0) {
        std::snprintf(text, sizeof text, "the planar bitmap is empty (%u x %u pixels)", width, height);
        return refused(text);
    }

    // The palette block keeps blue, green, red per slot.
    std::uint8_t colours[kSlots][3];
    for (unsigned s = 0; s < kSlots; ++s) {
        const std::uint8_t* bgr = data + rows_end + 4 + 3 * s;
        colours[s][0] = widen_6bit(bgr[2] & 0x3Fu);
        colours[s][1] = widen_6bit(bgr[1] & 0x3Fu);
        colours[s][2] = widen_6bit(bgr[0] & 0x3Fu);
    }
    Picture picture;
    picture.image.width = width;
    picture.image.height = height;
    picture.image.rgb.resize(std::size_t{width} * height * 3);
    std::uint8_t* out = picture.image.rgb.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + kHeadSize + row_size * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::memcpy(out, colours[slot_of(row, plane_size, x)], 3);
            out += 3;
        }
    }
    return picture;
}

}  // namespace pakex::logo
