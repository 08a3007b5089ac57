#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/console.h"
#include "driver/conversions.h"
#include "run_helpers.h"

using namespace pakex::testing;
using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<std::uint8_t, 4>;  // blue, green, red, reserved

namespace {

void put16(Bytes& b, std::size_t at, std::uint32_t v) { pakex::write_u16(b.data() + at, static_cast<std::uint16_t>(v)); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { pakex::write_u32(b.data() + at, v); }

const Colour kBlack{0x00, 0x00, 0x00, 0x00};
const Colour kRed{0x00, 0x00, 0xFF, 0x00};
const Colour kGreen{0x00, 0xFF, 0x00, 0x00};
const Colour kBlue{0xFF, 0x00, 0x00, 0x00};

// A 4-bit BMP with a 40-byte information header; rows are given top first, as seen.
struct Bmp {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::vector<unsigned>> rows_top_first;
    std::array<Colour, 16> colours{};
    std::uint32_t header_size = 40;
    std::uint32_t bit_depth = 4;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 16;

    Bytes bytes() const {
        const std::size_t row_size = ((static_cast<std::uint32_t>(width) + 7u) & ~7u) / 2u;
        Bytes b(118, 0);
        b[0] = 'B';
        b[1] = 'M';
        put32(b, 10, 118);
        put32(b, 14, header_size);
        put32(b, 18, static_cast<std::uint32_t>(width));
        put32(b, 22, static_cast<std::uint32_t>(height));
        put16(b, 26, 1);
        put16(b, 28, bit_depth);
        put32(b, 30, compression);
        put32(b, 46, colours_used);
        for (std::size_t i = 0; i < 16; ++i)
            for (std::size_t c = 0; c < 4; ++c) b[54 + 4 * i + c] = colours[i][c];
        for (auto row = rows_top_first.rbegin(); row != rows_top_first.rend(); ++row) {
            Bytes packed(row_size, 0);
            for (std::size_t x = 0; x < row->size(); ++x)
                packed[x / 2] |= static_cast<std::uint8_t>((x % 2 == 0) ? (*row)[x] << 4 : (*row)[x]);
            b.insert(b.end(), packed.begin(), packed.end());
        }
        put32(b, 2, static_cast<std::uint32_t>(b.size()));
        return b;
    }
};

struct Conversion {
    bool ok = false;
    Bytes output;
    std::string messages;
};

Conversion convert(const Bytes& bmp, int first_flag, int second_flag) {
    write_file("in.bmp", bmp);
    ConsoleCapture console;
    Conversion result;
    result.ok = pakex::convert_logo_bitmap(console.console, "in.bmp", "VorelBmp.bmp", first_flag, second_flag);
    result.messages = console.err();
    if (exists("VorelBmp.bmp")) result.output = read_file("VorelBmp.bmp");
    return result;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes vrbm(unsigned w, unsigned h) {
    Bytes head{'V', 'R', 'B', 'M', 0, 0, 0, 0};
    put16(head, 4, w);
    put16(head, 6, h);
    return head;
}

// "RGB " and 16 slots of blue, green, red; slots not named are free (0x3F each).
Bytes palette(std::initializer_list<std::pair<int, std::array<std::uint8_t, 3>>> slots) {
    Bytes out(52, 0x3F);
    out[0] = 'R';
    out[1] = 'G';
    out[2] = 'B';
    out[3] = ' ';
    for (const auto& [slot, bgr] : slots)
        for (std::size_t c = 0; c < 3; ++c) out[4 + 3 * static_cast<std::size_t>(slot) + c] = bgr[c];
    return out;
}

Bmp ten_by_two() {
    Bmp bmp;
    bmp.width = 10;
    bmp.height = 2;
    bmp.colours[0] = kBlack;
    bmp.colours[1] = kRed;
    bmp.colours[2] = kGreen;
    bmp.colours[3] = kBlue;
    bmp.rows_top_first = {{1, 1, 2, 2, 3, 3, 0, 0, 1, 2}, std::vector<unsigned>(10, 3)};
    return bmp;
}

}  // namespace

TEST(LogoBitmap, ExactOutputs) {
    Bmp sixteen;
    sixteen.width = 16;
    sixteen.height = 1;
    sixteen.rows_top_first = {{}};
    for (unsigned x = 0; x < 16; ++x) {
        sixteen.rows_top_first[0].push_back(x);
        sixteen.colours[x] = {static_cast<std::uint8_t>(4 * x + 4), 0x10, static_cast<std::uint8_t>(0xF0 - 4 * x), 0};
    }
    Bytes sixteen_palette = {'R', 'G', 'B', ' '};
    for (unsigned x = 0; x < 16; ++x) sixteen_palette.insert(sixteen_palette.end(), {static_cast<std::uint8_t>(x + 1), 0x04, static_cast<std::uint8_t>(0x3C - x)});

    Bmp empty = ten_by_two();
    empty.height = 0;
    empty.rows_top_first.clear();

    // Four entries share one colour: they share its slot; black meets its preset slot.
    Bmp shared;
    shared.width = 3;
    shared.height = 1;
    shared.colours[4] = kGreen;
    shared.colours[5] = kGreen;
    shared.colours[6] = kBlack;
    shared.rows_top_first = {{5, 4, 6}};

    struct Case {
        const char* what;
        Bytes bmp;
        int first_flag, second_flag;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"10 x 2, both presets (the EPA form)", ten_by_two().bytes(), 0, 0,
         cat({vrbm(10, 2), {0xCC, 0x80, 0x30, 0x40, 0x00, 0x00, 0x0C, 0x00},
              {0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC0},
              palette({{0, {0, 0, 0}}, {1, {0, 0, 0x3F}}, {2, {0, 0x3F, 0}}, {7, {0x20, 0x20, 0x20}},
                       {9, {0x3F, 0, 0}}, {15, {0x3F, 0x3F, 0x3F}}})})},
        // Without grey and blue preset, blue (read first, in the bottom row) takes slot 1.
        {"10 x 2, first flag 1", ten_by_two().bytes(), 1, 0,
         cat({vrbm(10, 2), {0x3C, 0x40, 0xF0, 0xC0, 0x00, 0x00, 0x00, 0x00},
              {0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
              palette({{0, {0, 0, 0}}, {1, {0x3F, 0, 0}}, {2, {0, 0, 0x3F}}, {3, {0, 0x3F, 0}}})})},
        // No presets: black (read last) takes slot 3.
        {"10 x 2, no presets", ten_by_two().bytes(), 1, 1,
         cat({vrbm(10, 2), {0xC3, 0x80, 0x33, 0x40, 0x00, 0x00, 0x00, 0x00},
              {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
              palette({{0, {0x3F, 0, 0}}, {1, {0, 0, 0x3F}}, {2, {0, 0x3F, 0}}, {3, {0, 0, 0}}})})},
        {"a width of 16 has no filler bits", sixteen.bytes(), 1, 1,
         cat({vrbm(16, 1), {0x55, 0x55, 0x33, 0x33, 0x0F, 0x0F, 0x00, 0xFF}, sixteen_palette})},
        {"a height of 0 is the head and the palette", empty.bytes(), 0, 0,
         cat({vrbm(10, 0), palette({{0, {0, 0, 0}}, {7, {0x20, 0x20, 0x20}}, {9, {0x3F, 0, 0}}, {15, {0x3F, 0x3F, 0x3F}}})})},
        {"equal entries share a slot, a preset colour uses its slot", shared.bytes(), 1, 0,
         cat({vrbm(3, 1), {0xC0, 0x00, 0x00, 0x00}, palette({{0, {0, 0, 0}}, {1, {0, 0x3F, 0}}, {15, {0x3F, 0x3F, 0x3F}}})})},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion result = convert(c.bmp, c.first_flag, c.second_flag);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.messages, "");
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST(LogoBitmap, SurplusColoursAreDrawnWithSlot0) {
    TempDir dir;
    Bmp bmp;
    bmp.width = 16;
    bmp.height = 1;
    bmp.rows_top_first = {{}};
    for (unsigned x = 0; x < 16; ++x) {
        bmp.rows_top_first[0].push_back(x);
        bmp.colours[x] = {static_cast<std::uint8_t>(x + 1), 1, 1, 0};
    }
    // Four slots are preset, so colours 12 to 15 find none free.
    const Conversion result = convert(bmp.bytes(), 0, 0);
    ASSERT_TRUE(result.ok);
    const unsigned slots[16] = {1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13, 14, 0, 0, 0, 0};
    ASSERT_EQ(result.output.size(), 8u + 8u + 52u);
    for (unsigned x = 0; x < 16; ++x) {
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned bit = (result.output[8 + 2 * k + x / 8] >> (7 - x % 8)) & 1u;
            EXPECT_EQ(bit, (slots[x] >> k) & 1u) << "pixel " << x << " plane " << k;
        }
    }
    // Slot 0 keeps its black preset; slot 1 holds colour 0.
    EXPECT_EQ(Bytes(result.output.begin() + 16, result.output.begin() + 26), (Bytes{'R', 'G', 'B', ' ', 0, 0, 0, 0, 0, 0}));
}

TEST(LogoBitmap, AnAllFFColourEntryGetsASlotOfItsOwn) {
    TempDir dir;
    Bmp bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.colours[0] = {0xFF, 0xFF, 0xFF, 0xFF};
    bmp.colours[1] = kRed;
    bmp.rows_top_first = {{0, 1}};
    const Conversion result = convert(bmp.bytes(), 1, 1);
    ASSERT_TRUE(result.ok);
    // The 0xFF entry takes slot 0 and keeps it: red goes to slot 1, not onto the same slot.
    EXPECT_EQ(result.output, cat({vrbm(2, 1), {0x40, 0x00, 0x00, 0x00},
                                  palette({{0, {0x3F, 0x3F, 0x3F}}, {1, {0, 0, 0x3F}}})}));
}

TEST(LogoBitmap, WidestRowThatFitsTheBuffers) {
    TempDir dir;
    Bmp bmp;
    bmp.width = 5152;
    bmp.height = 2;
    bmp.colours[1] = kRed;
    std::vector<unsigned> top(5152, 0), bottom(5152, 0);
    top[5151] = 1;
    bottom[0] = 1;
    bmp.rows_top_first = {top, bottom};
    const Conversion result = convert(bmp.bytes(), 1, 0);
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.output.size(), 60u + 2u * 2576u);
    // Red is slot 1: the last bit of plane 0 of the top row, the first of the bottom row.
    for (std::size_t i = 0; i < 2 * 2576; ++i) {
        std::uint8_t expected = 0;
        if (i == 643) expected = 0x01;
        if (i == 2576) expected = 0x80;
        ASSERT_EQ(result.output[8 + i], expected) << i;
    }
}

TEST(LogoBitmap, InputsOtherThanUncompressed16ColourBitmapsAreRejected) {
    struct Case {
        const char* what;
        Bytes bmp;
        const char* message;
    };
    auto with = [](auto change) {
        Bmp bmp = ten_by_two();
        change(bmp);
        return bmp.bytes();
    };
    Bytes truncated_rows = ten_by_two().bytes();
    truncated_rows.resize(truncated_rows.size() - 1);
    Bytes truncated_head = ten_by_two().bytes();
    truncated_head.resize(40);
    Bytes truncated_table = ten_by_two().bytes();
    truncated_table.resize(100);
    Bytes pixels_past_end = ten_by_two().bytes();
    put32(pixels_past_end, 10, 0x10000);
    Bytes not_bm = ten_by_two().bytes();
    not_bm[1] = 'A';
    const std::vector<Case> cases = {
        {"8 bits per pixel", with([](Bmp& b) { b.bit_depth = 8; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (bit depth 8)\n"},
        {"1 bit per pixel", with([](Bmp& b) { b.bit_depth = 1; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (bit depth 1)\n"},
        {"run-length compression", with([](Bmp& b) { b.compression = 2; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (compression 2)\n"},
        {"a 12-byte core header", with([](Bmp& b) { b.header_size = 12; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (header size 12)\n"},
        {"a 124-byte version 5 header", with([](Bmp& b) { b.header_size = 124; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (header size 124)\n"},
        {"rows stored top down", with([](Bmp& b) { b.height = -2; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (rows stored top down)\n"},
        {"a negative width", with([](Bmp& b) { b.width = -10; b.rows_top_first.clear(); }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (width -10)\n"},
        {"rows wider than the buffers", with([](Bmp& b) { b.width = 5153; b.rows_top_first.clear(); }),
         "CAUTION: in.bmp file is too wide (width 5153, at most 5152)\n"},
        {"a height beyond 16 bits", with([](Bmp& b) { b.height = 0x10000; b.rows_top_first.clear(); }),
         "CAUTION: in.bmp file is too tall (height 65536, at most 65535)\n"},
        // Fewer entries would put pixel bytes where the table of 16 is read.
        {"a table of 2 colours", with([](Bmp& b) { b.colours_used = 2; }),
         "CAUTION: in.bmp file is not a 16-colour bitmap (2 colour entries)\n"},
        {"no BM mark", not_bm, "CAUTION: in.bmp file is not a 16-colour bitmap (no BM mark)\n"},
        {"the last row cut short", truncated_rows, "CAUTION: in.bmp file is truncated\n"},
        {"the header cut short", truncated_head, "CAUTION: in.bmp file is truncated\n"},
        {"the colour table cut short", truncated_table, "CAUTION: in.bmp file is truncated\n"},
        {"pixel data beyond the end", pixels_past_end, "CAUTION: in.bmp file is truncated\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion result = convert(c.bmp, 0, 0);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.messages, c.message);
        EXPECT_FALSE(exists("VorelBmp.bmp"));
    }
}

TEST(LogoBitmap, FilesThatCannotBeOpenedOrCreated) {
    TempDir dir;
    {
        ConsoleCapture console;
        EXPECT_FALSE(pakex::convert_logo_bitmap(console.console, "missing.bmp", "VorelBmp.bmp", 0, 0));
        EXPECT_EQ(console.err(), "Can't open missing.bmp file\n");
        EXPECT_FALSE(exists("VorelBmp.bmp"));
    }
    {
        write_file("in.bmp", ten_by_two().bytes());
        ConsoleCapture console;
        EXPECT_FALSE(pakex::convert_logo_bitmap(console.console, "in.bmp", "no-such-dir/VorelBmp.bmp", 0, 0));
        EXPECT_EQ(console.err(), "Can't create no-such-dir/VorelBmp.bmp file\n");
    }
}
