// Closing the gap of a removed stretch: inside the window, and across the two windows of a
// 2 Mbit image as one range.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_builder.h"
#include "modules/compaction.h"
#include "pakex/image_state.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex::testing;
using pakex::ImageState;

namespace {

// An image whose area is filled with distinct bytes, probed.
struct ProbedImage {
    ImageState image;
    Bytes file_before;
};

void probe(ProbedImage& p, const ImageRecipe& recipe, std::uint32_t fill_from, std::uint32_t fill_to) {
    Bytes bytes = build_image(recipe);
    const Bytes fill = pattern_bytes(fill_to - fill_from, 0xC0A1u);
    std::copy(fill.begin(), fill.end(), bytes.begin() + fill_from);
    write_file("img.bin", bytes);
    ASSERT_EQ(pakex::probe_image(p.image, "img.bin").result, pakex::ProbeResult::ok);
    p.file_before = bytes;
}

// The 64 KB of `window`, by default the one the probe found the area in.
Bytes window_bytes(ImageState& image) {
    return Bytes(image.at(image.first_window), image.at(image.first_window) + pakex::kWindowSize);
}
Bytes window_bytes(ImageState& image, pakex::Window window) {
    return Bytes(image.at(window), image.at(window) + pakex::kWindowSize);
}

// A stretch starting `position` bytes into the first window.
pakex::WalkPlace in_first(const ImageState& image, std::uint32_t position) { return {image.first_window, position}; }

// The area [begin, end) of `bytes` with [begin + start, begin + start + length) cut out and
// erased bytes behind.
Bytes removed(const Bytes& bytes, std::size_t begin, std::size_t end, std::size_t start, std::size_t length) {
    Bytes area(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
    area.erase(area.begin() + static_cast<long>(start), area.begin() + static_cast<long>(start + length));
    area.resize(end - begin, 0xFF);
    return area;
}

Bytes slice(const Bytes& bytes, std::size_t begin, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(begin + count));
}

}  // namespace

TEST(Compaction, OneMbitMovesInsideTheWindowOnly) {
    TempDir dir;
    struct Case {
        std::uint32_t start, length;
    };
    // A member in the middle; the stretch that ends exactly at the area limit; the first byte.
    for (const Case c : {Case{0x2000, 0x800}, Case{0xA000, 0x1000}, Case{0, 0x10}}) {
        ProbedImage p;
        ImageRecipe recipe;
        recipe.system_bios_data = 0x8000;  // area_start 0
        probe(p, recipe, 0x10000, 0x1B000);
        ASSERT_EQ(p.image.area_limit, 0xB000u);
        const Bytes before = window_bytes(p.image);

        EXPECT_TRUE(pakex::compact_area(p.image, in_first(p.image, c.start), c.length));

        Bytes expected = removed(before, 0, 0xB000, c.start, c.length);
        expected.insert(expected.end(), before.begin() + 0xB000, before.end());  // the boot block stays
        EXPECT_EQ(window_bytes(p.image), expected) << std::hex << c.start;
        // The window is the image's second 64 KB; nothing else changes.
        Bytes file = p.file_before;
        std::copy(expected.begin(), expected.end(), file.begin() + 0x10000);
        EXPECT_EQ(p.image.file.bytes(), file);
    }
}

TEST(Compaction, OneMbitExampleMovesTheTailAndErasesTheLastBytes) {
    TempDir dir;
    ProbedImage p;
    ImageRecipe recipe;
    recipe.system_bios_data = 0x8000;
    probe(p, recipe, 0x10000, 0x1B000);
    const Bytes before = window_bytes(p.image);
    pakex::compact_area(p.image, in_first(p.image, 0x2000), 0x800);
    const std::uint8_t* w = p.image.at(p.image.first_window);
    EXPECT_TRUE(std::equal(w + 0x2000, w + 0xA800, before.begin() + 0x2800));
    EXPECT_TRUE(std::all_of(w + 0xA800, w + 0xB000, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(w, w + 0x2000, before.begin()));
}

// On a 2 Mbit image with the walk in the first window, every case has the same net effect over
// the 128 KB of the area: the stretch is gone, everything behind it moved down, the end erased.
TEST(Compaction, TwoMbitCarriesOverFromTheSecondWindow) {
    TempDir dir;
    struct Case {
        const char* what;
        std::uint32_t start, length;
    };
    const Case cases[] = {
        {"case A, worked example", 0x8000, 0x1000},
        {"case A, stretch ends at the window's end", 0xF000, 0x1000},
        {"case A, the whole first window", 0, 0x10000},
        {"case B, R above G", 0xFF00, 0x300},
        {"case B, R equal to G", 0x8000, 0x10000},
        {"case B, R below G", 0x100, 0x1FE80},
    };
    for (const Case& c : cases) {
        ProbedImage p;
        ImageRecipe recipe;
        recipe.layout = Layout::two_mbit;
        probe(p, recipe, 0, 0x20000);
        ASSERT_EQ(p.image.first_window.index, 1);
        const Bytes expected = removed(p.file_before, 0, 0x20000, c.start, c.length);

        EXPECT_TRUE(pakex::compact_area(p.image, in_first(p.image, c.start), c.length)) << c.what;

        const Bytes& file = p.image.file.bytes();
        EXPECT_EQ(slice(file, 0, 0x20000), expected) << c.what;
        // Nothing above the area was touched.
        EXPECT_EQ(slice(file, 0x20000, 0x20000), slice(p.file_before, 0x20000, 0x20000)) << c.what;
    }
}

TEST(Compaction, CaseBFillsTheGapFromTheSecondWindow) {
    TempDir dir;
    // P = 0xFF00, L = 0x300: X = 0x200, G = 0x100, R = 0xFE00.
    ProbedImage p;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    probe(p, recipe, 0, 0x20000);
    pakex::compact_area(p.image, in_first(p.image, 0xFF00), 0x300);
    const Bytes& file = p.image.file.bytes();
    EXPECT_EQ(slice(file, 0xFF00, 0x100), slice(p.file_before, 0x10200, 0x100));
    EXPECT_EQ(slice(file, 0, 0xFF00), slice(p.file_before, 0, 0xFF00));
    const Bytes second = slice(file, 0x10000, 0x10000);
    EXPECT_EQ(slice(second, 0, 0xFD00), slice(p.file_before, 0x10300, 0xFD00));
    EXPECT_EQ(slice(second, 0xFD00, 0x300), Bytes(0x300, 0xFF));

    // R at most G: the gap takes the R bytes and erased ones; the second window is all erased.
    p.image.file.close();  // an open image holds its lock: a second probe would wait for it
    ProbedImage q;
    probe(q, recipe, 0, 0x20000);
    pakex::compact_area(q.image, in_first(q.image, 0x100), 0x1FE80);  // X = 0xFF80, R = 0x80, G = 0xFF00
    Bytes gap(0xFF00, 0xFF);
    std::copy_n(q.file_before.begin() + 0x1FF80, 0x80, gap.begin());
    EXPECT_EQ(slice(q.image.file.bytes(), 0x100, 0xFF00), gap);
    EXPECT_EQ(slice(q.image.file.bytes(), 0x10000, 0x10000), Bytes(0x10000, 0xFF));
}

TEST(Compaction, EarlierChangesOfTheFirstWindowSurviveACarry) {
    TempDir dir;
    for (const std::uint32_t start : {0x8000u, 0xFF00u}) {  // case A, case B
        ProbedImage p;
        ImageRecipe recipe;
        recipe.layout = Layout::two_mbit;
        probe(p, recipe, 0, 0x20000);
        p.image.at(p.image.first_window)[0x10] = static_cast<std::uint8_t>(p.image.at(p.image.first_window)[0x10] ^ 0x5A);
        Bytes changed = p.file_before;
        changed[0x10] = static_cast<std::uint8_t>(changed[0x10] ^ 0x5A);

        pakex::compact_area(p.image, in_first(p.image, start), 0x300);
        EXPECT_EQ(slice(p.image.file.bytes(), 0, 0x20000), removed(changed, 0, 0x20000, start, 0x300))
            << std::hex << start;
    }
}

TEST(Compaction, SecondWindowOrSingleWindowAreaChangesOnlyTheWindow) {
    TempDir dir;
    // The walk in the second window of a 2 Mbit image.
    {
        ProbedImage p;
        ImageRecipe recipe;
        recipe.layout = Layout::two_mbit;
        probe(p, recipe, 0, 0x20000);
        EXPECT_TRUE(pakex::compact_area(p.image, {pakex::kSecondWindow, 0x4000}, 0x200));
        const Bytes expected = removed(p.file_before, 0x10000, 0x20000, 0x4000, 0x200);
        EXPECT_EQ(window_bytes(p.image, pakex::kSecondWindow), expected);
        Bytes file = p.file_before;
        std::copy(expected.begin(), expected.end(), file.begin() + 0x10000);
        EXPECT_EQ(p.image.file.bytes(), file);
    }
    // A 256 KB file without the decompression header has one 32 KB area at offset 0: nothing
    // may be pulled in from 0x10000, which lies outside it.
    {
        ProbedImage p;
        ImageRecipe recipe;
        recipe.layout = Layout::two_mbit;
        recipe.with_header = false;
        probe(p, recipe, 0, 0x20000);
        ASSERT_EQ(p.image.first_window.index, 0);
        const Bytes before = window_bytes(p.image);
        EXPECT_TRUE(pakex::compact_area(p.image, in_first(p.image, 0x1000), 0x200));
        Bytes expected = removed(before, 0, 0x8000, 0x1000, 0x200);
        expected.insert(expected.end(), before.begin() + 0x8000, before.end());
        EXPECT_EQ(window_bytes(p.image), expected);
        Bytes file = p.file_before;
        std::copy(expected.begin(), expected.end(), file.begin());
        EXPECT_EQ(p.image.file.bytes(), file);
    }
}

TEST(Compaction, StretchesOutsideTheAreaAreLeftAlone) {
    TempDir dir;
    struct Case {
        Layout layout;
        std::uint32_t start, length;
    };
    const Case cases[] = {
        {Layout::one_mbit, 0xB000, 0x10},    // starts at the limit
        {Layout::one_mbit, 0xAF00, 0x200},   // runs past the limit of a one-window area
        {Layout::one_mbit, 0x1000, 0},       // nothing to remove
        {Layout::two_mbit, 0xFF00, 0x10100}, // reaches 64 KB into the second window
    };
    for (const Case& c : cases) {
        ProbedImage p;
        ImageRecipe recipe;
        recipe.layout = c.layout;
        recipe.system_bios_data = 0x8000;
        probe(p, recipe, c.layout == Layout::two_mbit ? 0 : 0x10000, c.layout == Layout::two_mbit ? 0x20000 : 0x1B000);
        const Bytes before = window_bytes(p.image);
        EXPECT_FALSE(pakex::compaction_fits(p.image, in_first(p.image, c.start), c.length));
        EXPECT_FALSE(pakex::compact_area(p.image, in_first(p.image, c.start), c.length));
        EXPECT_EQ(window_bytes(p.image), before);
        EXPECT_EQ(p.image.file.bytes(), p.file_before);
    }
}
