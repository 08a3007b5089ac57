// Any picture made into the 16-colour BMP that the bitmap converter takes without losing a
// colour: libimagequant chooses the palette around the colours the converter fixes.
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "pakex/bytes.h"
#include "pakex/logo_image.h"

namespace pakex::logo {

namespace {

constexpr unsigned kEntries = 16;
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + 4 * kEntries;  // 118
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch
// The converter keeps 6 bits of each channel; finer steps in the palette would be lost anyway.
constexpr int kDroppedBits = 2;
// A palette colour this close to a fixed colour is taken to be it (posterisation may move one).
constexpr int kSnapDistance = 4;

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// The colours the converter puts in its slots before it reads the picture.
std::vector<Colour> fixed_colours(Form form) {
    if (form == Form::logo) return {Colour{0, 0, 0}, Colour{0xFF, 0xFF, 0xFF}};
    return {Colour{0, 0, 0}, Colour{0x80, 0x80, 0x80}, Colour{0, 0, 0xFF}, Colour{0xFF, 0xFF, 0xFF}};
}

struct AttrFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct ImageFree {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct ResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

struct Quantised {
    std::vector<Colour> palette;        // at most 16
    std::vector<std::uint8_t> indices;  // one per pixel, top row first
    std::string error;
};

Quantised quantise(const RgbImage& image, const std::vector<Colour>& fixed, bool dither) {
    Quantised q;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) rgba[4 * i + c] = image.rgb[3 * i + c];
        rgba[4 * i + 3] = 0xFF;
    }
    std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr) return {{}, {}, "out of memory"};
    liq_set_max_colors(attr.get(), static_cast<int>(kEntries));
    liq_set_min_posterization(attr.get(), kDroppedBits);
    std::unique_ptr<liq_image, ImageFree> input(liq_image_create_rgba(
        attr.get(), rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0));
    if (!input) return {{}, {}, "the picture cannot be quantised (libimagequant refused its size)"};
    for (const Colour& c : fixed) liq_image_add_fixed_color(input.get(), liq_color{c[0], c[1], c[2], 0xFF});
    liq_result* raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK || !raw)
        return {{}, {}, "the picture cannot be quantised to 16 colours"};
    std::unique_ptr<liq_result, ResultFree> result(raw);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
    q.indices.resize(pixels);
    if (liq_write_remapped_image(result.get(), input.get(), q.indices.data(), q.indices.size()) != LIQ_OK)
        return {{}, {}, "the picture cannot be mapped to its 16 colours"};
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count && i < kEntries; ++i) {
        const liq_color& e = palette->entries[i];
        q.palette.push_back(Colour{e.r, e.g, e.b});
    }
    return q;
}

int distance(const Colour& a, const Colour& b) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a[c]} - int{b[c]}));
    return d;
}

// Each fixed colour exactly as the converter's slot holds it, so that the entry shares that slot.
void snap_to_fixed(std::vector<Colour>& palette, const std::vector<Colour>& fixed) {
    for (Colour& entry : palette) {
        for (const Colour& f : fixed) {
            if (distance(entry, f) <= kSnapDistance) entry = f;
        }
    }
}

std::vector<std::uint8_t> bmp_file(const RgbImage& image, const std::vector<Colour>& palette,
                                   const std::vector<std::uint8_t>& indices) {
    const std::uint32_t row_size = ((image.width + 7u) & ~7u) / 2u;  // whole 32-bit words
    const std::uint32_t pixel_bytes = row_size * image.height;
    std::vector<std::uint8_t> bmp(kPixelOffset + std::size_t{pixel_bytes}, 0);
    std::uint8_t* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    write_u32(h + 2, static_cast<std::uint32_t>(bmp.size()));
    write_u32(h + 10, kPixelOffset);
    write_u32(h + 14, kInfoHeaderSize);
    write_u32(h + 18, image.width);
    write_u32(h + 22, image.height);  // positive: the rows run bottom up
    write_u16(h + 26, 1);              // planes
    write_u16(h + 28, 4);              // bits per pixel
    write_u32(h + 30, 0);              // no compression
    write_u32(h + 34, pixel_bytes);
    write_u32(h + 38, kPixelsPerMetre);
    write_u32(h + 42, kPixelsPerMetre);
    write_u32(h + 46, kEntries);
    for (unsigned i = 0; i < kEntries; ++i) {
        // Unused entries repeat black, which no pixel refers to.
        const Colour c = i < palette.size() ? palette[i] : Colour{0, 0, 0};
        std::uint8_t* e = h + kFileHeaderSize + kInfoHeaderSize + 4 * i;
        e[0] = c[2];
        e[1] = c[1];
        e[2] = c[0];
        e[3] = 0;
    }
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = h + kPixelOffset + std::size_t{row_size} * (image.height - 1 - y);
        const std::uint8_t* from = indices.data() + std::size_t{y} * image.width;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t v = static_cast<std::uint8_t>(from[x] & 0x0Fu);
            row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | ((x & 1u) ? v : v << 4));
        }
    }
    return bmp;
}

}  // namespace

Bitmap to_logo_bmp(const RgbImage& image, Form form, bool dither) {
    Bitmap out;
    char text[160];
    if (image.width > kMaxWidth) {
        std::snprintf(text, sizeof text, "the picture is %u pixels wide, the logo takes at most %u", image.width, kMaxWidth);
        return {{}, 0, text};
    }
    if (image.height > kMaxHeight) {
        std::snprintf(text, sizeof text, "the picture is %u pixels high, the logo takes at most %u", image.height,
                      kMaxHeight);
        return {{}, 0, text};
    }
    if (image.width == 0 || image.height == 0) return {{}, 0, "the picture is empty"};

    const std::vector<Colour> fixed = fixed_colours(form);
    Quantised q = quantise(image, fixed, dither);
    if (!q.error.empty()) return {{}, 0, q.error};
    snap_to_fixed(q.palette, fixed);

    // Every colour beyond the fixed ones needs a free slot of its own in the converter.
    std::set<Colour> used;
    for (std::uint8_t i : q.indices) {
        if (i >= q.palette.size()) return {{}, 0, "the quantiser gave a colour index outside its palette"};
        used.insert(q.palette[i]);
    }
    std::size_t others = 0;
    for (const Colour& c : used) others += std::find(fixed.begin(), fixed.end(), c) == fixed.end();
    if (others > kEntries - fixed.size()) {
        std::snprintf(text, sizeof text, "the quantiser left %zu colours besides the %zu fixed ones, at most %zu fit",
                      others, fixed.size(), kEntries - fixed.size());
        return {{}, 0, text};
    }
    out.bmp = bmp_file(image, q.palette, q.indices);
    out.colours = static_cast<unsigned>(used.size());
    return out;
}

}  // namespace pakex::logo
