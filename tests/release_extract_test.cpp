// Releasing and extracting modules, seen through whole runs: the slot menu, the search, the
// window crossing, the keyboard-controller ROM and the files the extraction writes.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstdio>

#include "expected_text.h"
#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/archive_files.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "driver/option_flows.h"
#include "pakex/edit.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/probe.h"
#include "driver/run_state.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

const std::string kNamePrompt = "Enter an extract file Name:";

Bytes module(const std::string& name, std::uint16_t type, std::size_t size, std::uint32_t seed) {
    return stored_member(name, pattern_bytes(size, seed), type);
}

ImageRecipe recipe_of(Layout layout, std::vector<Bytes> members, Bytes kbc = {}) {
    ImageRecipe recipe;
    recipe.layout = layout;
    recipe.members = std::move(members);
    recipe.kbc = std::move(kbc);
    return recipe;
}

// The image of `recipe` with member `index` taken out of the chain, as a run writes it.
Bytes without(const ImageRecipe& recipe, std::size_t index) {
    ImageRecipe fewer = recipe;
    fewer.members.erase(fewer.members.begin() + static_cast<long>(index));
    return after_run(build_image(fewer), build_image(recipe), recipe);
}

// Offset of the first byte where two images differ, -1 when they are equal: a readable
// failure for 128 KB comparisons.
long first_difference(const Bytes& a, const Bytes& b) {
    if (a == b) return -1;
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<long>(at.first - a.begin());
}

RunResult run(const ImageRecipe& recipe, const std::vector<std::string>& options, const std::string& input = "") {
    write_file("img.bin", build_image(recipe));
    std::vector<std::string> args{"pakex", "img.bin"};
    args.insert(args.end(), options.begin(), options.end());
    return run_pakex_in_process(args, {}, input);
}

}  // namespace

TEST(Release, PlainVgaModuleWithoutSlotMembers) {
    TempDir dir;
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x300, 1),
                                                      module("VGA.BIN", 0x7000, 0x1000, 2),
                                                      module("EPA.BIN", 0x4002, 0x200, 3)});
    const RunResult r = run(recipe, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "[VGA] ROM is release\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 1)), -1);
}

TEST(Release, OneVgaSlotMemberIsTakenWithoutAPrompt) {
    TempDir dir;
    // The plain module 0x7000 is not looked at once the series has a member.
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("VGA.BIN", 0x7000, 0x100, 1),
                                                      module("VGA3.BIN", 0x4082, 0x800, 2)});
    const RunResult r = run(recipe, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [3] : VGA3.BIN\n[VGA-3] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 1)), -1);
}

// Every kind with a slot series, on images with several members of it and on an old BIOS,
// where the menu is never shown.
TEST(Release, SlotMenuAnswers) {
    TempDir dir;
    const ImageRecipe pci = recipe_of(Layout::one_mbit, {module("PCI_A.ROM", 0x4086, 0x400, 1),
                                                         module("VGA1.BIN", 0x4080, 0x300, 2),  // other series
                                                         module("PCI_C.ROM", 0x4088, 0x500, 3)});
    const std::string pci_menu = "PCI ROM - - - [A] : PCI_A.ROM\nPCI ROM - - - [C] : PCI_C.ROM\nEnter a choice:";
    const ImageRecipe isa = recipe_of(Layout::one_mbit, {module("ISA_B.ROM", 0x40A1, 0x400, 1),
                                                         module("ISA_2.ROM", 0x40A5, 0x500, 2),
                                                         module("LOGO.BMP", 0x4000, 0x100, 3)});
    const std::string isa_menu = "ISA ROM - - - [B] : ISA_B.ROM\nISA ROM - - - [2] : ISA_2.ROM\nEnter a choice:";
    // Slots 1 and 4; the plain module and the PCI slot member are not the menu's.
    const ImageRecipe vga = recipe_of(Layout::one_mbit, {module("VGA.BIN", 0x7000, 0x200, 4),
                                                         module("VGA1.BIN", 0x4080, 0x300, 5),
                                                         module("PCI_A.ROM", 0x4086, 0x400, 6),
                                                         module("VGA4.BIN", 0x4083, 0x500, 7)});
    const std::string vga_menu = "VGA ROM - - - [1] : VGA1.BIN\nVGA ROM - - - [4] : VGA4.BIN\nEnter a choice:";
    // On an old BIOS "/vga" means the module 0x7000 and "/ncr" the module 0x0800.
    ImageRecipe old_vga = vga;
    old_vga.old_bios = true;
    ImageRecipe old_slots_only = recipe_of(Layout::one_mbit, {module("VGA1.BIN", 0x4080, 0x300, 5),
                                                              module("VGA4.BIN", 0x4083, 0x500, 7)});
    old_slots_only.old_bios = true;
    ImageRecipe old_ncr = recipe_of(Layout::one_mbit, {module("PCI_A.ROM", 0x4086, 0x400, 1),
                                                       module("NCR.ROM", 0x0800, 0x600, 8)});
    old_ncr.old_bios = true;

    const std::vector<std::string> pci_then_logo = {"/pci", "release", "/logo", "release"};
    const std::vector<std::string> vga_then_logo = {"/vga", "release", "/logo", "release"};
    const std::string logo_not_found = "Can't found [Logo] ROM...\n";
    struct Case {
        const char* what;
        const ImageRecipe& recipe;
        std::vector<std::string> options;
        std::string input;
        std::string out;
        Bytes image;
    };
    const Case cases[] = {
        {"PCI small c", pci, pci_then_logo, "c\n", pci_menu + "[PCI-C] ROM is release\n" + logo_not_found,
         without(pci, 2)},
        {"PCI capital C", pci, pci_then_logo, "C", pci_menu + "[PCI-C] ROM is release\n" + logo_not_found,
         without(pci, 2)},
        {"PCI A", pci, pci_then_logo, "A", pci_menu + "[PCI-A] ROM is release\n" + logo_not_found, without(pci, 0)},
        // A valid letter of an empty slot: the search does not find it and the run goes on.
        {"PCI empty slot B", pci, pci_then_logo, "B", pci_menu + "Can't found [PCI] ROM...\n" + logo_not_found,
         build_image(pci)},
        // Any other character, or none at all, ends the run at once: "/logo" never runs.
        {"PCI digit", pci, pci_then_logo, "7", pci_menu, build_image(pci)},
        {"PCI end of input", pci, pci_then_logo, "", pci_menu, build_image(pci)},
        {"ISA digit 2", isa, {"/isa", "release"}, "2", isa_menu + "[ISA-2] ROM is release\n", without(isa, 1)},
        {"ISA small b", isa, {"/isa", "release"}, "b", isa_menu + "[ISA-B] ROM is release\n", without(isa, 0)},
        // Slot 9: no member can hold it.
        {"ISA digit 6", isa, {"/isa", "release"}, "6", isa_menu + "Can't found [ISA] ROM...\n", build_image(isa)},
        {"VGA 4", vga, vga_then_logo, "4\n", vga_menu + "[VGA-4] ROM is release\n" + logo_not_found, without(vga, 3)},
        {"VGA 1", vga, vga_then_logo, "1", vga_menu + "[VGA-1] ROM is release\n" + logo_not_found, without(vga, 1)},
        {"VGA empty slot 3", vga, vga_then_logo, "3", vga_menu + "Can't found [VGA] ROM...\n" + logo_not_found,
         build_image(vga)},
        {"VGA empty slot 6", vga, vga_then_logo, "6", vga_menu + "Can't found [VGA] ROM...\n" + logo_not_found,
         build_image(vga)},
        {"VGA 0", vga, vga_then_logo, "0", vga_menu, build_image(vga)},
        {"VGA 7", vga, vga_then_logo, "7", vga_menu, build_image(vga)},
        {"VGA letter", vga, vga_then_logo, "a", vga_menu, build_image(vga)},
        // The typed answer stays unread.
        {"old BIOS VGA", old_vga, vga_then_logo, "4", "[VGA] ROM is release\n" + logo_not_found, without(old_vga, 0)},
        {"old BIOS VGA slots only", old_slots_only, vga_then_logo, "1", "Can't found [VGA] ROM...\n" + logo_not_found,
         build_image(old_slots_only)},
        {"old BIOS NCR", old_ncr, {"/ncr", "release"}, "A", "[NCR] ROM is release", without(old_ncr, 1)},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.recipe, c.options, c.input);
        EXPECT_EQ(r.out, kBanner + c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(first_difference(read_file("img.bin"), c.image), -1) << c.what;
    }
}

TEST(Release, ScsiKindsUseThePciSeriesAndEchoTheArgument) {
    TempDir dir;
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x100, 1),
                                                      module("AIC7850.ROM", 0x4087, 0x900, 2)});
    const RunResult r = run(recipe, {"/ncr", "RELEASE"});
    EXPECT_EQ(r.out, kBanner + "PCI ROM - - - [B] : AIC7850.ROM\n[NCR] ROM is RELEASE");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 1)), -1);

    // Without series members "/aha" looks for its plain module.
    const ImageRecipe plain = recipe_of(Layout::one_mbit, {module("AHA.ROM", 0x1000, 0x300, 3),
                                                       module("LOGO.BMP", 0x4000, 0x100, 1)});
    const RunResult a = run(plain, {"/aha", "Release"});
    EXPECT_EQ(a.out, kBanner + "[AHA] ROM is Release");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(plain, 0)), -1);
}

TEST(Release, NotFoundMessages) {
    TempDir dir;
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("VGA.BIN", 0x7000, 0x100, 1)});
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    const Case cases[] = {
        {{"/logo", "extract"}, "Can't found [Logo] ROM...\n"},
        {{"/pci", "release"}, "Can't found [PCI] ROM...\n"},
        {{"/isa", "extract"}, "Can't found [ISA] ROM...\n"},
        {{"/ncr", "release"}, "Can't found [NCR] ROM...\n"},  // no 0x0800 module
        {{"/acpitbl", "release"}, "Can't found [ACPI] ROM...\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(recipe, c.options);
        EXPECT_EQ(r.out, kBanner + c.out) << c.options[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << c.options[0];
    }
}

TEST(Release, LastMemberLeavesTheEndMarkBehindTheOneBefore) {
    TempDir dir;
    for (const Layout layout : {Layout::one_mbit, Layout::two_mbit}) {
        const ImageRecipe recipe = recipe_of(layout, {module("LOGO.BMP", 0x4000, 0x700, 1),
                                                module("EPA.BIN", 0x4002, 0x2345, 2)});
        const RunResult r = run(recipe, {"/epa", "release"});
        EXPECT_EQ(r.out, kBanner + "[EPA] ROM is release");
        const Bytes image = read_file("img.bin");
        EXPECT_EQ(first_difference(image, without(recipe, 1)), -1);
        const std::size_t end = layout_of(recipe).chain_file_offset + recipe.members[0].size();
        EXPECT_EQ(image[end + 7], 0xFF);  // the compressed size of the end mark
    }
}

TEST(Release, TwoMbitAcrossTheWindows) {
    TempDir dir;
    // A member starting 0x100 bytes before the end of the first window with footprint 0x300,
    // and one behind it in the second window.
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, 0xFF00 - 36, 1),
                                                      module("STRADDLE.ROM", 0x4002, 0x300 - 40, 2),
                                                      module("LOGO.BMP", 0x4000, 0x1234, 3),
                                                      module("FNT0.BIN", 0x4008, 0x800, 4)});
    ASSERT_EQ(recipe.members[0].size(), 0xFF00u);
    ASSERT_EQ(recipe.members[1].size(), 0x300u);
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::vector<std::size_t> removed;  // member indexes, highest first
    };
    const Case cases[] = {
        {{"/epa", "release"}, "[EPA] ROM is release", {1}},
        // The search crosses into the second window; the release changes only that window.
        {{"/logo", "release"}, "[Logo] ROM is release", {2}},
        // A release in the first window carries bytes over, then the first window is loaded
        // again: the options after it see the image as it now is.
        {{"/epa", "release", "/logo", "release", "/fnt0", "release"},
         "[EPA] ROM is release[Logo] ROM is release[FNT0] ROM is release", {3, 2, 1}},
        {{"/cpucode", "release", "/fnt0", "release"}, "[CPUCODE] ROM is release[FNT0] ROM is release", {3, 0}},
    };
    for (const Case& c : cases) {
        const RunResult r = run(recipe, c.options);
        EXPECT_EQ(r.out, kBanner + c.out) << c.out;
        ImageRecipe expected = recipe;
        for (std::size_t index : c.removed) expected.members.erase(expected.members.begin() + static_cast<long>(index));
        EXPECT_EQ(first_difference(read_file("img.bin"), after_run(build_image(expected), build_image(recipe), recipe)), -1) << c.out;
    }
}

TEST(Release, StoredNamesAreShownCutTo39Characters) {
    TempDir dir;
    const std::string long_name(60, 'N');
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module(long_name + ".ROM", 0x4080, 0x100, 1)});
    const RunResult r = run(recipe, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [1] : " + std::string(39, 'N') + "\n[VGA-1] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 0)), -1);
}

TEST(KeyboardRom, ReleaseExtractAndScansBehindIt) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("VGA.BIN", 0x4080, 0x800, 1),
                                                      module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);

    const RunResult x = run(recipe, {"/KBC", "extract"}, "kbc.bin\n");
    EXPECT_EQ(x.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n");
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(read_file("kbc.bin"), rom);
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"img.bin", "kbc.bin"}));

    const RunResult rel = run(recipe, {"/kbc", "release"});
    EXPECT_EQ(rel.out, kBanner + "[KBC] ROM is release\n");
    ImageRecipe no_rom = recipe;
    no_rom.kbc.clear();
    EXPECT_EQ(first_difference(read_file("img.bin"), after_run(build_image(no_rom), build_image(recipe), recipe)), -1);

    const RunResult vga = run(recipe, {"/vga", "release"});
    EXPECT_EQ(vga.out, kBanner + "VGA ROM - - - [1] : VGA.BIN\n[VGA-1] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 0)), -1);

    // No ROM at the start of the area: nothing is done and nothing said.
    const RunResult none = run(no_rom, {"/KBC", "extract"}, "kbc2.bin\n");
    EXPECT_EQ(none.out, kBanner);
    EXPECT_EQ(none.err, "");
    EXPECT_FALSE(exists("kbc2.bin"));
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(no_rom)), -1);
}

TEST(KeyboardRom, LongestRomRunsIntoTheSecondWindow) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x10007, 0xFF);  // 256 * 0xFF + 0xFF + 8
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
    const RunResult x = run(recipe, {"/KBC", "extract", "/logo", "release"}, "kbc.bin");
    EXPECT_EQ(x.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n[Logo] ROM is release");
    EXPECT_EQ(read_file("kbc.bin"), rom);
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 0)), -1);

    const RunResult rel = run(recipe, {"/KBC", "release", "/logo", "release"});
    EXPECT_EQ(rel.out, kBanner + "[KBC] ROM is release\n[Logo] ROM is release");
    EXPECT_EQ(first_difference(read_file("img.bin"), after_run(build_image(recipe_of(Layout::two_mbit, {})), build_image(recipe), recipe)), -1);
}

TEST(ExtractName, RefusedNamesWriteNothing) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
    const std::string forty(40, 'x');
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"/logo", "extract"}, forty, "The file name " + forty + " is longer than 39 characters; nothing is extracted.\n"},
        {{"/KBC", "extract"}, forty, "The file name " + forty + " is longer than 39 characters; nothing is extracted.\n"},
        {{"/logo", "extract"}, "  \n", "No extract file name was typed; nothing is extracted.\n"},
        {{"/logo", "extract"}, "./img.bin", "CAUTION: ./img.bin file is the BIOS image being edited; choose another file name.\n"},
        {{"/KBC", "extract"}, "img.bin", "CAUTION: img.bin file is the BIOS image being edited; choose another file name.\n"},
        {{"/logo", "extract"}, "original.tmp",
         "CAUTION: original.tmp file is the scratch file original.tmp of this program; choose another file name.\n"},
        {{"/KBC", "extract"}, "./FILE_BUF.BIN",
         "CAUTION: ./FILE_BUF.BIN file is the scratch file FILE_BUF.BIN of this program; choose another file name.\n"},
        {{"/logo", "extract"}, "bios.rom",
         "CAUTION: bios.rom file is the scratch file bios.rom of this program; choose another file name.\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(recipe, c.options, c.input);
        EXPECT_EQ(r.out, kBanner + kNamePrompt) << c.input;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << c.input;
    }
    // With "/err" a refused name counts as a failure of the option.
    const RunResult reported = [&] {
        write_file("img.bin", build_image(recipe));
        return run_pakex_in_process({"pakex", "/err", "img.bin", "/logo", "extract"}, {}, forty);
    }();
    EXPECT_EQ(reported.status, 1);
    EXPECT_NE(reported.err.find("!!! Combine Logo have some error.\n"), std::string::npos);
}

TEST(ExtractName, FilesThatCannotBeWrittenLeaveTheOldOnes) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
    const Bytes old_contents = {'o', 'l', 'd'};

    // The target cannot be put in place (its directory does not exist).
    const RunResult missing_dir = run(recipe, {"/KBC", "extract"}, "nodir/kbc.bin");
    EXPECT_EQ(missing_dir.out, kBanner + kNamePrompt);
    EXPECT_EQ(missing_dir.err, "Can't write nodir/kbc.bin file (No such file or directory)\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);

    // "FILE_BUF.BIN" cannot be created: the existing target stays as it was.
    write_file("logo.bmp", old_contents);
    ASSERT_TRUE(std::filesystem::create_directory("FILE_BUF.BIN"));
    const RunResult no_copy = run(recipe, {"/logo", "extract"}, "logo.bmp");
    EXPECT_EQ(no_copy.out, kBanner + kNamePrompt);
    EXPECT_EQ(no_copy.err, "Can't create FILE_BUF.BIN file\n");
    EXPECT_EQ(read_file("logo.bmp"), old_contents);
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);

    // The raw ROM replaces an existing file of that name in one step.
    write_file("kbc.bin", old_contents);
    const RunResult replaced = run(recipe, {"/KBC", "extract"}, "kbc.bin");
    EXPECT_EQ(replaced.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n");
    EXPECT_EQ(read_file("kbc.bin"), rom);
}

// The slot menu's scan moves to the second window and back. Changes an earlier option made in
// the first window must not be lost on the way.
TEST(Release, SlotMenuKeepsEarlierChangesOfTheFirstWindow) {
    TempDir dir;
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, 0xFF00 - 36, 1),
                                                      module("STRADDLE.ROM", 0x4002, 0x300 - 40, 2),
                                                      module("VGA.BIN", 0x4080, 0x800, 3)});
    write_file("img.bin", build_image(recipe));

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    pakex::platform::Console console({out, err, in, false});
    pakex::platform::ExitHandlers exit_handlers;
    pakex::CommandLine line;
    line.args = {"pakex", "img.bin", "/vga", "release"};
    line.image_path = "img.bin";
    line.first_option = 2;
    pakex::CurrentOption option;
    option.code = pakex::kVga;
    option.position = 2;
    option.argument_position = 3;
    option.stands_alone = false;
    option.argument = "release";
    option.type_word = 0x4080;
    // An earlier option changed a byte of the first window.
    Bytes changed = build_image(recipe);
    changed[0x1000] = static_cast<std::uint8_t>(changed[0x1000] ^ 0xA5);
    pakex::edit::EditOutcome opened;
    const auto session = pakex::edit::EditSession::from_bytes(changed, "img.bin", opened);
    ASSERT_TRUE(opened.done());
    pakex::OptionRun run{console, line, option, *session, exit_handlers};

    const pakex::OptionOutcome outcome = pakex::release_or_extract(run);
    EXPECT_FALSE(outcome.failed);
    EXPECT_FALSE(outcome.ends_run);

    Bytes expected = without(recipe, 2);
    expected[0x1000] = static_cast<std::uint8_t>(expected[0x1000] ^ 0xA5);
    const Bytes now = session->bytes();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 0x20000, expected.begin()));
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
}

namespace {

Bytes corpus_member(const std::string& id) {
    return read_file(std::string(PAKEX_CORPUS_DIR) + "/members/" + id + ".lzh");
}

}  // namespace

TEST(Extract, OneVgaSlotMemberIntoTheTypedName) {
    TempDir dir;
    const Bytes data = pattern_bytes(20000, 7);  // more than two 8 KB chunks
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x300, 1),
                                                      stored_member("VGA3.BIN", data, 0x4082)});
    const RunResult r = run(recipe, {"/vga", "extract"}, "vga3.bin\n");
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [3] : VGA3.BIN\n" + kNamePrompt + "[VGA-3] ROM is extracted\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("vga3.bin"), data);
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1);
    // "FILE_BUF.BIN" is gone and "original.tmp" became the target.
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"img.bin", "vga3.bin"}));
}

TEST(Extract, ResultLinesFollowTheKind) {
    TempDir dir;
    const Bytes data = pattern_bytes(0x500, 9);
    struct Case {
        std::vector<std::string> options;
        std::uint16_t type;
        std::string out;
    };
    const Case cases[] = {
        {{"/vga", "EXTRACT"}, 0x7000, kNamePrompt + "[VGA] ROM is extracted\n"},
        {{"/pci", "extract"}, 0x4089, "PCI ROM - - - [D] : M.ROM\n" + kNamePrompt + "[PCI-D] ROM is extracted\n"},
        {{"/isa", "extract"}, 0x40A7, "ISA ROM - - - [4] : M.ROM\n" + kNamePrompt + "[ISA-4] ROM is extracted\n"},
        {{"/blg", "Extract"}, 0x1000, kNamePrompt + "[BLG] ROM is Extract"},
        {{"/oem7", "extract"}, 0x4019, kNamePrompt + "[OEM7] ROM is extract"},
    };
    for (const Case& c : cases) {
        const ImageRecipe recipe = recipe_of(Layout::one_mbit, {stored_member("M.ROM", data, c.type)});
        const RunResult r = run(recipe, c.options, "out.rom");
        EXPECT_EQ(r.out, kBanner + c.out) << c.options[0];
        EXPECT_EQ(read_file("out.rom"), data) << c.options[0];
        std::remove("out.rom");
    }
}

TEST(Extract, CompressedMembersDecodeToWhatWasPacked) {
    TempDir dir;
    // Members written by two different LHA programs (18092 bytes, CRC-16 0xA33A), one in a
    // 1 Mbit area and one straddling the two windows of a 2 Mbit image.
    for (const char* id : {"001", "021"}) {
        const Bytes member = retyped_member(corpus_member(id), 0x4003);
        const ImageRecipe one = recipe_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x300, 1), member});
        const RunResult r = run(one, {"/acpi", "extract"}, "acpi.bin");
        EXPECT_EQ(r.out, kBanner + kNamePrompt + "[ACPI] ROM is extract") << id;
        EXPECT_EQ(r.err, "") << id;
        const Bytes out = read_file("acpi.bin");
        EXPECT_EQ(out.size(), 18092u) << id;
        EXPECT_EQ(pakex::lzh::crc16(out.data(), out.size()), 0xA33A) << id;
        std::remove("acpi.bin");

        const std::size_t fill = 0x10000 - 0x1000 - 36;  // the member starts 0x1000 before the end
        const ImageRecipe two = recipe_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, fill, 1), member});
        const RunResult s = run(two, {"/acpi", "extract"}, "acpi.bin");
        EXPECT_EQ(s.out, kBanner + kNamePrompt + "[ACPI] ROM is extract") << id;
        EXPECT_EQ(read_file("acpi.bin"), out) << id;
        std::remove("acpi.bin");
    }
}

TEST(Extract, MemberStraddlingTheWindows) {
    TempDir dir;
    // 0x100 bytes in the first window, 0x200 at the start of the second; a member behind it.
    const Bytes data = pattern_bytes(0x300 - 40, 5);
    const ImageRecipe recipe = recipe_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, 0xFF00 - 36, 1),
                                                      stored_member("STRADDLE.ROM", data, 0x4002),
                                                      module("LOGO.BMP", 0x4000, 0x1234, 3)});
    // After the extraction the second window is loaded; the next option still sees the image
    // whole.
    const RunResult r = run(recipe, {"/epa", "extract", "/logo", "release"}, "epa.bin");
    EXPECT_EQ(r.out, kBanner + kNamePrompt + "[EPA] ROM is extract[Logo] ROM is release");
    EXPECT_EQ(read_file("epa.bin"), data);
    EXPECT_EQ(first_difference(read_file("img.bin"), without(recipe, 2)), -1);
}

TEST(Extract, ExistingTargetIsReplacedOnlyBySoundData) {
    TempDir dir;
    const Bytes data = pattern_bytes(0x800, 11);
    const Bytes old_contents = {'o', 'l', 'd'};
    const std::string name39 = std::string(35, 'n') + ".bin";
    ASSERT_EQ(name39.size(), 39u);

    // A sound member replaces the file, whatever its name's length up to 39 characters.
    const ImageRecipe good = recipe_of(Layout::one_mbit, {stored_member("LOGO.BMP", data, 0x4000)});
    write_file(name39, old_contents);
    const RunResult r = run(good, {"/logo", "extract"}, name39);
    EXPECT_EQ(r.out, kBanner + kNamePrompt + "[Logo] ROM is extract");
    EXPECT_EQ(read_file(name39), data);

    // A member whose data fails its CRC: the old file stays, the decoded data is kept aside.
    write_file("logo.bmp", old_contents);
    const ImageRecipe bad_crc = recipe_of(Layout::one_mbit, {raw_member("-lh0-", "LOGO.BMP", data, 0x800, 0x4000, 0, 0x1234)});
    const RunResult bad = run(bad_crc, {"/logo", "extract"}, "logo.bmp");
    EXPECT_EQ(bad.out, kBanner + kNamePrompt);
    EXPECT_EQ(bad.err,
              "CRC error in FILE_BUF.BIN file\nCAUTION: the data fails its CRC check; logo.bmp file is left as it was.\n");
    EXPECT_EQ(read_file("logo.bmp"), old_contents);
    EXPECT_EQ(read_file("original.tmp"), data);
    EXPECT_FALSE(exists("FILE_BUF.BIN"));
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(bad_crc)), -1);

    // The target's directory does not exist.
    const RunResult no_dir = run(good, {"/logo", "extract"}, "nodir/logo.bmp");
    EXPECT_EQ(no_dir.out, kBanner + kNamePrompt);
    EXPECT_EQ(no_dir.err, "Can't write nodir/logo.bmp file (No such file or directory)\n");
    EXPECT_FALSE(exists("FILE_BUF.BIN"));
}

TEST(Extract, DamagedArchiveEndsTheRunAndKeepsEverything) {
    TempDir dir;
    // A stored member that claims more data than it holds: the codec cannot read it.
    const Bytes old_contents = {'o', 'l', 'd'};
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {raw_member("-lh0-", "LOGO.BMP", pattern_bytes(0x100, 3), 0x4000,
                                                                 0x4000)});
    write_file("logo.bmp", old_contents);
    const Bytes image = build_image(recipe);
    write_file("img.bin", image);
    const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/logo", "extract", "/logo", "release"}, {},
                                             "logo.bmp");
    EXPECT_EQ(r.status, 1);
    // The codec's message, and neither this option's result line nor the next option's.
    EXPECT_EQ(r.out, kBanner + kNamePrompt + "Can't read\n");
    EXPECT_EQ(read_file("logo.bmp"), old_contents);
    EXPECT_EQ(read_file("img.bin"), image);
    EXPECT_FALSE(exists("FILE_BUF.BIN"));
}

TEST(Release, MemberRunningPastTheAreaIsLeftAlone) {
    TempDir dir;
    // A size field that makes the footprint run past the area limit of a 1 Mbit image.
    Bytes damaged = module("LOGO.BMP", 0x4000, 0x100, 1);
    pakex::write_u32(damaged.data() + 7, 0xC000);
    damaged = retyped_member(damaged, 0x4000);
    const ImageRecipe recipe = recipe_of(Layout::one_mbit, {module("EPA.BIN", 0x4002, 0x200, 2), damaged});
    for (const char* verb : {"release", "extract"}) {
        const RunResult r = run(recipe, {"/logo", verb}, "logo.bmp");
        EXPECT_EQ(r.out, kBanner) << verb;
        EXPECT_EQ(r.err, "CAUTION: [Logo] ROM runs past the end of the compressed area; nothing is done.\n") << verb;
        EXPECT_EQ(first_difference(read_file("img.bin"), build_image(recipe)), -1) << verb;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << verb;
    }
}

// A member whose header runs over the end of the first window of a 2 Mbit image: the data CRC
// behind its name lies in the second window, and must be read from there, not from past the
// end of the window copy.
TEST(Extract, HeaderStraddlingTheWindowsKeepsItsCrc) {
    TempDir dir;
    const Bytes data = pattern_bytes(0x400, 21);
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members = {filler_member(0xFFE8, 0x4012, "FILL.BIN"), stored_member("EPA.BIN", data, 0x4002),
                      stored_member("LOGO.BM", pattern_bytes(0x100, 22), 0x4000)};
    const RunResult r = run(recipe, {"/epa", "extract"}, "epa.bin");
    EXPECT_EQ(r.out, kBanner + kNamePrompt + "[EPA] ROM is extract");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("epa.bin"), data);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"epa.bin", "img.bin"}));
}
