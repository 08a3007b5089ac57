// Add-flow cases found in review: walked members read in full, an ISA load address that is
// consumed whatever becomes of its file, a straddling slot member replaced after earlier
// options of the run, and which kinds the slot limits bind.
#include <initializer_list>
#include <string_view>

#include <gtest/gtest.h>

#include "case_names.h"
#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

std::string after_banner(const std::string& out) { return out.substr(out.find('\n') + 1); }

}  // namespace

// An over-full 1 Mbit area: the last member runs past area_limit but lies inside the window.
// The same-ROM test must see its real bytes, so the ROM already there is recognised (and the
// codec finds no damage in the copy).
TEST(ReviewAdd, SlotMemberPastTheAreaLimitIsReadWhole) {
    TempDir dir;
    const Bytes isa_rom = option_rom(4, 0x1111, 0x2222, 7);
    const Bytes old_member = stored_member("ISA.ROM", isa_rom, 0x40A4);
    ImageRecipe recipe;
    recipe.area_limit = 0xA000;
    // The ISA member starts 0x100 bytes before the limit and ends 0x300 bytes behind it.
    recipe.members.push_back(filler_member(0xA000 - 0x100 - 0x14B, 0x4012));
    recipe.members.push_back(old_member);
    write_file("IMG.BIN", build_image(recipe));
    const Bytes before = read_file("IMG.BIN");
    write_file("NEW.ROM", isa_rom);

    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/isa", "NEW.ROM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "CAUTION : This [NEW.ROM] ISA ROM Exist\n!!! Combine ISA have some error.\n");
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

// A refused ISA input still has its load address skipped: the run goes on with the next option.
TEST(ReviewAdd, RefusedIsaInputStillConsumesItsAddress) {
    TempDir dir;
    write_file("IMG.BIN", build_image(ImageRecipe{}));
    write_file("LOGO.LZH", stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000));
    const RunResult r =
        run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/isa", "IMG.BIN", "c800", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "CAUTION: IMG.BIN file is the BIOS image itself, not add it as a ROM\n\n"
              "!!! Combine ISA have some error.\n");
    EXPECT_EQ(after_banner(r.out), "Combine LOGO.LZH file to IMG.BIN...\n\n");
    const auto chain = read_chain(read_file("IMG.BIN"), 0x1014B, 0x1A000);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].name, "LOGO.BMP");
}

namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// The image as a run that changed `before` into `expected` leaves it: the first checksum byte
// is the sum of the bytes before it, and the second moves by as much.
Bytes with_checksum_updated(Bytes expected, const Bytes& before, const ImageRecipe& recipe) {
    const std::size_t at = static_cast<std::size_t>(layout_of(recipe).checksum_offset);
    const std::uint8_t sum = byte_sum(expected, 0, at);
    expected[at + 1] = static_cast<std::uint8_t>(before[at + 1] + sum - before[at]);
    expected[at] = sum;
    return expected;
}

// VGA ROMs of one vendor and device: any two are the same ROM to the slot bookkeeping.
Bytes vga_rom(std::uint32_t seed) { return option_rom(4, 0x10DE, 0x0400, seed); }
Bytes vga_archive(const char* name, std::uint32_t seed) { return stored_member(name, vga_rom(seed), 0x7000); }
Bytes oem_archive() { return stored_member("A.BIN", pattern_bytes(0x100, 51), 0x4012); }

}  // namespace

// A VGA slot member across the boundary of the two windows of a 2 Mbit image, replaced by the
// same ROM (same PCI IDs), after an earlier option of the run has changed the image: its member
// must be in the file afterwards, next to the new ROM that took the old one's place.
struct StraddleCase {
    const char* what;
    std::vector<Bytes> chain;                 // the image's chain before the run
    std::vector<std::string> options;         // each option followed by its archive
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<Bytes> expected;              // the chain afterwards
};

class StraddlingSlotMember : public ::testing::TestWithParam<StraddleCase> {};

TEST_P(StraddlingSlotMember, ReplacedByTheSameRomKeepsTheEarlierOptionsChanges) {
    TempDir dir;
    const StraddleCase& c = GetParam();
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members = c.chain;
    const Bytes before = build_image(recipe);
    write_file("IMG.BIN", before);
    std::string combined;
    std::vector<std::string> args = {"pakex", "/err", "IMG.BIN"};
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    for (std::size_t i = 0; i < c.options.size(); i += 2) {
        args.insert(args.end(), {c.options[i], c.options[i + 1]});
        combined += cat({"Combine ", c.options[i + 1], " file to IMG.BIN...\n"});
    }
    const RunResult r = run_pakex_in_process(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), combined);
    EXPECT_EQ(r.err, "");
    ImageRecipe result = recipe;
    result.members = c.expected;
    EXPECT_EQ(read_file("IMG.BIN"), with_checksum_updated(build_image(result), before, recipe));
}

// Footprints: A.BIN 0x121, a VGA member 0x822 (name of 6 characters, 0x800 ROM bytes).
INSTANTIATE_TEST_SUITE_P(
    ReviewAdd, StraddlingSlotMember,
    ::testing::Values(
        // A lands at the end of the first window, held there unsaved; V1 is appended across
        // the boundary behind it; V2 then replaces V1.
        StraddleCase{"the earlier member in the first window",
                     {filler_member(0xF800, 0x4013)},
                     {"/oem0", "A.LZH", "/vga", "V1.LZH", "/vga", "V2.LZH"},
                     {{"A.LZH", oem_archive()}, {"V1.LZH", vga_archive("V1.ROM", 1)}, {"V2.LZH", vga_archive("V2.ROM", 2)}},
                     {filler_member(0xF800, 0x4013), oem_archive(), retyped_member(vga_archive("V2.ROM", 2), 0x4080)}},
        // V1 starts at 0xFF00; A lands behind it in the second window and moves down across the
        // boundary when V1 goes.
        StraddleCase{"the earlier member in the second window",
                     {filler_member(0xFF00, 0x4013), retyped_member(vga_archive("V1.ROM", 1), 0x4080)},
                     {"/oem0", "A.LZH", "/vga", "V2.LZH"},
                     {{"A.LZH", oem_archive()}, {"V2.LZH", vga_archive("V2.ROM", 2)}},
                     {filler_member(0xFF00, 0x4013), oem_archive(), retyped_member(vga_archive("V2.ROM", 2), 0x4080)}}),
    [](const auto& param_info) { return cat({"case", std::to_string(param_info.index)}); });

// "/other" with an address in a slot series takes the slot advance but none of the option-ROM
// kinds' limits: with the series full it goes on to the first slot index past it.
struct OtherSlotCase {
    const char* what;
    std::uint16_t first_type;
    int members;
    std::string address;
    std::uint16_t expected_type;
};

class OtherWithASlotAddress : public ::testing::TestWithParam<OtherSlotCase> {};

TEST_P(OtherWithASlotAddress, HasNoSlotLimit) {
    TempDir dir;
    const OtherSlotCase& c = GetParam();
    ImageRecipe recipe;
    for (int i = 0; i < c.members; ++i)
        recipe.members.push_back(stored_member(cat({"R", std::to_string(i)}),
                                               option_rom(1, static_cast<std::uint16_t>(0x1000 + i), 1, i),
                                               static_cast<std::uint16_t>(c.first_type + i)));
    const Bytes before = build_image(recipe);
    write_file("IMG.BIN", before);
    const Bytes archive = stored_member("NEW.ROM", option_rom(1, 0xCCCC, 1, 99), 0x7000);
    write_file("NEW.LZH", archive);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/other", c.address, "NEW.LZH"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), "Combine NEW.LZH file to IMG.BIN...\n");
    EXPECT_EQ(r.err, "");
    ImageRecipe result = recipe;
    result.members.push_back(retyped_member(archive, c.expected_type));
    EXPECT_EQ(read_file("IMG.BIN"), with_checksum_updated(build_image(result), before, recipe));
}

INSTANTIATE_TEST_SUITE_P(ReviewAdd, OtherWithASlotAddress,
                         ::testing::Values(OtherSlotCase{"six VGA", 0x4080, 6, "4080:0", 0x4086},
                                           OtherSlotCase{"26 PCI", 0x4086, 26, "4086:0", 0x40A0},
                                           OtherSlotCase{"8 ISA", 0x40A0, 8, "40A0:0", 0x40A8}),
                         [](const auto& param_info) { return cat({"case", std::to_string(param_info.index)}); });

// On an old BIOS "/isa" keeps its slot series, and with it the ISA limit: a ninth ROM would
// carry a type word past the series.
struct OldBiosIsaCase {
    const char* what;
    int members;                     // ISA members from 0x40A0 on
    std::vector<std::string> extra;  // arguments after the file name
    std::uint16_t added_type;        // 0: the limit warning
};

class OldBiosIsa : public ::testing::TestWithParam<OldBiosIsaCase> {};

TEST_P(OldBiosIsa, KeepsTheIsaLimit) {
    TempDir dir;
    const OldBiosIsaCase& c = GetParam();
    ImageRecipe recipe;
    recipe.old_bios = true;
    for (int i = 0; i < c.members; ++i)
        recipe.members.push_back(stored_member(cat({"R", std::to_string(i)}),
                                               option_rom(1, static_cast<std::uint16_t>(0x1000 + i), 1, i),
                                               static_cast<std::uint16_t>(0x40A0 + i)));
    const Bytes before = build_image(recipe);
    write_file("IMG.BIN", before);
    const Bytes archive = stored_member("NEW.ROM", option_rom(1, 0xCCCC, 1, 99), 0x7000);
    write_file("NEW.LZH", archive);
    std::vector<std::string> args = {"pakex", "/err", "IMG.BIN", "/isa", "NEW.LZH"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_pakex_in_process(args);
    const Bytes after = read_file("IMG.BIN");
    if (c.added_type != 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out), "Combine NEW.LZH file to IMG.BIN...\n");
        EXPECT_EQ(r.err, "");
        ImageRecipe result = recipe;
        result.members.push_back(retyped_member(archive, c.added_type));
        EXPECT_EQ(after, with_checksum_updated(build_image(result), before, recipe));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), "Combine NEW.LZH file to IMG.BIN...\n\n");
    EXPECT_EQ(r.err, "WARNING : ISA ROM Max 8 slots.\n!!! Combine ISA have some error.\n");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(ReviewAdd, OldBiosIsa,
                         ::testing::Values(OldBiosIsaCase{"8 ISA, with a load address", 8, {"c800"}, 0},
                                           OldBiosIsaCase{"8 ISA, without a load address", 8, {}, 0},
                                           OldBiosIsaCase{"7 ISA: the last slot is free", 7, {}, 0x40A7}),
                         [](const auto& param_info) { return cat({"case", std::to_string(param_info.index)}); });
