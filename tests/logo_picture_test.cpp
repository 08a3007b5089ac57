// Pictures for the logo: PNG of every colour type in, the 16-colour BMP whose colours all survive
// the bitmap converter, and the converter's planar form back to pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pakex/bytes.h"
#include "pakex/console.h"
#include "driver/conversions.h"
#include "pakex/logo_image.h"
#include "picture_helpers.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends the value most significant byte first, the order PNG uses for its lengths, sizes and
// checksums.
void put_be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone while the CRC
// covers type and data, which is why those two are joined in `body` first. `type` must have at
// least four characters.
void chunk(Bytes& png, const char* type, const Bytes& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG made chunk by chunk, so that every colour type and bit depth can be had: `rows` are the
// filtered-free scanlines' bytes without their filter byte.
Bytes make_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
               const std::vector<Bytes>& rows, const Bytes& plte = {}, const Bytes& trns = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // After depth and colour type come compression, filter method and interlacing, all 0: deflate,
    // the standard filters, no interlacing.
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (!plte.empty()) chunk(png, "PLTE", plte);
    if (!trns.empty()) chunk(png, "tRNS", trns);
    Bytes raw;
    for (const Bytes& row : rows) {
        // Each scanline starts with its filter type; 0 means the bytes stand unfiltered, so the
        // rows go in exactly as the caller gave them.
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst-case size for the buffer; compress2 then replaces packed_size
    // with the length really written, and the resize drops the unused tail so that it does not end
    // up inside IDAT.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

logo::Picture read(const Bytes& png) { return logo::read_png(png.data(), png.size(), logo::kMaxWidth, logo::kMaxHeight); }

// The BMP through the module's bitmap converter and back to pixels.
logo::RgbImage through_converter(const Bytes& bmp, logo::Form form) {
    TempDir dir;
    write_file("in.bmp", bmp);
    // Captures what the converter says, so that a failed conversion can show its error text in the
    // test's message.
    ConsoleCapture console;
    const bool epa = form == logo::Form::epa;
    EXPECT_TRUE(convert_logo_bitmap(console.console, "in.bmp", "out.vrbm", epa ? 0 : 1, 0)) << console.err();
    const Bytes planar = read_file("out.vrbm");
    const logo::Picture back = logo::planar_to_rgb(planar.data(), planar.size());
    EXPECT_TRUE(back.ok()) << back.error;
    return back.image;
}

}  // namespace

TEST(PngRead, EveryColourTypeAndDepthWithAlphaOverBlack) {
    struct Case {
        const char* name;
        Bytes png;
        std::vector<std::uint8_t> expected;  // RGB of the pixels, left to right
    };
    // Alpha scales a colour towards black: palette entry 1 is (200, 100, 50) with alpha 0x80, and
    // 200 * 128 / 255 is about 100. Entry 2 has no tRNS byte and so stays opaque. Samples are
    // packed from the high bits down: 0x01 0x20 holds the indexes 0, 1, 2 and a padding nibble,
    // and 0xA0 gives the grey bits 1, 0, 1.
    const std::vector<Case> cases = {
        {"palette 4-bit with tRNS",
         make_png(3, 1, 4, 3, {{0x01, 0x20}}, {0, 0, 0, 200, 100, 50, 10, 20, 255}, {0xFF, 0x80}),
         {0, 0, 0, 100, 50, 25, 10, 20, 255}},
        {"grey 1-bit", make_png(3, 1, 1, 0, {{0xA0}}), {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"grey 8-bit", make_png(2, 1, 8, 0, {{0x80, 0x10}}), {128, 128, 128, 16, 16, 16}},
        {"grey 16-bit", make_png(1, 1, 16, 0, {{0x80, 0x00}}), {128, 128, 128}},
        {"grey and alpha", make_png(1, 1, 8, 4, {{200, 128}}), {100, 100, 100}},
        {"RGB 8-bit", make_png(1, 1, 8, 2, {{1, 2, 250}}), {1, 2, 250}},
        {"RGB 16-bit", make_png(1, 1, 16, 2, {{0x12, 0x34, 0xFF, 0xFF, 0, 0}}), {0x12, 0xFF, 0}},
        {"RGBA 8-bit", make_png(2, 1, 8, 6, {{255, 0, 100, 0, 40, 80, 120, 255}}), {0, 0, 0, 40, 80, 120}},
        {"RGBA 16-bit", make_png(1, 1, 16, 6, {{0xFF, 0xFF, 0x80, 0x00, 0, 0, 0x80, 0x00}}), {128, 64, 0}},
    };
    for (const Case& c : cases) {
        const logo::Picture p = read(c.png);
        ASSERT_TRUE(p.ok()) << c.name << ": " << p.error;
        ASSERT_EQ(p.image.rgb.size(), c.expected.size()) << c.name;
        // One step of tolerance leaves the reader free in how it rounds alpha and 16-bit samples.
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(p.image.rgb[i], c.expected[i], 1) << c.name << " byte " << i;
    }
}

TEST(PngRead, RefusesWhatIsNoPictureAndPicturesBeyondTheLimits) {
    // Both pictures are one pixel past a limit. At 1 bit per pixel, 5153 pixels need 645 bytes.
    // The high one carries a single row of its 65536, yet the height must be the error reported,
    // not the missing rows.
    const Bytes wide = make_png(5153, 1, 1, 0, {Bytes(645, 0)});
    const Bytes high = make_png(1, 65536, 1, 0, {{0}});
    const Bytes garbage = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    EXPECT_EQ(read(wide).error, "the picture is 5153 pixels wide, at most 5152 can be taken");
    EXPECT_EQ(read(high).error, "the picture is 65536 pixels high, at most 65535 can be taken");
    EXPECT_EQ(read(garbage).error.rfind("not a PNG picture", 0), 0u) << read(garbage).error;
    Bytes cut = make_png(4, 4, 8, 2, std::vector<Bytes>(4, Bytes(12, 7)));
    // The closing IEND chunk takes 12 bytes, so removing 30 also takes 18 from the end of IDAT,
    // its CRC included.
    cut.resize(cut.size() - 30);
    EXPECT_FALSE(read(cut).ok());
}

// Writing and reading are both lossless here, so the pixels are compared without a tolerance.
TEST(PngWrite, ReadsBackExactly) {
    const logo::RgbImage picture = test_picture(37, 11);
    std::string why;
    const Bytes png = logo::write_png(picture, &why);
    ASSERT_FALSE(png.empty()) << why;
    const logo::Picture back = read(png);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.image.rgb, picture.rgb);
}

TEST(LogoBitmap, HasTheLayoutTheConverterTakes) {
    const logo::Bitmap b = logo::to_logo_bmp(test_picture(10, 3), logo::Form::logo, false);
    ASSERT_TRUE(b.ok()) << b.error;
    const std::uint8_t* h = b.bmp.data();
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(read_u32(h + 2), b.bmp.size());
    EXPECT_EQ(read_u32(h + 10), 118u);  // 14 + 40 + 16 colour entries
    EXPECT_EQ(read_u32(h + 14), 40u);
    EXPECT_EQ(read_u32(h + 18), 10u);
    EXPECT_EQ(read_u32(h + 22), 3u);  // positive: bottom up
    EXPECT_EQ(read_u16(h + 28), 4u);
    EXPECT_EQ(read_u32(h + 30), 0u);
    // The palette is declared with 16 entries even if fewer colours are in use; the pixel offset
    // of 118 depends on that.
    EXPECT_EQ(read_u32(h + 46), 16u);
    EXPECT_EQ(b.bmp.size(), 118u + 8u * 3u);  // rows of 8 bytes: 10 pixels rounded up to 16
    EXPECT_LE(b.colours, 16u);
}

TEST(LogoBitmap, RefusesPicturesBeyondTheConverterNamingTheLimit) {
    EXPECT_EQ(logo::to_logo_bmp({5153, 1, Bytes(5153 * 3, 0)}, logo::Form::logo, false).error,
              "the picture is 5153 pixels wide, the logo takes at most 5152");
    EXPECT_EQ(logo::to_logo_bmp({1, 65536, Bytes(65536 * 3, 0)}, logo::Form::epa, false).error,
              "the picture is 65536 pixels high, the logo takes at most 65535");
    // A width of exactly 5152 is still accepted, so the limit is inclusive.
    EXPECT_TRUE(logo::to_logo_bmp({5152, 1, Bytes(5152 * 3, 9)}, logo::Form::logo, false).ok());
}

// The BMP's pixels come back from the converter's planar form within its 6-bit precision: every
// colour found a slot of its own, none was drawn with slot 0 for lack of one.
TEST(LogoBitmap, EveryColourSurvivesTheConverterInBothForms) {
    for (const logo::Form form : {logo::Form::logo, logo::Form::epa}) {
        for (const bool dither : {false, true}) {
            const logo::RgbImage picture = test_picture(203, 61);
            const logo::Bitmap b = logo::to_logo_bmp(picture, form, dither);
            ASSERT_TRUE(b.ok()) << b.error;
            // Guards the comparison below: a picture reduced to a handful of colours could pass it
            // while leaving half the palette untried.
            EXPECT_GT(b.colours, 8u);
            // Cutting 8 bits to 6 loses at most 3, as when 203 becomes 200. A larger difference
            // means that a pixel came back in another colour.
            EXPECT_LE(largest_difference(bmp_pixels(b.bmp), through_converter(b.bmp, form)), 3)
                << (form == logo::Form::epa ? "epa" : "logo") << (dither ? " dithered" : "");
        }
    }
}

// A picture of many more colours than 16 stays close to what it was: much closer than the picture
// drawn in its one mean colour, and within an eighth of the range per channel.
TEST(LogoBitmap, ManyColoursStayClose) {
    const logo::RgbImage picture = test_picture(320, 200);
    logo::RgbImage flat = picture;
    std::array<double, 3> mean{};
    // The channels are interleaved, so i % 3 picks red, green or blue.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) mean[i % 3] += picture.rgb[i];
    // The divisor is the pixel count and must follow the picture's size if that changes.
    for (std::size_t i = 0; i < flat.rgb.size(); ++i)
        flat.rgb[i] = static_cast<std::uint8_t>(std::lround(mean[i % 3] / (320.0 * 200.0)));
    const std::array<double, 3> baseline = mean_error(picture, flat);
    std::printf("mean error per channel (R G B), one mean colour: %.2f %.2f %.2f\n", baseline[0], baseline[1],
                baseline[2]);
    for (const logo::Form form : {logo::Form::logo, logo::Form::epa}) {
        for (const bool dither : {false, true}) {
            const logo::Bitmap b = logo::to_logo_bmp(picture, form, dither);
            ASSERT_TRUE(b.ok()) << b.error;
            // Measured against the source picture, not the BMP, so the error holds both the
            // reduction to 16 colours and the converter's loss of precision.
            const std::array<double, 3> e = mean_error(picture, through_converter(b.bmp, form));
            std::printf("mean error per channel (R G B), %s form%s, %u colours: %.2f %.2f %.2f\n",
                        form == logo::Form::epa ? "EPA" : "logo", dither ? ", dithered" : "", b.colours, e[0], e[1],
                        e[2]);
            // Both bounds must hold in each channel. With a baseline of 50 the second is the
            // stricter, demanding less than 25; with a baseline of 80 the fixed 32 decides.
            for (int c = 0; c < 3; ++c) {
                EXPECT_LT(e[c], 32.0);
                EXPECT_LT(e[c], baseline[c] / 2);
            }
        }
    }
}

TEST(PlanarLogo, RefusesWhatIsNotThePlanarForm) {
    // A minimal valid module: the mark, then width 10 and height 2 as little-endian words.
    Bytes planar = {'V', 'R', 'B', 'M', 10, 0, 2, 0};
    // 8 bytes of header, 16 of rows and 52 of palette make the 76 bytes named in the error below.
    // The palette's "RGB " mark therefore falls at 8 + 16 = 24.
    planar.resize(8 + 16 + 52, 0);
    std::memcpy(planar.data() + 24, "RGB ", 4);
    // The unchanged module has to be accepted first; otherwise the refusals of its altered copies
    // would prove nothing.
    EXPECT_TRUE(logo::planar_to_rgb(planar.data(), planar.size()).ok());
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    Bytes no_rgb = planar;
    no_rgb[24] = 'X';
    // With width 0 there are no row bytes, so the palette follows the header at offset 8 and 8 +
    // 52 = 60 bytes are complete. Only the zero width is left to refuse.
    Bytes empty = {'V', 'R', 'B', 'M', 0, 0, 5, 0};
    empty.resize(60, 0);
    std::memcpy(empty.data() + 8, "RGB ", 4);
    // The block without a mark is 100 bytes, longer than the valid module, so its size cannot be
    // what is refused.
    const std::vector<Case> cases = {
        {"no mark", Bytes(100, 0), "the module holds no planar bitmap (no VRBM mark)"},
        {"short", Bytes(planar.begin(), planar.end() - 1), "the planar bitmap of 10 x 2 pixels needs 76 bytes, the module holds 75"},
        {"no palette", no_rgb, "the planar bitmap has no RGB palette behind its rows"},
        {"empty", empty, "the planar bitmap is empty (0 x 5 pixels)"},
    };
    for (const Case& c : cases) EXPECT_EQ(logo::planar_to_rgb(c.bytes.data(), c.bytes.size()).error, c.error) << c.name;
}
