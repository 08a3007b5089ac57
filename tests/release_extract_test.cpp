// Releasing and extracting modules, seen through whole runs: the slot menu, the search, the
// window crossing, the keyboard-controller ROM and the files the extraction writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "image_builder.h"
#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/flows.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/probe.h"
#include "pakex/run_state.h"
#include "pakex/session.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

const std::string kBanner = "PAKEX V1.30B (C) 2026 The pakex developers. All rights reserved.\n";
const std::string kNamePrompt = "Enter an extract file Name:";

Bytes module(const std::string& name, std::uint16_t type, std::size_t size, std::uint32_t seed) {
    return stored_member(name, pattern_bytes(size, seed), type);
}

ImageSpec spec_of(Layout layout, std::vector<Bytes> members, Bytes kbc = {}) {
    ImageSpec spec;
    spec.layout = layout;
    spec.members = std::move(members);
    spec.kbc = std::move(kbc);
    return spec;
}

// `expected` as a run that started from the image of `original` writes it: the second
// checksum byte moves by as much as the first.
Bytes after_run(const ImageSpec& original, Bytes expected) {
    const Bytes before = build_image(original);
    const auto at = static_cast<std::size_t>(layout_of(original).checksum_offset);
    expected[at + 1] = static_cast<std::uint8_t>(before[at + 1] + expected[at] - before[at]);
    return expected;
}

// The image of `spec` with member `index` taken out of the chain, as a run writes it.
Bytes without(const ImageSpec& spec, std::size_t index) {
    ImageSpec fewer = spec;
    fewer.members.erase(fewer.members.begin() + static_cast<long>(index));
    return after_run(spec, build_image(fewer));
}

// Offset of the first byte where two images differ, -1 when they are equal: a readable
// failure for 128 KB comparisons.
long first_difference(const Bytes& a, const Bytes& b) {
    if (a == b) return -1;
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<long>(at.first - a.begin());
}

RunResult run(const ImageSpec& spec, const std::vector<std::string>& options, const std::string& input = "") {
    write_file("img.bin", build_image(spec));
    std::vector<std::string> args{"pakex", "img.bin"};
    args.insert(args.end(), options.begin(), options.end());
    return run_pakex_in_process(args, {}, input);
}

}  // namespace

TEST(Release, PlainVgaModuleWithoutSlotMembers) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x300, 1),
                                                      module("VGA.BIN", 0x7000, 0x1000, 2),
                                                      module("EPA.BIN", 0x4002, 0x200, 3)});
    const RunResult r = run(spec, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "[VGA] ROM is release\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 1)), -1);
}

TEST(Release, OneVgaSlotMemberIsTakenWithoutAPrompt) {
    TempDir dir;
    // The plain module 0x7000 is not looked at once the series has a member.
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("VGA.BIN", 0x7000, 0x100, 1),
                                                      module("VGA3.BIN", 0x4082, 0x800, 2)});
    const RunResult r = run(spec, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [3] : VGA3.BIN\n[VGA-3] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 1)), -1);
}

TEST(Release, PciSlotChoices) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("PCI_A.ROM", 0x4086, 0x400, 1),
                                                      module("VGA1.BIN", 0x4080, 0x300, 2),  // other series
                                                      module("PCI_C.ROM", 0x4088, 0x500, 3)});
    const std::string menu = kBanner + "PCI ROM - - - [A] : PCI_A.ROM\nPCI ROM - - - [C] : PCI_C.ROM\nEnter a choice:";
    const std::string logo_not_found = "Can't found [Logo] ROM...\n";
    struct Case {
        std::string input;
        std::string out;
        Bytes image;
    };
    const Case cases[] = {
        {"c\n", menu + "[PCI-C] ROM is release\n" + logo_not_found, without(spec, 2)},
        {"C", menu + "[PCI-C] ROM is release\n" + logo_not_found, without(spec, 2)},
        {"A", menu + "[PCI-A] ROM is release\n" + logo_not_found, without(spec, 0)},
        // A valid letter of an empty slot: the search does not find it and the run goes on.
        {"B", menu + "Can't found [PCI] ROM...\n" + logo_not_found, build_image(spec)},
        // Any other character, or none at all, ends the run at once: "/logo" never runs.
        {"7", menu, build_image(spec)},
        {"", menu, build_image(spec)},
    };
    for (const Case& c : cases) {
        const RunResult r = run(spec, {"/pci", "release", "/logo", "release"}, c.input);
        EXPECT_EQ(r.out, c.out) << "input " << c.input;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first_difference(read_file("img.bin"), c.image), -1) << "input " << c.input;
    }
}

TEST(Release, IsaDigitChoosesThePlainSlots) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("ISA_B.ROM", 0x40A1, 0x400, 1),
                                                      module("ISA_2.ROM", 0x40A5, 0x500, 2),
                                                      module("LOGO.BMP", 0x4000, 0x100, 3)});
    const std::string menu = kBanner + "ISA ROM - - - [B] : ISA_B.ROM\nISA ROM - - - [2] : ISA_2.ROM\nEnter a choice:";
    struct Case {
        std::string input;
        std::string out;
        Bytes image;
    };
    const Case cases[] = {
        {"2", menu + "[ISA-2] ROM is release\n", without(spec, 1)},
        {"b", menu + "[ISA-B] ROM is release\n", without(spec, 0)},
        {"6", menu + "Can't found [ISA] ROM...\n", build_image(spec)},  // slot 9: no member can hold it
    };
    for (const Case& c : cases) {
        const RunResult r = run(spec, {"/isa", "release"}, c.input);
        EXPECT_EQ(r.out, c.out) << "input " << c.input;
        EXPECT_EQ(first_difference(read_file("img.bin"), c.image), -1) << "input " << c.input;
    }
}

TEST(Release, ScsiKindsUseThePciSeriesAndEchoTheArgument) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("LOGO.BMP", 0x4000, 0x100, 1),
                                                      module("AIC7850.ROM", 0x4087, 0x900, 2)});
    const RunResult r = run(spec, {"/ncr", "RELEASE"});
    EXPECT_EQ(r.out, kBanner + "PCI ROM - - - [B] : AIC7850.ROM\n[NCR] ROM is RELEASE");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 1)), -1);

    // Without series members "/aha" looks for its plain module.
    const ImageSpec plain = spec_of(Layout::one_mbit, {module("AHA.ROM", 0x1000, 0x300, 3),
                                                       module("LOGO.BMP", 0x4000, 0x100, 1)});
    const RunResult a = run(plain, {"/aha", "Release"});
    EXPECT_EQ(a.out, kBanner + "[AHA] ROM is Release");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(plain, 0)), -1);
}

TEST(Release, NotFoundMessages) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::one_mbit, {module("VGA.BIN", 0x7000, 0x100, 1)});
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
        const RunResult r = run(spec, c.options);
        EXPECT_EQ(r.out, kBanner + c.out) << c.options[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first_difference(read_file("img.bin"), build_image(spec)), -1);
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << c.options[0];
    }
}

TEST(Release, LastMemberLeavesTheEndMarkBehindTheOneBefore) {
    TempDir dir;
    for (const Layout layout : {Layout::one_mbit, Layout::two_mbit}) {
        const ImageSpec spec = spec_of(layout, {module("LOGO.BMP", 0x4000, 0x700, 1),
                                                module("EPA.BIN", 0x4002, 0x2345, 2)});
        const RunResult r = run(spec, {"/epa", "release"});
        EXPECT_EQ(r.out, kBanner + "[EPA] ROM is release");
        const Bytes image = read_file("img.bin");
        EXPECT_EQ(first_difference(image, without(spec, 1)), -1);
        const std::size_t end = layout_of(spec).chain_file_offset + spec.members[0].size();
        EXPECT_EQ(image[end + 7], 0xFF);  // the compressed size of the end mark
    }
}

TEST(Release, TwoMbitAcrossTheWindows) {
    TempDir dir;
    // A member starting 0x100 bytes before the end of the first window with footprint 0x300,
    // and one behind it in the second window.
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, 0xFF00 - 36, 1),
                                                      module("STRADDLE.ROM", 0x4002, 0x300 - 40, 2),
                                                      module("LOGO.BMP", 0x4000, 0x1234, 3),
                                                      module("FNT0.BIN", 0x4008, 0x800, 4)});
    ASSERT_EQ(spec.members[0].size(), 0xFF00u);
    ASSERT_EQ(spec.members[1].size(), 0x300u);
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
        const RunResult r = run(spec, c.options);
        EXPECT_EQ(r.out, kBanner + c.out) << c.out;
        ImageSpec expected = spec;
        for (std::size_t index : c.removed) expected.members.erase(expected.members.begin() + static_cast<long>(index));
        EXPECT_EQ(first_difference(read_file("img.bin"), after_run(spec, build_image(expected))), -1) << c.out;
    }
}

TEST(Release, StoredNamesAreShownCutTo39Characters) {
    TempDir dir;
    const std::string long_name(60, 'N');
    const ImageSpec spec = spec_of(Layout::one_mbit, {module(long_name + ".ROM", 0x4080, 0x100, 1)});
    const RunResult r = run(spec, {"/vga", "release"});
    EXPECT_EQ(r.out, kBanner + "VGA ROM - - - [1] : " + std::string(39, 'N') + "\n[VGA-1] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 0)), -1);
}

TEST(KeyboardRom, ReleaseExtractAndScansBehindIt) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("VGA.BIN", 0x4080, 0x800, 1),
                                                      module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);

    const RunResult x = run(spec, {"/KBC", "extract"}, "kbc.bin\n");
    EXPECT_EQ(x.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n");
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(read_file("kbc.bin"), rom);
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(spec)), -1);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"img.bin", "kbc.bin"}));

    const RunResult rel = run(spec, {"/kbc", "release"});
    EXPECT_EQ(rel.out, kBanner + "[KBC] ROM is release\n");
    ImageSpec no_rom = spec;
    no_rom.kbc.clear();
    EXPECT_EQ(first_difference(read_file("img.bin"), after_run(spec, build_image(no_rom))), -1);

    const RunResult vga = run(spec, {"/vga", "release"});
    EXPECT_EQ(vga.out, kBanner + "VGA ROM - - - [1] : VGA.BIN\n[VGA-1] ROM is release\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 0)), -1);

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
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
    const RunResult x = run(spec, {"/KBC", "extract", "/logo", "release"}, "kbc.bin");
    EXPECT_EQ(x.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n[Logo] ROM is release");
    EXPECT_EQ(read_file("kbc.bin"), rom);
    EXPECT_EQ(first_difference(read_file("img.bin"), without(spec, 0)), -1);

    const RunResult rel = run(spec, {"/KBC", "release", "/logo", "release"});
    EXPECT_EQ(rel.out, kBanner + "[KBC] ROM is release\n[Logo] ROM is release");
    EXPECT_EQ(first_difference(read_file("img.bin"), after_run(spec, build_image(spec_of(Layout::two_mbit, {})))), -1);
}

TEST(ExtractName, RefusedNamesWriteNothing) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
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
        const RunResult r = run(spec, c.options, c.input);
        EXPECT_EQ(r.out, kBanner + kNamePrompt) << c.input;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first_difference(read_file("img.bin"), build_image(spec)), -1);
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << c.input;
    }
    // With "/err" a refused name counts as a failure of the option.
    const RunResult reported = [&] {
        write_file("img.bin", build_image(spec));
        return run_pakex_in_process({"pakex", "/err", "img.bin", "/logo", "extract"}, {}, forty);
    }();
    EXPECT_EQ(reported.status, 1);
    EXPECT_NE(reported.err.find("!!! Combine Logo have some error.\n"), std::string::npos);
}

TEST(ExtractName, FilesThatCannotBeWrittenLeaveTheOldOnes) {
    TempDir dir;
    const Bytes rom = kbc_rom(0x1F28);
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("LOGO.BMP", 0x4000, 0x300, 2)}, rom);
    const Bytes old_contents = {'o', 'l', 'd'};

    // The target cannot be put in place (its directory does not exist).
    const RunResult missing_dir = run(spec, {"/KBC", "extract"}, "nodir/kbc.bin");
    EXPECT_EQ(missing_dir.out, kBanner + kNamePrompt);
    EXPECT_EQ(missing_dir.err, "Can't write nodir/kbc.bin file\n");
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(spec)), -1);

    // "FILE_BUF.BIN" cannot be created: the existing target stays as it was.
    write_file("logo.bmp", old_contents);
    ASSERT_EQ(::mkdir("FILE_BUF.BIN", 0755), 0);
    const RunResult no_copy = run(spec, {"/logo", "extract"}, "logo.bmp");
    EXPECT_EQ(no_copy.out, kBanner + kNamePrompt);
    EXPECT_EQ(no_copy.err, "Can't create FILE_BUF.BIN file\n");
    EXPECT_EQ(read_file("logo.bmp"), old_contents);
    EXPECT_EQ(first_difference(read_file("img.bin"), build_image(spec)), -1);

    // The raw ROM replaces an existing file of that name in one step.
    write_file("kbc.bin", old_contents);
    const RunResult replaced = run(spec, {"/KBC", "extract"}, "kbc.bin");
    EXPECT_EQ(replaced.out, kBanner + kNamePrompt + "[KBC] ROM is extracted\n");
    EXPECT_EQ(read_file("kbc.bin"), rom);
}

// The slot menu's scan moves to the second window and back. A first window holding changes of
// an earlier option that are not in the file yet must not lose them on the way.
TEST(Release, SlotMenuKeepsUnsavedChangesOfTheFirstWindow) {
    TempDir dir;
    const ImageSpec spec = spec_of(Layout::two_mbit, {module("FILL.BIN", 0x4001, 0xFF00 - 36, 1),
                                                      module("STRADDLE.ROM", 0x4002, 0x300 - 40, 2),
                                                      module("VGA.BIN", 0x4080, 0x800, 3)});
    write_file("img.bin", build_image(spec));

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    pakex::platform::Console console({out, err, in, false});
    pakex::platform::ExitHandlers exit_handlers;
    pakex::lzh::Codec codec(console, exit_handlers);
    pakex::RunState run_state;
    run_state.args = {"pakex", "img.bin", "/vga", "release"};
    run_state.image_path = "img.bin";
    run_state.arg_index = 2;
    run_state.option_code = pakex::kVga;
    run_state.option_argument = "release";
    run_state.type_word = 0x4080;
    pakex::ImageState image;
    ASSERT_EQ(pakex::probe_image(image, "img.bin").result, pakex::ProbeResult::ok);
    pakex::Session session{console, run_state, image, codec};

    // An earlier option changed a byte of the first window.
    image.window()[0x1000] = static_cast<std::uint8_t>(image.window()[0x1000] ^ 0xA5);
    image.window_dirty = true;
    pakex::release_or_extract(session);

    // As between options: the second window goes back to the file, the first is loaded.
    ASSERT_EQ(image.window_index, 2);
    pakex::store_window(image);
    pakex::load_window(image, 0);
    Bytes expected = without(spec, 2);
    expected[0x1000] = static_cast<std::uint8_t>(expected[0x1000] ^ 0xA5);
    const Bytes& now = image.file.bytes();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 0x20000, expected.begin()));
    EXPECT_EQ(image.window()[0x1000], expected[0x1000]);
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
}
