// Adding and replacing modules: slot choice, same-ROM replacement, limits (and the kinds they
// bind), room at the end mark, the straddle into the second window, walked members read in
// full and an ISA load address consumed whatever becomes of its file. Inputs are ready
// archives, so only the decoder of the codec takes part.
#include <cstdio>

#include <gtest/gtest.h>

#include "case_names.h"
#include "image_builder.h"
#include "pakex/bytes.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

constexpr std::uint32_t kOneMbitChain = 0x1014B;  // window 0x10000 + area start 0x14B
constexpr std::uint32_t kOneMbitEnd = 0x1B000;    // window 0x10000 + area limit 0xB000

// Joins texts (operator+ chains trip a false -Wrestrict of g++ 12).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}


std::uint16_t rom_vendor(const ChainEntry& e) { return pakex::read_u16(e.data.data() + 0x20); }

// A VGA-style option ROM of 4 blocks with the vendor ID `vendor` (and a fixed device ID);
// `seed` makes ROMs with the same IDs differ in content.
Bytes rom(std::uint16_t vendor, std::uint32_t seed = 0) { return option_rom(4, vendor, 0x1234, vendor + seed * 7919u); }

struct ImageRun {
    RunResult result;
    Bytes before;
    Bytes after;
};

ImageRun run_on(const ImageRecipe& recipe, const std::vector<std::string>& options) {
    ImageRun r;
    r.before = build_image(recipe);
    write_file("IMG.BIN", r.before);
    std::vector<std::string> args = {"pakex", "IMG.BIN"};
    args.insert(args.end(), options.begin(), options.end());
    r.result = run_pakex_in_process(args);
    r.after = read_file("IMG.BIN");
    return r;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> types_and_vendors(const Bytes& image, std::uint32_t from,
                                                                      std::uint32_t to) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    for (const ChainEntry& e : read_chain(image, from, to)) out.emplace_back(e.type_word, rom_vendor(e));
    return out;
}

}  // namespace

struct VgaSlotCase {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> chain;  // type word, vendor ID
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected;
};

class VgaSlots : public ::testing::TestWithParam<VgaSlotCase> {};

// The new ROM has vendor ID 0xCCCC; members with that vendor hold the same ROM.
TEST_P(VgaSlots, NewRomTakesTheRightSlotAndReplacesTheSameRom) {
    TempDir dir;
    const VgaSlotCase& c = GetParam();
    ImageRecipe recipe;
    for (std::size_t i = 0; i < c.chain.size(); ++i)
        recipe.members.push_back(stored_member(cat({"OLD", std::to_string(i), ".ROM"}), rom(c.chain[i].second), c.chain[i].first));
    const Bytes new_rom = rom(0xCCCC, 1);
    write_file("NEW.LZH", stored_member("NEW.ROM", new_rom, 0x7000));

    const ImageRun r = run_on(recipe, {"/vga", "NEW.LZH"});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(after_banner(r.result.out), "Combine NEW.LZH file to IMG.BIN...\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(types_and_vendors(r.after, kOneMbitChain, kOneMbitEnd), c.expected);
    const auto chain = read_chain(r.after, kOneMbitChain, kOneMbitEnd);
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.back().data, new_rom);
    EXPECT_EQ(chain.back().name, "NEW.ROM");
    EXPECT_TRUE(chain.back().header_checksum_ok);
    // Nothing is left behind the new member but erased flash.
    for (std::uint32_t i = chain.back().offset + chain.back().footprint; i < kOneMbitEnd; ++i)
        ASSERT_EQ(r.after[i], 0xFF) << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(
    AddReplace, VgaSlots,
    ::testing::Values(
        VgaSlotCase{"two other ROMs: the third slot",
                    {{0x4080, 0xAAAA}, {0x4081, 0xBBBB}},
                    {{0x4080, 0xAAAA}, {0x4081, 0xBBBB}, {0x4082, 0xCCCC}}},
        VgaSlotCase{"same ROM in the second slot: it is replaced and its slot reused",
                    {{0x4080, 0xAAAA}, {0x4081, 0xCCCC}},
                    {{0x4080, 0xAAAA}, {0x4081, 0xCCCC}}},
        VgaSlotCase{"same ROM in the first slot",
                    {{0x4080, 0xCCCC}, {0x4081, 0xBBBB}},
                    {{0x4081, 0xBBBB}, {0x4080, 0xCCCC}}},
        VgaSlotCase{"slots out of order: the advance skips marked slots",
                    {{0x4081, 0xBBBB}, {0x4080, 0xAAAA}},
                    {{0x4081, 0xBBBB}, {0x4080, 0xAAAA}, {0x4082, 0xCCCC}}},
        VgaSlotCase{"no VGA member yet", {}, {{0x4080, 0xCCCC}}}),
    CaseLabel{});

struct LimitCase {
    const char* what;
    std::string option;
    std::uint16_t first_type;
    int members;
    std::vector<std::string> extra;  // arguments after the file name
    const char* warning;
    const char* kind;
};

class SlotLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SlotLimits, FullSeriesWarnsAndLeavesTheImageUnchanged) {
    TempDir dir;
    const LimitCase& c = GetParam();
    ImageRecipe recipe;
    for (int i = 0; i < c.members; ++i)
        recipe.members.push_back(stored_member(cat({"R", std::to_string(i)}), option_rom(1, static_cast<std::uint16_t>(0x1000 + i), 1, i),
                                             static_cast<std::uint16_t>(c.first_type + i)));
    write_file("NEW.LZH", stored_member("NEW.ROM", option_rom(1, 0xCCCC, 1, 99), 0x7000));
    std::vector<std::string> options = {"pakex", "/err", "IMG.BIN", c.option, "NEW.LZH"};
    options.insert(options.end(), c.extra.begin(), c.extra.end());
    write_file("IMG.BIN", build_image(recipe));
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cat({c.warning, "\n!!! Combine ", c.kind, " have some error.\n"}));
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

INSTANTIATE_TEST_SUITE_P(
    AddReplace, SlotLimits,
    ::testing::Values(LimitCase{"six VGA", "/vga", 0x4080, 6, {}, "WARNING : VGA ROM Max 6 slots.", "VGA"},
                      LimitCase{"26 PCI", "/pci", 0x4086, 26, {}, "WARNING : PCI ROM Max 26 slots.", "PCI"},
                      LimitCase{"8 ISA", "/isa", 0x40A0, 8, {"c800"}, "WARNING : ISA ROM Max 8 slots.", "ISA"}),
    [](const auto& param_info) { return std::string(param_info.param.kind); });

// The same ROM is found and removed first, then the series turns out full: the removed copy
// must come back, so the failed option leaves the image as it was.
TEST(AddReplace, LimitReachedAfterRemovingTheSameRomRestoresIt) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("SAME.ROM", rom(0xCCCC), 0x4081));
    const std::uint16_t others[] = {0x4080, 0x4082, 0x4083, 0x4084, 0x4085};
    for (std::uint16_t t : others) recipe.members.push_back(stored_member("O.ROM", rom(t), t));
    write_file("NEW.LZH", stored_member("NEW.ROM", rom(0xCCCC, 1), 0x7000));
    write_file("IMG.BIN", build_image(recipe));
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/vga", "NEW.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WARNING : VGA ROM Max 6 slots.\n"), std::string::npos);
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

TEST(AddReplace, IsaLoadAddressChoosesTheSeriesAndIsStoredInTheHeader) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("ISA1.ROM", rom(0x1111), 0x40A0));
    write_file("ISA.LZH", stored_member("ISA.ROM", rom(0x2222), 0x7000));
    write_file("PLAIN.LZH", stored_member("PLAIN.ROM", rom(0x3333), 0x7000));
    write_file("LOGO.LZH", stored_member("LOGO.BMP", pattern_bytes(300, 5), 0x4000));
    // The address is skipped as an argument, so the options after it are applied too.
    const ImageRun r = run_on(recipe, {"/isa", "ISA.LZH", "c800", "/isa", "PLAIN.LZH", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(after_banner(r.result.out),
              "Combine ISA.LZH file to IMG.BIN...\nCombine PLAIN.LZH file to IMG.BIN...\n"
              "Combine LOGO.LZH file to IMG.BIN...\n");
    const auto chain = read_chain(r.after, kOneMbitChain, kOneMbitEnd);
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[1].name, "ISA.ROM");
    EXPECT_EQ(chain[1].type_word, 0x40A1);  // 0x40A0 is held
    EXPECT_EQ(chain[1].load_offset, 0xC800);
    EXPECT_EQ(r.after[chain[1].offset + 15], 0x00);
    EXPECT_EQ(r.after[chain[1].offset + 16], 0xC8);
    EXPECT_TRUE(chain[1].header_checksum_ok);
    EXPECT_EQ(chain[2].name, "PLAIN.ROM");
    EXPECT_EQ(chain[2].type_word, 0x40A4);
    EXPECT_EQ(chain[2].load_offset, 0);
    EXPECT_EQ(chain[3].type_word, 0x4000);
}

// The same ISA ROM is refused and the image left as it was. The ROM already there is also
// recognised as the last member of an over-full area, running past area_limit but inside the
// window: the same-ROM test must see its real bytes (and the codec finds no damage in the copy).
TEST(AddReplace, SameIsaRomIsRefused) {
    struct Case {
        const char* what;
        ImageRecipe recipe;
        const char* file;
        Bytes input;
    };
    ImageRecipe plain;
    plain.members.push_back(stored_member("ISA1.ROM", rom(0x1111), 0x40A4));
    const Bytes isa_rom = option_rom(4, 0x1111, 0x2222, 7);
    ImageRecipe over_full;
    over_full.area_limit = 0xA000;
    // The ISA member starts 0x100 bytes before the limit and ends 0x300 bytes behind it.
    over_full.members.push_back(filler_member(0xA000 - 0x100 - 0x14B, 0x4012));
    over_full.members.push_back(stored_member("ISA.ROM", isa_rom, 0x40A4));
    const Case cases[] = {
        {"an archive of the ROM in the chain", plain, "ISA.LZH", stored_member("ISA.ROM", rom(0x1111), 0x7000)},
        {"the ROM itself, its member past the area limit", over_full, "NEW.ROM", isa_rom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(c.file, c.input);
        write_file("IMG.BIN", build_image(c.recipe));
        const Bytes before = read_file("IMG.BIN");
        const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/isa", c.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cat({"CAUTION : This [", c.file, "] ISA ROM Exist\n!!! Combine ISA have some error.\n"}));
        EXPECT_EQ(read_file("IMG.BIN"), before);
    }
}

TEST(AddReplace, IsaAddressThatIsNoHexNumberAddsNothing) {
    TempDir dir;
    write_file("ISA.LZH", stored_member("ISA.ROM", rom(0x2222), 0x7000));
    write_file("LOGO.LZH", stored_member("LOGO.BMP", pattern_bytes(300, 5), 0x4000));
    const ImageRun r = run_on(ImageRecipe{}, {"/isa", "ISA.LZH", "c8z0", "/logo", "LOGO.LZH"});
    EXPECT_EQ(after_banner(r.result.out), "Input parameter c8z0 error.");
    EXPECT_TRUE(read_chain(r.after, kOneMbitChain, kOneMbitEnd).empty());
}

TEST(AddReplace, LogoReplacesTheOldLogoAndGoesToTheEnd) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("OLD.BMP", pattern_bytes(0x400, 1), 0x4000));
    recipe.members.push_back(stored_member("CPU.BIN", pattern_bytes(0x200, 2), 0x4001));
    const Bytes logo = stored_member("NEW.BMP", pattern_bytes(0x500, 3), 0x4000);
    write_file("LOGO.LZH", logo);
    const ImageRun r = run_on(recipe, {"/logo", "LOGO.LZH"});
    const auto chain = read_chain(r.after, kOneMbitChain, kOneMbitEnd);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].offset, kOneMbitChain);
    EXPECT_EQ(chain[0].name, "CPU.BIN");
    EXPECT_EQ(chain[1].name, "NEW.BMP");
    // The archive goes in byte for byte, its end byte included.
    EXPECT_EQ(Bytes(r.after.begin() + chain[1].offset, r.after.begin() + chain[1].offset + logo.size()), logo);
    for (std::uint32_t i = chain[1].offset + static_cast<std::uint32_t>(logo.size()); i < kOneMbitEnd; ++i)
        ASSERT_EQ(r.after[i], 0xFF);
}

// Fills a 1 Mbit area so that its end mark stands at window offset `end_mark`.
ImageRecipe filled_to(std::uint32_t end_mark, std::vector<Bytes> first = {}) {
    ImageRecipe recipe;
    std::uint32_t at = 0x14B;
    for (const Bytes& m : first) at += static_cast<std::uint32_t>(m.size());
    recipe.members = std::move(first);
    recipe.members.push_back(stored_member("FILL.BIN", pattern_bytes(end_mark - at - 36, 9), 0x4012));
    return recipe;
}

// A member of exactly `footprint` bytes for a kind that is not decoded ("-lh5-" data is not
// looked at on the way in).
Bytes member_of(std::uint32_t footprint, std::uint16_t type = 0x4000) {
    return raw_member("-lh5-", "N.BIN", pattern_bytes(footprint - 33, 4), 0x4000, type);
}

struct RoomCase {
    const char* what;
    std::uint32_t end_mark;  // window offset of the end mark
    std::uint32_t footprint;
    const char* overrun;     // nullptr: fits
};

class Room : public ::testing::TestWithParam<RoomCase> {};

TEST_P(Room, NewMemberMustEndBeforeTheAreaLimit) {
    TempDir dir;
    const RoomCase& c = GetParam();
    write_file("LOGO.LZH", member_of(c.footprint));
    write_file("IMG.BIN", build_image(filled_to(c.end_mark)));
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/logo", "LOGO.LZH"});
    const Bytes after = read_file("IMG.BIN");
    if (!c.overrun) {
        EXPECT_EQ(r.status, 0) << r.err;
        const auto chain = read_chain(after, kOneMbitChain, kOneMbitEnd);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[1].offset, 0x10000 + c.end_mark);
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cat({"IMG.BIN have not enough space for adding ROM. (Over ", c.overrun,
                          "h bytes)\n!!! Combine Logo have some error.\n"}));
    EXPECT_EQ(after_banner(r.out), "Combine LOGO.LZH file to IMG.BIN...\n\n\n");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(AddReplace, Room,
                         ::testing::Values(RoomCase{"ends one byte before the limit", 0xA000, 0xFFF, nullptr},
                                           RoomCase{"ends exactly at the limit", 0xA000, 0x1000, "0000"},
                                           RoomCase{"over by 0x234", 0xA000, 0x1234, "0234"},
                                           // The walk ends in the last 64 bytes: no place for a header.
                                           RoomCase{"end mark in the last 64 bytes", 0xAFD0, 0x100, "00D0"}),
                         CaseLabel{});

// Removing the old logo would not make room for the new one: the old one stays.
TEST(AddReplace, ReplacementThatCannotFitKeepsTheOldMember) {
    TempDir dir;
    const Bytes old_logo = member_of(0x800);
    write_file("LOGO.LZH", member_of(0x1800));
    write_file("IMG.BIN", build_image(filled_to(0xA000, {old_logo})));
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    // End mark 0xA000 - 0x800 + 0x1800 - 0xB000.
    EXPECT_NE(r.err.find("(Over 0000h bytes)"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

TEST(AddReplace, StraddlingMemberContinuesInTheSecondWindow) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members.push_back(stored_member("BIG.BIN", pattern_bytes(0xFF00 - 35, 6), 0x4012));
    const Bytes logo = member_of(0x300);
    write_file("LOGO.LZH", logo);
    const ImageRun r = run_on(recipe, {"/logo", "LOGO.LZH"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(Bytes(r.after.begin() + 0xFF00, r.after.begin() + 0x10000), Bytes(logo.begin(), logo.begin() + 0x100));
    EXPECT_EQ(Bytes(r.after.begin() + 0x10000, r.after.begin() + 0x10200), Bytes(logo.begin() + 0x100, logo.end()));
    EXPECT_EQ(r.after[0x10200], 0xFF);
    const auto chain = read_chain(r.after, 0, 0x20000);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].offset, 0xFF00u);
}

// The old member straddles the windows; compaction carries the rest of the chain over, and
// the new one is appended behind it.
TEST(AddReplace, ReplacingAStraddlingMemberOnTwoMbit) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members.push_back(stored_member("A.BIN", pattern_bytes(0xFF00 - 33, 6), 0x4012));
    recipe.members.push_back(member_of(0x300));  // the old logo, 0xFF00 to 0x10200
    recipe.members.push_back(stored_member("C.BIN", pattern_bytes(0x100 - 33, 7), 0x4013));
    const Bytes logo = member_of(0x400);
    write_file("LOGO.LZH", logo);
    const ImageRun r = run_on(recipe, {"/logo", "LOGO.LZH"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    const auto chain = read_chain(r.after, 0, 0x20000);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1].name, "C.BIN");
    EXPECT_EQ(chain[1].offset, 0xFF00u);
    EXPECT_EQ(chain[2].offset, 0x10000u);
    EXPECT_EQ(Bytes(r.after.begin() + 0x10000, r.after.begin() + 0x10400), logo);
    for (std::uint32_t i = 0x10400; i < 0x20000; ++i) ASSERT_EQ(r.after[i], 0xFF) << std::hex << i;
}

TEST(AddReplace, ChainWithoutEndMarkIsLeftAlone) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("A.BIN", pattern_bytes(0x100, 1), 0x4012));
    recipe.members.push_back(raw_member("-lh1-", "B.BIN", pattern_bytes(0x100, 2), 0x100, 0x4013));
    write_file("LOGO.LZH", member_of(0x200));
    write_file("IMG.BIN", build_image(recipe));
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IMG.BIN module chain has no end mark"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

Bytes first_bytes(Bytes bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

struct BadArchiveCase {
    const char* what;
    Bytes archive;
    const char* message;
};

class BadArchives : public ::testing::TestWithParam<BadArchiveCase> {};

TEST_P(BadArchives, AreRefusedAndTheRunGoesOn) {
    TempDir dir;
    const BadArchiveCase& c = GetParam();
    write_file("IN.LZH", c.archive);
    write_file("LOGO.LZH", member_of(0x200));
    write_file("IMG.BIN", build_image(ImageRecipe{}));
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/epa", "IN.LZH", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cat({c.message, "\n\n!!! Combine EPA have some error.\n"}));
    const auto chain = read_chain(read_file("IMG.BIN"), kOneMbitChain, kOneMbitEnd);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].type_word, 0x4000);
}

INSTANTIATE_TEST_SUITE_P(
    AddReplace, BadArchives,
    ::testing::Values(
        BadArchiveCase{"method the chain does not know",
                       raw_member("-lh1-", "X.BIN", pattern_bytes(40, 1), 40, 0x4002),
                       "CAUTION: IN.LZH file holds no -lh5- or -lh0- member for the BIOS"},
        BadArchiveCase{"header over 64 bytes",
                       stored_member(std::string(38, 'N'), pattern_bytes(40, 1), 0x4002),
                       "CAUTION: IN.LZH member header is 65 bytes, over 64 bytes (the member name is too long)"},
        BadArchiveCase{"footprint of 64 KB",
                       raw_member("-lh5-", "X.BIN", pattern_bytes(0x10000 - 33, 1), 40, 0x4002),
                       "CAUTION: IN.LZH member takes 10000h bytes, a module must stay below 10000h bytes"},
        BadArchiveCase{"archive cut short",
                       first_bytes(stored_member("X.BIN", pattern_bytes(400, 1), 0x4002), 200),
                       "CAUTION: IN.LZH file ends inside its member (C8h of 1B1h bytes)"},
        BadArchiveCase{"empty module", stored_member("X.BIN", {}, 0x4002),
                       "CAUTION: IN.LZH file is empty, an empty module is not added"}),
    CaseLabel{});

// The first option's member is appended in one window; the second option's replacement of the
// logo at the start of the first window carries bytes over from the second window through the
// file. The appended member must survive, whether the chain ended in the first window (where
// the append is held only in the window) or in the second.
TEST(AddReplace, AppendSurvivesALaterCarriedReplacement) {
    for (const bool chain_reaches_second_window : {false, true}) {
        TempDir dir;
        ImageRecipe recipe;
        recipe.layout = Layout::two_mbit;
        recipe.members.push_back(member_of(0x400));  // the old logo
        recipe.members.push_back(stored_member("FILL.BIN", pattern_bytes(0xE000, 2), 0x4013));
        std::vector<std::string> expected = {"FILL.BIN", "A.BIN", "N.BIN"};
        if (chain_reaches_second_window) {
            recipe.members.push_back(stored_member("HIGH.BIN", pattern_bytes(0x2000, 3), 0x4014));
            expected.insert(expected.begin() + 1, "HIGH.BIN");
        }
        const Bytes oem = stored_member("A.BIN", pattern_bytes(0x200, 4), 0x4015);
        write_file("A.LZH", oem);
        write_file("LOGO.LZH", member_of(0x500));
        const ImageRun r = run_on(recipe, {"/oem3", "A.LZH", "/logo", "LOGO.LZH"});
        EXPECT_EQ(r.result.status, 0) << r.result.err;
        const auto chain = read_chain(r.after, 0, 0x20000);
        std::vector<std::string> names;
        for (const ChainEntry& e : chain) names.push_back(e.name);
        EXPECT_EQ(names, expected) << chain_reaches_second_window;
        for (const ChainEntry& e : chain) {
            if (e.name == "A.BIN") {
                EXPECT_EQ(e.data, Bytes(oem.begin() + 32, oem.end() - 1));
            }
        }
    }
}

namespace {

std::string hex4(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

}  // namespace

// A user's archive may hold more than the member it brings: only that member's footprint was
// measured against the area, so nothing behind it may reach the image.
struct ArchiveTailCase {
    const char* what;
    std::uint32_t end_mark;  // window offset of the end mark
    Bytes member;            // the archive's first member
    Bytes tail;              // what the archive holds behind it
};

class ArchiveTails : public ::testing::TestWithParam<ArchiveTailCase> {};

TEST_P(ArchiveTails, OnlyTheFirstMembersFootprintIsCopied) {
    TempDir dir;
    const ArchiveTailCase& c = GetParam();
    write_file("IN.LZH", concat({c.member, c.tail}));
    ImageLayout layout;
    const Bytes before = build_image(filled_to(c.end_mark), &layout);
    write_file("IMG.BIN", before);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/logo", "IN.LZH"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), "Combine IN.LZH file to IMG.BIN...\n");
    EXPECT_EQ(r.err, "");
    Bytes expected = before;
    put_bytes(expected, 0x10000 + c.end_mark, c.member);
    EXPECT_EQ(read_file("IMG.BIN"), after_run(expected, before, static_cast<std::size_t>(layout.checksum_offset)));
}

INSTANTIATE_TEST_SUITE_P(
    AddReplace, ArchiveTails,
    ::testing::Values(
        ArchiveTailCase{"a second member behind", 0x4000, stored_member("NEW.BMP", pattern_bytes(0x300, 3), 0x4000),
                        stored_member("TWO.BIN", pattern_bytes(0x200, 9), 0x4001)},
        ArchiveTailCase{"trailing bytes", 0x4000, stored_member("NEW.BMP", pattern_bytes(0x300, 3), 0x4000),
                        Bytes(0x100, 0x5A)},
        // The member ends one byte before area_limit: a second member and trailing bytes would
        // run past it into the boot-block side of the window.
        ArchiveTailCase{"both, behind a member that ends just before the limit", 0xB000 - 1 - 0x800, member_of(0x800),
                        concat({stored_member("TWO.BIN", pattern_bytes(0x900, 9), 0x4001), Bytes(0x100, 0x5A)})}),
    CaseLabel{});

// 2 Mbit, the old logo at the start of the first window and the end mark in the second: the
// room test comes before the removal, with the overrun end mark + n - o - area_limit.
struct SecondWindowRoomCase {
    const char* what;
    std::uint32_t new_footprint;  // n ("-lh5-": its length is its footprint)
};

class SecondWindowReplacement : public ::testing::TestWithParam<SecondWindowRoomCase> {};

TEST_P(SecondWindowReplacement, IsTestedForRoomBeforeTheOldMemberGoes) {
    TempDir dir;
    const SecondWindowRoomCase& c = GetParam();
    constexpr std::uint32_t kOld = 0x800;       // o
    constexpr std::uint32_t kEndMark = 0xE000;  // in the second window
    constexpr std::uint32_t kAreaLimit = 0x10000;
    const Bytes fill = filler_member(0x10000 - kOld, 0x4013);
    const Bytes high = filler_member(kEndMark, 0x4014, "HIGH.BIN");
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members = {member_of(kOld), fill, high};
    ImageLayout layout;
    const Bytes before = build_image(recipe, &layout);
    ASSERT_EQ(layout.end_mark_file_offset, 0x10000 + kEndMark);
    write_file("IMG.BIN", before);
    const Bytes logo = member_of(c.new_footprint);
    write_file("LOGO.LZH", logo);

    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/logo", "LOGO.LZH"});
    const Bytes after = read_file("IMG.BIN");
    if (kEndMark + c.new_footprint - kOld < kAreaLimit) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(after_banner(r.out), "Combine LOGO.LZH file to IMG.BIN...\n");
        EXPECT_EQ(r.err, "");
        // The chain closes up across the windows and the new logo follows it.
        ImageRecipe result = recipe;
        result.members = {fill, high, logo};
        EXPECT_EQ(after, after_run(build_image(result), before,
                                               static_cast<std::size_t>(layout.checksum_offset)));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cat({"IMG.BIN have not enough space for adding ROM. (Over ",
                          hex4(kEndMark + c.new_footprint - kOld - kAreaLimit), "h bytes)\n",
                          "!!! Combine Logo have some error.\n"}));
    EXPECT_EQ(after_banner(r.out), "Combine LOGO.LZH file to IMG.BIN...\n\n\n");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(AddReplace, SecondWindowReplacement,
                         ::testing::Values(SecondWindowRoomCase{"fits after the removal, one byte to spare", 0x27FF},
                                           SecondWindowRoomCase{"would end exactly at the limit", 0x2800},
                                           SecondWindowRoomCase{"over by 0x234", 0x2A34}),
                         CaseLabel{});

// A refused ISA input still has its load address skipped: the run goes on with the next option.
TEST(AddReplace, RefusedIsaInputStillConsumesItsAddress) {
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
    EXPECT_EQ(read_file("IMG.BIN"), after_run(build_image(result), before, recipe));
}

// Footprints: A.BIN 0x121, a VGA member 0x822 (name of 6 characters, 0x800 ROM bytes).
INSTANTIATE_TEST_SUITE_P(
    AddReplace, StraddlingSlotMember,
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
    CaseLabel{});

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
    EXPECT_EQ(read_file("IMG.BIN"), after_run(build_image(result), before, recipe));
}

INSTANTIATE_TEST_SUITE_P(AddReplace, OtherWithASlotAddress,
                         ::testing::Values(OtherSlotCase{"six VGA", 0x4080, 6, "4080:0", 0x4086},
                                           OtherSlotCase{"26 PCI", 0x4086, 26, "4086:0", 0x40A0},
                                           OtherSlotCase{"8 ISA", 0x40A0, 8, "40A0:0", 0x40A8}),
                         CaseLabel{});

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
        EXPECT_EQ(after, after_run(build_image(result), before, recipe));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), "Combine NEW.LZH file to IMG.BIN...\n\n");
    EXPECT_EQ(r.err, "WARNING : ISA ROM Max 8 slots.\n!!! Combine ISA have some error.\n");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(AddReplace, OldBiosIsa,
                         ::testing::Values(OldBiosIsaCase{"8 ISA, with a load address", 8, {"c800"}, 0},
                                           OldBiosIsaCase{"8 ISA, without a load address", 8, {}, 0},
                                           OldBiosIsaCase{"7 ISA: the last slot is free", 7, {}, 0x40A7}),
                         CaseLabel{});

// A module larger than any the BIOS decodes (1 MiB) would pack into a member that no extract
// could take out again: it is refused before it is packed, whatever it is made from, and the
// image is left as it was. Found by fuzzing: a 2,000,000-byte file was added with status 0.
TEST(AddReplace, AModuleLargerThanAnyTheBiosDecodesIsRefused) {
    TempDir dir;
    // Zeros pack to very little: only the module's own size tells.
    write_file("Z.BIN", Bytes(2000000, 0));
    // A bitmap whose planar form would be 5152 x 800 pixels, 2 MB.
    Bytes bmp(118 + 2576 * 800, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    pakex::write_u32(bmp.data() + 10, 118);
    pakex::write_u32(bmp.data() + 14, 40);
    pakex::write_u32(bmp.data() + 18, 5152);
    pakex::write_u32(bmp.data() + 22, 800);
    pakex::write_u16(bmp.data() + 26, 1);
    pakex::write_u16(bmp.data() + 28, 4);
    write_file("BIG.BMP", bmp);
    // An archive whose member claims more than a module can be.
    write_file("BIG.LZH", raw_member("-lh5-", "BIG.BIN", pattern_bytes(0x100, 1), 0x200000, 0x7000));
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"/err", "IMG.BIN", "/oem3", "Z.BIN"}, "CAUTION: Z.BIN module is 1E8480h bytes, more than the 100000h bytes"},
        {{"/err", "IMG.BIN", "/logo", "BIG.BMP"}, "CAUTION: BIG.BMP file makes a logo of 1F723Ch bytes"},
        {{"/err", "IMG.BIN", "/oem3", "BIG.LZH"}, "CAUTION: BIG.LZH module is 200000h bytes"},
    };
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    const Bytes image = build_image(recipe);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[3]);
        write_file("IMG.BIN", image);
        std::vector<std::string> args = {"pakex"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_pakex_in_process(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Adding"), std::string::npos) << r.out;
        EXPECT_EQ(read_file("IMG.BIN"), image);
        EXPECT_FALSE(exists("bios.rom"));
    }
}
