// Input preparation: archives used unchanged, bitmaps converted, executables cut to their
// payload, plain files compressed; the default inputs and carriers; the option-ROM tests; the
// failures that skip an option and those that end the run.
#include <filesystem>

#include <gtest/gtest.h>

#include "case_names.h"
#include "image_builder.h"
#include "lzh_harness.h"
#include "pakex/bytes.h"
#include "driver/conversions.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

constexpr std::uint32_t kChain = 0x1014B;  // 1 Mbit: window 0x10000 + area start 0x14B
constexpr std::uint32_t kEnd = 0x1B000;


std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

std::vector<ChainEntry> chain_of(const std::string& image) { return read_chain(read_file(image), kChain, kEnd); }

// The content of a member as the codec decodes it.
Bytes decoded(const ChainEntry& e, const Bytes& image) {
    pakex::lzh::Decoder decoder;
    const pakex::lzh::MemberDecode decode =
        decoder.decode_member(std::span<const std::uint8_t>(image).subspan(e.offset, e.footprint));
    EXPECT_TRUE(decode.crc_ok()) << decode.message("the member");
    return decode.data;
}

Bytes logo_archive() { return stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000); }

void write_image(const ImageRecipe& recipe = {}) { write_file("IMG.BIN", build_image(recipe)); }

// A 16-colour 8 x 2 bitmap.
Bytes small_bmp() {
    Bytes b(118, 0);
    b[0] = 'B';
    b[1] = 'M';
    pakex::write_u32(b.data() + 10, 118);
    pakex::write_u32(b.data() + 14, 40);
    pakex::write_u32(b.data() + 18, 8);
    pakex::write_u32(b.data() + 22, 2);
    pakex::write_u16(b.data() + 26, 1);
    pakex::write_u16(b.data() + 28, 4);
    pakex::write_u32(b.data() + 46, 16);
    for (std::size_t i = 0; i < 16; ++i) b[54 + 4 * i + 2] = static_cast<std::uint8_t>(i * 16);
    const Bytes rows = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    b.insert(b.end(), rows.begin(), rows.end());
    pakex::write_u32(b.data() + 2, static_cast<std::uint32_t>(b.size()));
    return b;
}

}  // namespace

TEST(InputPreparation, NamedExecutableIsCutToItsPayloadUnderItsOwnName) {
    TempDir dir;
    write_image();
    const Bytes payload = pattern_bytes(0x900, 11);
    const Bytes exe = mz_executable(0x20, payload);  // the payload starts at 0x200
    write_file("SETUP.EXE", exe);
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/oem0", "SETUP.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_banner(r.out).rfind("Adding SETUP.EXE ", 0), 0u) << r.out;
    const Bytes image = read_file("IMG.BIN");
    const auto chain = read_chain(image, kChain, kEnd);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].name, "SETUP.EXE");
    EXPECT_EQ(chain[0].type_word, 0x4012);
    EXPECT_EQ(decoded(chain[0], image), payload);
    EXPECT_EQ(read_file("SETUP.EXE"), exe);
    EXPECT_FALSE(exists("FILE_TEM.STV"));
    EXPECT_FALSE(exists("FILE_BUF.STV"));
}

TEST(InputPreparation, BitmapIsConvertedAndPackedUnderItsOwnName) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.logo_palette_byte = 1;
    write_image(recipe);
    write_file("MY.BMP", small_bmp());
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/logo", "MY.BMP"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes image = read_file("IMG.BIN");
    const auto chain = read_chain(image, kChain, kEnd);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].name, "MY.BMP");
    EXPECT_FALSE(exists("VorelBmp.bmp"));
    // The logo form, with the image's palette flag.
    CodecHarness harness;
    ASSERT_TRUE(pakex::convert_logo_bitmap(harness.console, "MY.BMP", "expected.vrbm", 1, 1));
    EXPECT_EQ(decoded(chain[0], image), read_file("expected.vrbm"));
}

// Whether an input is an archive is decided per option: a plain ROM after an archive is packed.
TEST(InputPreparation, ArchiveFlagBelongsToEachOption) {
    TempDir dir;
    write_image();
    write_file("LOGO.LZH", logo_archive());
    const Bytes rom = option_rom(4, 0x8086, 0x1234);
    write_file("VGA.ROM", rom);
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/logo", "LOGO.LZH", "/vga", "VGA.ROM"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = after_banner(r.out);
    EXPECT_EQ(out.rfind("Combine LOGO.LZH file to IMG.BIN...\nAdding VGA.ROM ", 0), 0u) << out;
    const Bytes image = read_file("IMG.BIN");
    const auto chain = read_chain(image, kChain, kEnd);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(Bytes(image.begin() + chain[0].offset, image.begin() + chain[0].offset + chain[0].footprint), logo_archive());
    EXPECT_EQ(chain[1].name, "VGA.ROM");
    EXPECT_EQ(chain[1].type_word, 0x4080);
    EXPECT_EQ(decoded(chain[1], image), rom);
}

TEST(InputPreparation, AcpiTableIsJoinedWithTheDsdt) {
    TempDir dir;
    write_image();
    const Bytes table = pattern_bytes(0x1800, 21);
    const Bytes dsdt = pattern_bytes(0x2000, 22);
    write_file("ACPITBL.EXE", mz_executable(0x20, table));
    write_file("DSDT.AML", dsdt);
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/acpitbl"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes joined = table;
    joined.insert(joined.end(), dsdt.begin(), dsdt.end());
    EXPECT_EQ(read_file("ACPITBL.BIN"), joined);
    const std::string out = after_banner(r.out);
    EXPECT_EQ(out.rfind("Adding ACPITBL.BIN ", 0), 0u) << out;
    EXPECT_NE(out.find("\nCombine ACPITBL.BIN file to IMG.BIN...\n"), std::string::npos) << out;
    const Bytes image = read_file("IMG.BIN");
    const auto chain = read_chain(image, kChain, kEnd);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].type_word, 0x4003);
    EXPECT_EQ(decoded(chain[0], image), joined);
}

// Inputs that cannot be had: the option is skipped with its failure bit, the image keeps its
// content and the run goes on (the logo after it is added).
struct MissingCase {
    const char* what;
    std::string option;
    std::vector<std::pair<std::string, Bytes>> files;
    const char* out;  // standard output of the option
    const char* err;  // console channel of the option
    const char* kind;
};

class MissingInputs : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingInputs, SkipTheOptionWithItsFailureBit) {
    TempDir dir;
    const MissingCase& c = GetParam();
    write_image();
    write_file("LOGO.LZH", logo_archive());
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", c.option, "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), cat({c.out, "Combine LOGO.LZH file to IMG.BIN...\n\n"}));
    EXPECT_EQ(r.err, cat({c.err, "!!! Combine ", c.kind, " have some error.\n"}));
    const auto chain = chain_of("IMG.BIN");
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].name, "LOGO.BMP");
}

INSTANTIATE_TEST_SUITE_P(
    InputPreparation, MissingInputs,
    ::testing::Values(
        MissingCase{"no SMI.BIN", "/hpm", {}, "", "Not found SMI.BIN file !!!\n", "HPM"},
        MissingCase{"no default NCR archive", "/ncr", {}, "", "Not found i:\\eprom\\ncr307.rom file !!!\n", "NCR"},
        MissingCase{"no carrier", "/cpucode", {}, "CPUCODE.EXE file open error !!!\n", "\n", "CPUCODE"},
        MissingCase{"carrier without MZ", "/hpc", {{"HPM.EXE", pattern_bytes(100, 1)}}, "",
                    "CAUTION: HPM.EXE file is not an executable (no MZ header)\n\n", "HPC"},
        // Too short to hold the header-size word: no payload offset can be trusted.
        MissingCase{"carrier of four bytes", "/hpc", {{"HPM.EXE", Bytes{'M', 'Z', 'x', 'y'}}}, "",
                    "CAUTION: HPM.EXE file is too short for an executable (4 bytes)\n\n", "HPC"},
        MissingCase{"carrier with an empty payload", "/epa", {{"VORELEPA.EXE", mz_executable(0x20, {})}}, "",
                    "CAUTION: VORELEPA.EXE file has no payload behind its header\n\n", "EPA"},
        MissingCase{"no DSDT.AML", "/acpitbl", {{"ACPITBL.EXE", mz_executable(0x20, pattern_bytes(0x100, 1))}}, "",
                    "Can't open DSDT.AML file\n\n", "ACPI"},
        MissingCase{"table and DSDT over 32 KB",
                    "/acpitbl",
                    {{"ACPITBL.EXE", mz_executable(0x20, pattern_bytes(0x6000, 1))}, {"DSDT.AML", pattern_bytes(0x2001, 2)}},
                    "",
                    "CAUTION: ACPITBL.BIN (6000h bytes) and DSDT.AML (2001h bytes) are over 8000h bytes together\n\n",
                    "ACPI"}),
    CaseLabel{});

TEST(InputPreparation, NamedInputThatIsTheImageOrAScratchFileIsRefused) {
    TempDir dir;
    write_image();
    write_file("LOGO.LZH", logo_archive());
    write_file("bios.rom", logo_archive());
    const Bytes before = read_file("IMG.BIN");
    for (const std::string& input : {std::string("IMG.BIN"), std::string("./IMG.BIN"), std::string("bios.rom")}) {
        const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/oem1", input});
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.err.rfind(cat({"CAUTION: ", input, " file is the "}), 0), 0u) << r.err;
        EXPECT_EQ(read_file("IMG.BIN"), before) << input;
    }
}

// The carriers' payload files are ordinary files of the user's outside their own kind's
// default run: a named input or an extraction target may be one of them.
TEST(InputPreparation, CarrierPayloadsMayBeNamedAsInputsAndTargets) {
    TempDir dir;
    write_image();
    const Bytes data = pattern_bytes(0x900, 7);
    write_file("CPUCODE.BIN", data);
    const RunResult add = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/oem2", "CPUCODE.BIN"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(read_file("CPUCODE.BIN"), data);
    const RunResult extract = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/oem2", "extract"}, {}, "ACPITBL.BIN\n");
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_file("ACPITBL.BIN"), data);
}

TEST(InputPreparation, NamedInputThatCannotBeOpenedEndsTheRun) {
    TempDir dir;
    write_image();
    write_file("LOGO.LZH", logo_archive());
    const Bytes before = read_file("IMG.BIN");
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/oem1", "NOPE.BIN", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open NOPE.BIN file\n\n!!! Combine OEM1 have some error.\n");
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

// The option-ROM test of a ROM given as an archive (decoded first). A failed test ends the run.
struct RomTestCase {
    const char* what;
    std::string option;
    Bytes rom;
    bool accepted;
};

Bytes with_byte_changed(Bytes b, std::size_t at) {
    b[at] = static_cast<std::uint8_t>(b[at] + 1);
    return b;
}
Bytes with_tail(Bytes b, std::size_t count) {
    const Bytes tail = pattern_bytes(count, 77);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

class RomTests : public ::testing::TestWithParam<RomTestCase> {};

TEST_P(RomTests, OptionRomsAreCheckedBeforeTheyAreAdded) {
    TempDir dir;
    const RomTestCase& c = GetParam();
    write_image();
    write_file("ROM.LZH", stored_member("ROM.BIN", c.rom, 0x7000));
    write_file("LOGO.LZH", logo_archive());
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", c.option, "ROM.LZH", "/logo", "LOGO.LZH"});
    const auto chain = chain_of("IMG.BIN");
    if (c.accepted) {
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0].name, "ROM.BIN");
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("CAUTION: ROM.LZH file is not BIOS ROM\n", 0), 0u) << r.err;
    EXPECT_TRUE(chain.empty());
}

INSTANTIATE_TEST_SUITE_P(
    InputPreparation, RomTests,
    ::testing::Values(RomTestCase{"VGA ROM", "/vga", option_rom(4, 1, 2), true},
                      RomTestCase{"no 55 AA", "/vga", with_byte_changed(option_rom(4, 1, 2), 1), false},
                      RomTestCase{"PCI ROM without 55 AA", "/pci", pattern_bytes(0x800, 3), false},
                      // Byte 2 = 0x10: the sum runs over 8192 bytes.
                      RomTestCase{"ISA sum wrong inside 8 KB", "/isa", with_byte_changed(option_rom(0x10, 1, 2), 5000), false},
                      RomTestCase{"ISA bytes behind 8 KB not summed", "/isa", with_tail(option_rom(0x10, 1, 2), 100), true},
                      // Byte 2 = 0x40: the count is not positive, nothing is summed.
                      RomTestCase{"ISA of 0x40 blocks not summed", "/isa", with_byte_changed(option_rom(0x40, 1, 2), 5000), true}),
    CaseLabel{});

// A default SCSI ROM is read like a named one: its PCI data may lie past the first 80 bytes.
TEST(InputPreparation, DefaultRomReplacesTheSameRomByItsPciIds) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the default ROM's name is a path on drive I:, which a test cannot make";
#endif
    TempDir dir;
    auto with_pci_at = [](Bytes rom, std::uint16_t at) {
        pakex::write_u16(rom.data() + 0x18, at);
        std::copy(rom.begin() + 0x1C, rom.begin() + 0x24, rom.begin() + at);
        return rom;
    };
    const Bytes new_rom = with_pci_at(option_rom(4, 0x9004, 0x7850, 5), 0x100);
    const Bytes old_rom = with_pci_at(option_rom(4, 0x9004, 0x7850, 6), 0x180);
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("OTHER.ROM", option_rom(4, 0x1000, 1, 7), 0x4086));
    recipe.members.push_back(stored_member("OLD.ROM", old_rom, 0x4087));
    write_image(recipe);
    write_file("i:\\eprom\\aha7850.rom", stored_member("AHA.ROM", new_rom, 0x4086));
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/aha"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_banner(r.out), "Combine i:\\eprom\\aha7850.rom file to IMG.BIN...\n");
    const auto chain = chain_of("IMG.BIN");
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].name, "OTHER.ROM");
    EXPECT_EQ(chain[1].name, "AHA.ROM");
    EXPECT_EQ(chain[1].type_word, 0x4087);
}

// A plain file added as a module comes out of the image byte for byte.
TEST(InputPreparation, AddedModuleExtractsToItsInput) {
    TempDir dir;
    write_image();
    Bytes data = pattern_bytes(0x1200, 31);
    data.insert(data.end(), 0x800, 0x41);  // something to pack
    write_file("DATA.BIN", data);
    const RunResult add = run_pakex_in_process({"pakex", "IMG.BIN", "/oem3", "DATA.BIN"});
    ASSERT_EQ(add.status, 0) << add.err;
    const RunResult extract = run_pakex_in_process({"pakex", "IMG.BIN", "/oem3", "extract"}, {}, "OUT.BIN\n");
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_file("OUT.BIN"), data);
}

// Several options in one run on a 2 Mbit image, one of them straddling the windows; the
// listing afterwards walks every member.
TEST(InputPreparation, ImageEditedBySeveralOptionsListsCorrectly) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members.push_back(stored_member("OLD.BMP", pattern_bytes(0x400, 1), 0x4000));
    recipe.members.push_back(stored_member("FILL.BIN", pattern_bytes(0xF000, 2), 0x4013));
    write_image(recipe);
    write_file("VGA.ROM", option_rom(8, 0x10DE, 0x0020));
    write_file("LOGO.LZH", logo_archive());
    write_file("SETUP.EXE", mz_executable(0x20, pattern_bytes(0x1000, 3)));
    const RunResult r = run_pakex_in_process(
        {"pakex", "IMG.BIN", "/vga", "VGA.ROM", "/logo", "LOGO.LZH", "/oem0", "SETUP.EXE"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto chain = read_chain(read_file("IMG.BIN"), 0, 0x20000);
    std::vector<std::uint16_t> types;
    for (const ChainEntry& e : chain) types.push_back(e.type_word);
    EXPECT_EQ(types, (std::vector<std::uint16_t>{0x4013, 0x4080, 0x4000, 0x4012}));

    const RunResult listing = run_pakex_in_process({"pakex", "IMG.BIN", "/d"});
    ASSERT_EQ(listing.status, 0);
    std::size_t at = 0;
    for (const char* name : {"OEM1 ROM", "VGA ROM[1]", "LOGO BitMap", "OEM0 ROM"}) {
        const std::size_t found = listing.out.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << listing.out;
        at = found;
    }
}

namespace {

// `before` with `members` laid end to end from the start of the chain.
Bytes with_chain(const Bytes& before, const std::vector<Bytes>& members) {
    Bytes expected = before;
    put_bytes(expected, kChain, concat(members));
    return after_run(expected, before, ImageRecipe{});
}

// An 8 x 2 bitmap of 8 bits per pixel, which the logo form cannot take.
Bytes eight_bit_bmp() {
    Bytes b = small_bmp();
    pakex::write_u16(b.data() + 28, 8);
    return b;
}

}  // namespace

// An archive that cannot be produced is a missing input, whatever stopped it: the option is
// skipped with its failure bit and the run goes on. A "bios.rom" left by the option before is
// not taken for the archive.
struct UnproducedCase {
    const char* what;
    std::vector<std::string> earlier;  // options run before the failing one
    std::vector<std::string> option;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> directories;  // in place of scratch files
    const char* out;                       // standard output of the options above
    const char* err;                       // console channel of the failing option
    const char* kind;
    std::vector<Bytes> members;            // what the earlier options added
};

Bytes data_file() { return pattern_bytes(0x400, 41); }
Bytes next_archive() { return stored_member("NEXT.BIN", pattern_bytes(0x200, 42), 0x4015); }

class UnproducedArchives : public ::testing::TestWithParam<UnproducedCase> {};

TEST_P(UnproducedArchives, CountAsAMissingInput) {
    TempDir dir;
    const UnproducedCase& c = GetParam();
    write_image();
    const Bytes before = read_file("IMG.BIN");
    write_file("NEXT.LZH", next_archive());
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    // A directory that is not empty can be neither created as a file nor removed.
    for (const std::string& d : c.directories) std::filesystem::create_directories(d + "/keep");
    std::vector<std::string> args = {"pakex", "/err", "IMG.BIN"};
    args.insert(args.end(), c.earlier.begin(), c.earlier.end());
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.insert(args.end(), {"/oem3", "NEXT.LZH"});
    const RunResult r = run_pakex_in_process(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), cat({c.out, "Combine NEXT.LZH file to IMG.BIN...\n\n"}));
    EXPECT_EQ(r.err, cat({c.err, "!!! Combine ", c.kind, " have some error.\n"}));
    std::vector<Bytes> members = c.members;
    members.push_back(next_archive());
    EXPECT_EQ(read_file("IMG.BIN"), with_chain(before, members));
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_file(name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(
    InputPreparation, UnproducedArchives,
    ::testing::Values(
        UnproducedCase{"bitmap the converter refuses", {}, {"/logo", "BAD.BMP"}, {{"BAD.BMP", eight_bit_bmp()}}, {}, "",
                       "CAUTION: BAD.BMP file is not a 16-colour bitmap (bit depth 8)\n\n", "Logo", {}},
        UnproducedCase{"carrier payload the converter refuses", {}, {"/epa"},
                       {{"VORELEPA.EXE", mz_executable(0x20, eight_bit_bmp())}}, {}, "",
                       "CAUTION: VORELEPA.BIN file is not a 16-colour bitmap (bit depth 8)\n\n", "EPA", {}},
        UnproducedCase{"payload copy that cannot be created", {}, {"/oem0", "SETUP.EXE"},
                       {{"SETUP.EXE", mz_executable(0x20, data_file())}}, {"FILE_TEM.STV"}, "",
                       "Can't create FILE_TEM.STV file\n\n", "OEM0", {}},
        // Random bytes do not pack: the member writer stores them, 100.0%.
        UnproducedCase{"scratch archive that cannot be replaced", {}, {"/oem1", "DATA.BIN"},
                       {{"DATA.BIN", data_file()}}, {"bios.rom"}, "Adding DATA.BIN  100.0%\n",
                       "Can't replace bios.rom file\n\n", "OEM1", {}},
        UnproducedCase{"stale archive, then a bitmap the converter refuses", {"/oem1", "DATA.BIN"}, {"/logo", "BAD.BMP"},
                       {{"DATA.BIN", data_file()}, {"BAD.BMP", eight_bit_bmp()}}, {}, "Adding DATA.BIN  100.0%\n",
                       "CAUTION: BAD.BMP file is not a 16-colour bitmap (bit depth 8)\n\n", "Logo",
                       {stored_member("DATA.BIN", data_file(), 0x4013)}},
        UnproducedCase{"stale archive, then a payload copy that cannot be created", {"/oem1", "DATA.BIN"},
                       {"/oem0", "SETUP.EXE"},
                       {{"DATA.BIN", data_file()}, {"SETUP.EXE", mz_executable(0x20, pattern_bytes(0x300, 43))}},
                       {"FILE_TEM.STV"}, "Adding DATA.BIN  100.0%\n", "Can't create FILE_TEM.STV file\n\n", "OEM0",
                       {stored_member("DATA.BIN", data_file(), 0x4013)}}),
    CaseLabel{});

// PCI IDs are only taken from bytes a ROM has: where its PCI data lies outside them, it is not
// the same ROM as any other, so the ROM already in the first VGA slot stays and the new one
// takes the next slot.
struct PciOutsideCase {
    const char* what;
    Bytes old_rom;
    Bytes new_rom;
};

// The ROM with its PCI data pointer (word 0x18) set to `at`, and the IDs there set to 0000:0000
// when they lie inside it: the value zero-filled bytes behind a short ROM would give.
Bytes with_pci_data_at(Bytes rom, std::uint16_t at) {
    pakex::write_u16(rom.data() + 0x18, at);
    if (at + 8u <= rom.size()) std::fill(rom.begin() + at + 4, rom.begin() + at + 8, 0);
    return rom;
}

class PciIdsOutsideTheRom : public ::testing::TestWithParam<PciOutsideCase> {};

TEST_P(PciIdsOutsideTheRom, MeanNotTheSameRom) {
    TempDir dir;
    const PciOutsideCase& c = GetParam();
    ImageRecipe recipe;
    const Bytes old_member = stored_member("OLD.ROM", c.old_rom, 0x4080);
    recipe.members.push_back(old_member);
    write_image(recipe);
    const Bytes before = read_file("IMG.BIN");
    const Bytes new_archive = stored_member("NEW.ROM", c.new_rom, 0x7000);
    write_file("NEW.LZH", new_archive);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/vga", "NEW.LZH"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), "Combine NEW.LZH file to IMG.BIN...\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("IMG.BIN"), with_chain(before, {old_member, retyped_member(new_archive, 0x4081)}));
}

INSTANTIATE_TEST_SUITE_P(
    InputPreparation, PciIdsOutsideTheRom,
    ::testing::Values(
        // 0x7FC + 8 runs past the 0x800 bytes of both.
        PciOutsideCase{"both the same ROM, its PCI data running past its end",
                       with_pci_data_at(option_rom(4, 0xCCCC, 0x1234, 5), 0x7FC),
                       with_pci_data_at(option_rom(4, 0xCCCC, 0x1234, 5), 0x7FC)},
        PciOutsideCase{"the old ROM ends before its PCI data", with_pci_data_at(option_rom(2, 0xCCCC, 0x1234, 6), 0x500),
                       with_pci_data_at(option_rom(4, 0xCCCC, 0x1234, 7), 0x500)},
        PciOutsideCase{"the new ROM ends before its PCI data", with_pci_data_at(option_rom(4, 0xCCCC, 0x1234, 6), 0x500),
                       with_pci_data_at(option_rom(2, 0xCCCC, 0x1234, 7), 0x500)}),
    CaseLabel{});

// An ISA ROM file shorter than its byte 2 x 512 count is summed over the bytes it has. It
// follows a longer ISA ROM in the same run, whose bytes behind the short one's end must not
// count.
struct ShortIsaCase {
    const char* what;
    Bytes rom;
    bool accepted;
};

// 0x800 bytes whose byte 2 claims 0x10 blocks (8 KB); the bytes present sum to 0.
Bytes short_isa_rom() {
    Bytes rom = option_rom(4, 0x3333, 0x4444, 9);
    rom[2] = 0x10;
    rom.back() = static_cast<std::uint8_t>(rom.back() - (0x10 - 4));
    return rom;
}

class ShortIsaRoms : public ::testing::TestWithParam<ShortIsaCase> {};

TEST_P(ShortIsaRoms, AreSummedOverTheBytesRead) {
    TempDir dir;
    const ShortIsaCase& c = GetParam();
    write_image();
    const Bytes before = read_file("IMG.BIN");
    const Bytes long_rom = option_rom(0x10, 0x1111, 0x2222, 8);
    ASSERT_NE(byte_sum(long_rom, c.rom.size(), long_rom.size()), 0) << "the long ROM's tail must upset the sum";
    const Bytes long_archive = stored_member("LONG.ROM", long_rom, 0x7000);
    const Bytes short_archive = stored_member("SHORT.ROM", c.rom, 0x7000);
    write_file("LONG.LZH", long_archive);
    write_file("SHORT.LZH", short_archive);
    write_file("LOGO.LZH", logo_archive());
    const RunResult r = run_pakex_in_process(
        {"pakex", "/err", "IMG.BIN", "/isa", "LONG.LZH", "/isa", "SHORT.LZH", "/logo", "LOGO.LZH"});
    const Bytes after = read_file("IMG.BIN");
    const std::string combined = "Combine LONG.LZH file to IMG.BIN...\nCombine SHORT.LZH file to IMG.BIN...\n";
    if (c.accepted) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out), cat({combined, "Combine LOGO.LZH file to IMG.BIN...\n"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(after, with_chain(before, {retyped_member(long_archive, 0x40A4), retyped_member(short_archive, 0x40A5),
                                             logo_archive()}));
        return;
    }
    // The failed test ends the run: the logo is not added.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), cat({combined, "\n"}));
    EXPECT_EQ(r.err, "CAUTION: SHORT.LZH file is not BIOS ROM\n!!! Combine ISA have some error.\n");
    EXPECT_EQ(after, with_chain(before, {retyped_member(long_archive, 0x40A4)}));
}

INSTANTIATE_TEST_SUITE_P(
    InputPreparation, ShortIsaRoms,
    ::testing::Values(ShortIsaCase{"the bytes read sum to 0", short_isa_rom(), true},
                      ShortIsaCase{"the bytes read do not sum to 0", with_byte_changed(short_isa_rom(), 100), false}),
    CaseLabel{});
