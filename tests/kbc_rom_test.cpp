// Recognising a keyboard-controller ROM by its signature and length mark, in memory and in a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "expected_text.h"
#include "image_builder.h"
#include "pakex/edit.h"
#include "pakex/console.h"
#include "pakex/kbc_rom.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

Bytes rom_head(std::uint8_t c, std::uint8_t h) {
    Bytes bytes(300, 0);
    const std::uint8_t signature[5] = {0xE3, 0x8E, 0x1C, 0x71, 0x16};
    std::copy(signature, signature + 5, bytes.begin() + 4);
    bytes[12] = c;
    bytes[c] = 0x33;
    bytes[c + 1u] = 0xCC;
    bytes[c + 2u] = h;
    return bytes;
}

}  // namespace

TEST(KbcRom, LengthFromTheMark) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t available;
        std::uint32_t length;
    };
    Bytes zero_mark(16, 0);  // c = 0: the mark is bytes 0 to 2
    zero_mark[0] = 0x33;
    zero_mark[1] = 0xCC;
    zero_mark[2] = 0x05;
    const std::uint8_t signature[5] = {0xE3, 0x8E, 0x1C, 0x71, 0x16};
    std::copy(signature, signature + 5, zero_mark.begin() + 4);
    Bytes no_pair = rom_head(0x20, 0x1F);
    no_pair[0x21] = 0xCD;
    const Case cases[] = {
        {"mark at 0x20", rom_head(0x20, 0x1F), 300, 0x1F28},
        {"mark at 0", zero_mark, 16, 0x508},
        {"largest", rom_head(0xFF, 0xFF), 300, 0x10007},
        {"smallest above the signature", rom_head(13, 0), 16, 21},
        {"no 0x33 0xCC at c", no_pair, 300, 0},
        {"mark's high byte beyond the bytes given", rom_head(0x20, 0x1F), 0x22, 0},
        {"fewer bytes than the signature needs", rom_head(0x20, 0x1F), 12, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kbc_rom_length(c.bytes.data(), c.available), c.length) << c.what;
    }
    for (int i = 4; i <= 8; ++i) {
        Bytes bad = rom_head(0x20, 0x1F);
        bad[static_cast<std::size_t>(i)] ^= 0x01;
        EXPECT_EQ(kbc_rom_length(bad.data(), bad.size()), 0u) << "signature byte " << i;
    }
}

TEST(KbcRom, FileLengthAndItsMessage) {
    TempDir dir;
    Bytes long_rom = kbc_rom(0x8000 + 0x28, 0x20);  // longer than the 32 KB read
    Bytes not_rom = kbc_rom(0x1F28);
    not_rom[0x20] = 0;  // signature present, no length mark
    struct Case {
        const char* file;
        Bytes bytes;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"KBC.ROM", kbc_rom(0x1F28), 0x1F28}, {"LONG.ROM", long_rom, 0x8028}, {"NOT.ROM", not_rom, 0}, {"EMPTY.ROM", {}, 0}};
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        pakex::edit::MemorySource source(c.bytes);
        EXPECT_EQ(pakex::edit::kbc_length_of(source), c.length);
        // What "/KBC FILE" says of a file that is no ROM, and only of one.
        write_file(c.file, c.bytes);
        write_file("img.bin", build_image(recipe));
        const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/KBC", c.file});
        EXPECT_EQ(r.out.find("This file not Keyboard Control ROM\n") != std::string::npos, c.length == 0) << r.out;
    }
}

TEST(KbcRom, ListedOnlyAtTheStartOfA2MbitArea) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x8000;  // footprint 0x8028, counted as 0x10000
    recipe.kbc = kbc_rom(0x1F28);
    recipe.members = {stored_member("OEM.BIN", pattern_bytes(0x100, 1), 0x4012)};  // footprint 0x123
    const std::string system_bios = "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  SYSBIOS.BIN\n";
    write_file("img.bin", build_image(recipe));
    RunResult r = run_pakex_in_process({"pakex", "img.bin", "/d"});
    // Used: 0x10000 + 0x1F28 + 0x123; remaining: 0x20000 - (0x1F28 + 0x123).
    EXPECT_EQ(r.out, kBanner + kHeading + system_bios +
                         "  1. Keyboard ROM      01F28h(7.79K)   01F28h(7.79K)   \n"
                         "  2. OEM0 ROM          00100h(0.25K)   00123h(0.28K)   OEM.BIN\n" +
                         space_report("30000h(192.00K)", "1204Bh(72.07K)", "1DFB5h(119.93K)") + kMicrocodeHeading);
    EXPECT_EQ(r.status, 0);

    // The same bytes behind a member are no ROM: the chain ends there.
    recipe.members.push_back(recipe.kbc);
    recipe.kbc.clear();
    write_file("img.bin", build_image(recipe));
    r = run_pakex_in_process({"pakex", "img.bin", "/d"});
    EXPECT_EQ(r.out, kBanner + kHeading + system_bios +
                         "  1. OEM0 ROM          00100h(0.25K)   00123h(0.28K)   OEM.BIN\n" +
                         space_report("30000h(192.00K)", "10123h(64.28K)", "1FEDDh(127.72K)") + kMicrocodeHeading);
    EXPECT_EQ(r.status, 0);
}
