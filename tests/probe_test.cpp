// Recognising an image: the three layout classes, the boot-block record and the values that are
// checked before they are trusted.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

ProbeOutcome probe(const Bytes& bytes, ImageState& image) {
    write_file("img.bin", bytes);
    return probe_image(image, "img.bin");
}

}  // namespace

TEST(Probe, LayoutClasses) {
    TempDir dir;
    struct Case {
        const char* what;
        ImageRecipe recipe;
        std::uint32_t base, window_offset, area_start, area_limit;
        std::uint8_t window_index;
    };
    ImageRecipe one;  // system BIOS HS 0x24, compressed size 0x10123: footprint 0x1014B
    ImageRecipe small = one;
    small.system_bios_data = 0x8000;
    ImageRecipe exact1 = one;  // HS + size + 4 = 0x10001
    exact1.system_bios_data = 0x10001 - 0x24 - 4;
    ImageRecipe exact0 = one;  // HS + size + 4 = 0x10000
    exact0.system_bios_data = 0x10000 - 0x24 - 4;
    ImageRecipe limit = one;
    limit.area_limit = 0xA000;
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x8000;
    ImageRecipe none;
    none.layout = Layout::no_header;
    ImageRecipe big = one;  // any length but 256 KB is a 1 Mbit image
    big.file_length = 0x80000;
    ImageRecipe no_record = one;  // the header is then looked for at 0x1C000
    no_record.with_record = false;
    const Case cases[] = {
        {"1 Mbit", one, 0, 0x10000, 0x14B, 0xB000, 1},
        {"small system BIOS", small, 0, 0x10000, 0, 0xB000, 1},
        {"footprint 0x10001", exact1, 0, 0x10000, 1, 0xB000, 1},
        {"footprint 0x10000", exact0, 0, 0x10000, 0, 0xB000, 1},
        {"record's area limit", limit, 0, 0x10000, 0x14B, 0xA000, 1},
        {"2 Mbit", two, 0x20000, 0, 0, 0x10000, 1},
        {"no header", none, 0, 0, 0, 0x8000, 0},
        {"512 KB", big, 0, 0x10000, 0x14B, 0xB000, 1},
        {"no record", no_record, 0, 0x10000, 0x14B, 0xB000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageState image;
        const Bytes bytes = build_image(c.recipe);
        ASSERT_EQ(probe(bytes, image).result, ProbeResult::ok);
        EXPECT_EQ(image.image_base, c.base);
        EXPECT_EQ(image.first_window.offset, c.window_offset);
        EXPECT_EQ(image.area_start, c.area_start);
        EXPECT_EQ(image.area_limit, c.area_limit);
        EXPECT_EQ(image.first_window.index, c.window_index);
        const std::uint8_t* window = image.at(image.first_window);
        EXPECT_TRUE(std::equal(window, window + kWindowSize, bytes.begin() + c.window_offset));
    }
}

TEST(Probe, BootBlockRecordFields) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.old_bios = true;
    recipe.header_offset = 0xE123;
    recipe.logo_palette_byte = 0x03;
    {
        ImageState image;
        ASSERT_EQ(probe(build_image(recipe), image).result, ProbeResult::ok);
        EXPECT_TRUE(image.old_bios);
        ASSERT_TRUE(image.checksum_page.has_value());
        EXPECT_EQ(*image.checksum_page, 0x1E000u);
        EXPECT_EQ(image.logo_palette_flag, 1);
    }
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x4000;
    recipe.logo_palette_byte = 0x02;
    {
        ImageState image;
        ASSERT_EQ(probe(build_image(recipe), image).result, ProbeResult::ok);
        EXPECT_EQ(*image.checksum_page, 0x3E000u);
        EXPECT_EQ(image.logo_palette_flag, 0);
    }
    // Only 0xFF in byte 26 marks an old BIOS.
    Bytes bytes = build_image(ImageRecipe{});
    bytes[0x1F000 + 26] = 0xFE;
    ImageState image;
    ASSERT_EQ(probe(bytes, image).result, ProbeResult::ok);
    EXPECT_FALSE(image.old_bios);
}

TEST(Probe, TheLowerOfTwoRecordsIsUsed) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.area_limit = 0xA000;
    Bytes bytes = build_image(recipe);
    // A second record higher up, naming another area limit.
    std::copy(bytes.begin() + 0x1F000, bytes.begin() + 0x1F020, bytes.begin() + 0x1F800);
    write_u16(bytes.data() + 0x1F800 + 12, 0x9000);
    ImageState image;
    ASSERT_EQ(probe(bytes, image).result, ProbeResult::ok);
    EXPECT_EQ(image.area_limit, 0xA000u);
}

TEST(Probe, HeaderTextMustEndWithAZeroByte) {
    TempDir dir;
    Bytes bytes = build_image(ImageRecipe{});
    bytes[0x1E000 + 28] = ' ';
    ImageState image;
    ASSERT_EQ(probe(bytes, image).result, ProbeResult::ok);
    EXPECT_EQ(image.first_window, (Window{0, 0}));
    EXPECT_EQ(image.area_limit, 0x8000u);
}

TEST(Probe, DamagedOrShortImagesAreRefused) {
    TempDir dir;
    ImageRecipe huge_bios;  // the system BIOS runs past the record's area limit
    huge_bios.system_bios_data = 0x10000 + 0xB000;
    ImageRecipe bad_limit;
    bad_limit.system_bios_data = 0x8000;
    bad_limit.area_limit = 0x20;  // below area_start + 64
    ImageRecipe short_file;
    short_file.layout = Layout::no_header;
    short_file.with_record = false;
    short_file.file_length = 0x4000;
    struct Case {
        const char* what;
        Bytes bytes;
        ProbeResult result;
    };
    // The record puts the decompression code, and with it the checksum bytes at 0x18FFE,
    // inside the compressed area: a module added there would have two of its bytes
    // overwritten by the checksum at the end of the run.
    ImageRecipe checksum_in_area;
    checksum_in_area.header_offset = 0x8000;
    Bytes header_outside = build_image(ImageRecipe{});
    write_u16(header_outside.data() + 0x1F000 + 8, 0xFFF0);  // header and checksum page past the end
    const Case cases[] = {
        {"area start past the limit", build_image(huge_bios), ProbeResult::damaged},
        {"area limit below start + 64", build_image(bad_limit), ProbeResult::damaged},
        {"header outside the file", header_outside, ProbeResult::damaged},
        {"checksum bytes inside the area", build_image(checksum_in_area), ProbeResult::damaged},
        {"16 KB file", build_image(short_file), ProbeResult::too_short},
        {"empty file", Bytes{}, ProbeResult::too_short},
    };
    for (const Case& c : cases) {
        ImageState image;
        const ProbeOutcome outcome = probe(c.bytes, image);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_FALSE(outcome.detail.empty()) << c.what;
    }
}

TEST(Probe, FilesThatCannotBeOpened) {
    TempDir dir;
    ImageState image;
    EXPECT_EQ(probe_image(image, "absent.bin").result, ProbeResult::not_found);
    ASSERT_TRUE(std::filesystem::create_directory("folder.bin"));
    EXPECT_EQ(probe_image(image, "folder.bin").result, ProbeResult::cannot_open);
}

// A layout without a header needs only 32 KB of file, but its window is 64 KB: past the end of
// the file the window reads zeros, and nothing written there reaches the file.
TEST(Probe, AWindowPastTheEndOfAShortFileIsNeverWritten) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::no_header;
    recipe.with_record = false;
    recipe.file_length = 0x9000;
    const Bytes bytes = build_image(recipe);
    ASSERT_EQ(bytes.size(), 0x9000u);
    ImageState image;
    ASSERT_EQ(probe(bytes, image).result, ProbeResult::ok);
    ASSERT_EQ(image.first_window.offset, 0u);
    EXPECT_EQ(image.file.length(), 0x9000u);
    std::uint8_t* window = image.at(image.first_window);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), window));
    EXPECT_TRUE(std::all_of(window + 0x9000, window + kWindowSize, [](std::uint8_t b) { return b == 0; }));

    window[0xA000] = 0x5A;
    EXPECT_FALSE(image.file.modified());
    window[0x100] = static_cast<std::uint8_t>(bytes[0x100] ^ 0xFF);
    std::string why;
    ASSERT_TRUE(image.file.commit(&why)) << why;
    image.file.close();
    Bytes expected = bytes;
    expected[0x100] = static_cast<std::uint8_t>(bytes[0x100] ^ 0xFF);
    EXPECT_EQ(read_file("img.bin"), expected);
}

TEST(Probe, BootBlockRecordIsFoundWhereverItStands) {
    struct Case {
        const char* what;
        std::size_t count;
        std::vector<std::pair<std::size_t, const char*>> texts;  // placed at these offsets
        long found;
    };
    const Case cases[] = {
        {"none", 0x100, {}, -1},
        {"at the start", 0x100, {{0, "*BBSS*"}}, 0},
        {"behind stars that start no record", 0x100, {{0x10, "**BBS*BBSS"}, {0x40, "*BBSS*"}}, 0x40},
        {"the first of two", 0x100, {{0x80, "*BBSS*"}, {0xC0, "*BBSS*"}}, 0x80},
        {"seven bytes before the end", 0x100, {{0xF9, "*BBSS*"}}, 0xF9},
        {"six bytes before the end: too late", 0x100, {{0xFA, "*BBSS*"}}, -1},
        {"in too few bytes", 6, {{0, "*BBSS*"}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes(std::max<std::size_t>(c.count, 0x10), 0);
        for (const auto& [at, text] : c.texts) std::memcpy(bytes.data() + at, text, std::strlen(text));
        EXPECT_EQ(find_boot_block_record(bytes.data(), c.count), c.found);
    }
}
