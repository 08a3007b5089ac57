// "/KBC": the keyboard-controller ROM goes to the start of the area and the chain moves up by
// its length across both windows of a 2 Mbit image.
#include <gtest/gtest.h>

#include "case_names.h"
#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

constexpr std::uint32_t kRomLength = 0x2000;

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// A 2 Mbit image whose chain is one stored member per footprint given.
ImageRecipe two_mbit_chain(const std::vector<std::uint32_t>& footprints) {
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    std::uint32_t seed = 1;
    for (std::uint32_t f : footprints)
        recipe.members.push_back(stored_member("M.BIN", pattern_bytes(f - 33, seed++), 0x4012));
    return recipe;
}


}  // namespace

struct InsertCase {
    const char* what;
    std::vector<std::uint32_t> footprints;  // the chain; its end is their sum
};

class KbcInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(KbcInsert, ChainMovesUpByTheRomLength) {
    TempDir dir;
    const InsertCase& c = GetParam();
    const Bytes rom = kbc_rom(kRomLength, 0xF8);
    write_file("KBC.ROM", rom);
    const Bytes before = build_image(two_mbit_chain(c.footprints));
    write_file("IMG.BIN", before);
    std::uint32_t end = 0;
    for (std::uint32_t f : c.footprints) end += f;

    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/KBC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_banner(r.out), "Combine KBC.ROM file to IMG.BIN...\n");
    EXPECT_EQ(r.err, "");
    const Bytes after = read_file("IMG.BIN");
    EXPECT_EQ(slice(after, 0, kRomLength), rom);
    EXPECT_EQ(slice(after, kRomLength, end + kRomLength), slice(before, 0, end));
    for (std::uint32_t i = end + kRomLength; i < 0x20000; ++i) ASSERT_EQ(after[i], 0xFF) << std::hex << i;
    EXPECT_EQ(slice(after, 0x20000, 0x3E000), slice(before, 0x20000, 0x3E000));
}

INSTANTIATE_TEST_SUITE_P(KbcInsert, KbcInsert,
                         ::testing::Values(InsertCase{"chain ends at 0x9000", {0x9000}},
                                           // 0xE000 to 0xF000 are pushed into the second window.
                                           InsertCase{"chain ends at 0xF000", {0x8000, 0x7000}},
                                           InsertCase{"chain ends in the second window", {0x8000, 0xB000}},
                                           InsertCase{"empty chain", {}}),
                         CaseLabel{});

struct RefusalCase {
    const char* what;
    std::vector<std::uint32_t> footprints;
    bool rom_in_image;
    std::size_t file_bytes;  // of the ROM file (the ROM is 0x2000 long)
    const char* err;         // console channel before the error report
    const char* out;         // standard output after the banner, before the report's line break
};

class KbcRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KbcRefusals, LeaveTheImageUnchanged) {
    TempDir dir;
    const RefusalCase& c = GetParam();
    Bytes rom = kbc_rom(kRomLength, 0xF8);
    ImageRecipe recipe = two_mbit_chain(c.footprints);
    if (c.rom_in_image) recipe.kbc = rom;
    rom.resize(c.file_bytes);
    write_file("KBC.ROM", rom);
    const Bytes before = build_image(recipe);
    write_file("IMG.BIN", before);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/KBC", "KBC.ROM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.err) + "!!! Combine KBC have some error.\n");
    EXPECT_EQ(after_banner(r.out), std::string(c.out) + "\n");
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

INSTANTIATE_TEST_SUITE_P(
    KbcInsert, KbcRefusals,
    ::testing::Values(
        RefusalCase{"no room behind an end mark in the second window", {0x8000, 0x8000, 0xF000}, false, kRomLength,
                    "IMG.BIN have not enough space for adding ROM. (Over 1000h bytes)\n",
                    "Combine KBC.ROM file to IMG.BIN...\n\n"},
        RefusalCase{"a ROM is already there", {0x1000}, true, kRomLength,
                    "CAUTION: IMG.BIN already holds a Keyboard Control ROM, release it first\n",
                    "Combine KBC.ROM file to IMG.BIN...\n"},
        RefusalCase{"file shorter than its length mark", {0x1000}, false, 0x1000, "\n",
                    "This file not Keyboard Control ROM\n"}),
    CaseLabel{});

// After the insertion the first window is loaded again: the next option appends behind the
// moved chain, and a later listing walks over the ROM to both members.
TEST(KbcInsert, NextOptionFindsTheMovedChain) {
    TempDir dir;
    write_file("KBC.ROM", kbc_rom(kRomLength, 0xF8));
    const Bytes logo = stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000);
    write_file("LOGO.LZH", logo);
    write_file("IMG.BIN", build_image(two_mbit_chain({0xF000})));
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/KBC", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes after = read_file("IMG.BIN");
    EXPECT_EQ(slice(after, 0x11000, 0x11000 + logo.size()), logo);

    const RunResult listing = run_pakex_in_process({"pakex", "IMG.BIN", "/d"});
    EXPECT_NE(listing.out.find("Keyboard ROM"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("LOGO BitMap"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("OEM0 ROM"), std::string::npos) << listing.out;
}

TEST(KbcInsert, MissingDefaultRomSkipsTheOption) {
    TempDir dir;
    const Bytes logo = stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000);
    write_file("LOGO.LZH", logo);
    write_file("IMG.BIN", build_image(two_mbit_chain({0x1000})));
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/KBC", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n!!! Combine KBC have some error.\n");
    const Bytes after = read_file("IMG.BIN");
    EXPECT_EQ(slice(after, 0x1000, 0x1000 + logo.size()), logo);
}

// A 256 KB file without a decompression header has a single 32 KB area: a ROM that would push
// the chain past its end finds no room, and nothing outside the area is written.
TEST(KbcInsert, AreaWithoutASecondWindowHasNoRoomBehindItsEnd) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::no_header;
    recipe.file_length = 0x40000;
    recipe.members.push_back(stored_member("M.BIN", pattern_bytes(0x7000 - 33, 5), 0x4012));
    const Bytes before = build_image(recipe);
    write_file("IMG.BIN", before);
    write_file("KBC.ROM", kbc_rom(kRomLength, 0xF8));
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/KBC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("have not enough space for adding ROM."), std::string::npos) << r.err;
    EXPECT_EQ(read_file("IMG.BIN"), before);
}
