#pragma once
// Pictures for the logo and the EPA pattern, from memory to memory: the module's "VRBM" planar
// form back to pixels, PNG in and out, and any picture made into the 16-colour BMP that the
// bitmap converter (convert_logo_bitmap) takes without losing a colour.
//
// The planar form: "VRBM", width W and height H (16-bit words), H rows top first of R bytes
// each (R = W rounded up to a multiple of 8, halved), every row four bit planes of R / 4 bytes
// (plane k holds bit k of each pixel's slot, the leftmost pixel in the top bit), then "RGB " and
// 16 slots of blue, green, red in 6 bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pakex::logo {

// What the bitmap converter's row buffers hold, and what a 16-bit height field can say.
constexpr std::uint32_t kMaxWidth = 5152;
constexpr std::uint32_t kMaxHeight = 65535;

// Pixels as 8-bit red, green, blue, the top row first.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// A picture, or why there is none (in words for a message).
struct Picture {
    RgbImage image;
    std::string error;  // empty when `image` holds the picture
    bool ok() const { return error.empty(); }
};

// A 6-bit palette value widened to 8 bits so that 0 stays 0 and 63 becomes 255.
constexpr std::uint8_t widen_6bit(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// The module content in the planar form, as pixels. Refuses content that is not that form or
// is shorter than its size says, and an empty picture (no PNG can hold one).
Picture planar_to_rgb(const std::uint8_t* data, std::size_t size);

// The planar form's head ("VRBM", width, height) and palette block ("RGB ", 16 slots of three).
constexpr std::uint32_t kPlanarHeadSize = 8;
constexpr std::uint32_t kPlanarPaletteSize = 52;
// The bytes of the planar form of a picture of `width` x `height` pixels: what a logo module
// holds before it is packed.
std::uint64_t planar_size(std::uint32_t width, std::uint32_t height);

// Any PNG (palette, grey, grey with alpha, RGB, RGBA; 1 to 16 bits), alpha laid over black.
// Pictures wider than `max_width` or taller than `max_height`, or whose planar form would take
// more than `max_planar_bytes` (0: any), are refused before anything is allocated for them,
// naming the limit; so is a PNG whose chunks run past its end.
Picture read_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_width, std::uint32_t max_height,
                 std::uint64_t max_planar_bytes = 0);

// 8-bit RGBA pixels, the top row first (a picture another decoder read, such as a browser's),
// alpha laid over black as read_png lays it; the same limits as read_png, and `size` (the bytes
// at `rgba`) must hold width * height pixels.
Picture read_rgba(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height,
                  std::uint32_t max_width, std::uint32_t max_height, std::uint64_t max_planar_bytes = 0);

// An 8-bit RGB PNG of the picture; empty, with the reason in `why`, on failure.
std::vector<std::uint8_t> write_png(const RgbImage& image, std::string* why);

enum class Form {
    logo,  // the bitmap converter fixes black and white in slots 0 and 15 (palette flag 0)
    epa,   // it fixes black, grey (0x80), blue and white in slots 0, 7, 9 and 15
};

struct Bitmap {
    std::vector<std::uint8_t> bmp;  // the BMP file
    unsigned colours = 0;           // distinct colours the pixels use
    std::string error;
    bool ok() const { return error.empty(); }
};

// The picture as an uncompressed, bottom-up, 4-bit BMP with a 40-byte information header and
// 16 colour entries. Its colours are chosen (libimagequant, in 6-bit steps) so that all of them
// find a slot in the converter: the form's fixed colours, and at most 14 (logo) or 12 (EPA)
// others. `dither` spreads the error of colours the palette lacks over neighbouring pixels.
Bitmap to_logo_bmp(const RgbImage& image, Form form, bool dither);

}  // namespace pakex::logo
