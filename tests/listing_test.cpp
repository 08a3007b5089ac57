// "/d": the component listing and the space report, compared as whole standard output; the
// image file is never changed and no scratch file is left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "expected_text.h"
#include "image_builder.h"
#include "pakex/bytes.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {



// Lists the image; checks that the run changed nothing on disk and left no scratch file.
RunResult list(const Bytes& image, std::vector<std::string> extra = {}) {
    write_file("img.bin", image);
    std::vector<std::string> args = {"pakex"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("img.bin");
    args.push_back("/d");
    RunResult r = run_pakex_in_process(args);
    EXPECT_EQ(read_file("img.bin"), image);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
    return r;
}
RunResult list(const ImageRecipe& recipe) { return list(build_image(recipe)); }

// A stored member whose footprint is `footprint` with a 7-character name.
Bytes member7(const char* name, std::uint32_t footprint, std::uint16_t type, std::uint16_t load_offset = 0) {
    return stored_member(name, pattern_bytes(footprint - 35, footprint), type, load_offset);
}

}  // namespace

TEST(Listing, OneMbitRowsAndTotals) {
    TempDir dir;
    ImageRecipe recipe;  // system BIOS footprint 0x1014B, area_limit 0xB000
    recipe.members = {member7("VGA.BIN", 0x1000, 0x4080), member7("PCI.ROM", 0x1000, 0x4086),
                    member7("ISA.ROM", 0x800, 0x40A3), member7("OTH.BIN", 0x800, 0x8000),
                    member7("EPA.BIN", 0x1000, 0x4002)};
    const RunResult r = list(recipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios +
                         "  1. VGA ROM[1]        00FDDh(3.97K)   01000h(4.00K)   VGA.BIN\n"
                         "  2. PCI ROM[A]        00FDDh(3.97K)   01000h(4.00K)   PCI.ROM\n"
                         "  3. ISA ROM[D]        007DDh(1.97K)   00800h(2.00K)   ISA.ROM\n"
                         "  4. Other(8000:0000)  007DDh(1.97K)   00800h(2.00K)   OTH.BIN\n"
                         "  5. EPA pattern       00FDDh(3.97K)   01000h(4.00K)   EPA.BIN\n" +
                         space_report("1B000h(108.00K)", "1414Bh(80.32K)", "06EB5h(27.68K)") + kMicrocodeHeading);
}

TEST(Listing, SystemBiosRowAndSpaceReportEdges) {
    TempDir dir;
    struct Case {
        const char* what;
        ImageRecipe recipe;
        std::string expected;
    };
    ImageRecipe empty;
    ImageRecipe small;  // HS + compressed size + 4 = 0xF000: counted as 64 KB
    small.system_bios_data = 0xF000 - 0x24 - 4;
    small.members = {member7("OEM.BIN", 0x100, 0x4012)};
    ImageRecipe full;  // a member running 0x100 bytes past area_limit
    full.members = {member7("BIG.BIN", 0xB100 - 0x14B, 0x4019)};
    ImageRecipe named;  // the stored name of the system BIOS is cut to 25 characters
    named.system_bios_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    named.system_bios_data = 0x8000;
    const Case cases[] = {
        {"area begins with an end mark", empty,
         kHeading + kSystemBios + space_report("1B000h(108.00K)", "1014Bh(64.32K)", "0AEB5h(43.68K)")},
        {"small system BIOS", small,
         kHeading + "  0. System BIOS       0EFD8h(59.96K)  10000h(64.00K)  SYSBIOS.BIN\n" +
             "  1. OEM0 ROM          000DDh(0.22K)   00100h(0.25K)   OEM.BIN\n" +
             space_report("1B000h(108.00K)", "10100h(64.25K)", "0AF00h(43.75K)")},
        {"over-full area", full,
         kHeading + kSystemBios + "  1. OEM7 ROM          0AF92h(43.89K)  0AFB5h(43.93K)  BIG.BIN\n" +
             space_report("1B000h(108.00K)", "1B100h(108.25K)", "0FF00h(-0.25K)")},
        {"long system BIOS name", named,
         kHeading + "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  ABCDEFGHIJKLMNOPQRSTUVWXY\n" +
             space_report("1B000h(108.00K)", "10000h(64.00K)", "0B000h(44.00K)")},
    };
    for (const Case& c : cases) {
        const RunResult r = list(c.recipe);
        EXPECT_EQ(r.out, kBanner + c.expected + kMicrocodeHeading) << c.what;
    }
}

TEST(Listing, TwoMbitAndHeaderlessImages) {
    TempDir dir;
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x12345 - 0x24 - 4;
    two.members = {member7("LOGO.BM", 0x4000, 0x4000), member7("OTH.BIN", 0x4000, 0x8000, 0x0010)};
    RunResult r = list(two);
    EXPECT_EQ(r.out, kBanner + kHeading + "  0. System BIOS       1231Dh(72.78K)  12345h(72.82K)  SYSBIOS.BIN\n" +
                         "  1. LOGO BitMap       03FDDh(15.97K)  04000h(16.00K)  LOGO.BM\n"
                         "  2. Other(8000:0010)  03FDDh(15.97K)  04000h(16.00K)  OTH.BIN\n" +
                         space_report("32345h(200.82K)", "1A345h(104.82K)", "18000h(96.00K)") + kMicrocodeHeading);

    // No decompression header: no heading, no system BIOS row; only the members count.
    ImageRecipe none;
    none.layout = Layout::no_header;
    none.members = {member7("ACPI.TB", 0x1000, 0x4003), member7("FNT5.RM", 0x800, 0x400D)};
    r = list(none);
    EXPECT_EQ(r.out, kBanner +
                         "  1. ACPI table        00FDDh(3.97K)   01000h(4.00K)   ACPI.TB\n"
                         "  2. FNT5 ROM          007DDh(1.97K)   00800h(2.00K)   FNT5.RM\n" +
                         space_report("18000h(96.00K)", "01800h(6.00K)", "16800h(90.00K)") + kMicrocodeHeading);
}

TEST(Listing, LongestKeyboardRomRunsIntoTheSecondWindow) {
    // A ROM of 0x10007 bytes (its format's longest) is listed with its low 16 bits as the size
    // and its whole length as the footprint; the first member follows in the second window.
    TempDir dir;
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x8000;
    two.kbc = kbc_rom(0x10007, 0xFF);
    two.members = {member7("OEM.BIN", 0x100, 0x4012)};
    const RunResult r = list(two);
    EXPECT_EQ(r.out, kBanner + kHeading + "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  SYSBIOS.BIN\n" +
                         "  1. Keyboard ROM      00007h(0.01K)   10007h(64.01K)  \n"
                         "  2. OEM0 ROM          000DDh(0.22K)   00100h(0.25K)   OEM.BIN\n" +
                         space_report("30000h(192.00K)", "20107h(128.26K)", "0FEF9h(63.74K)") + kMicrocodeHeading);
    EXPECT_EQ(r.status, 0);
}

TEST(Listing, StoredNamesStayWithinTheHeaderAndTheWindow) {
    TempDir dir;
    // A name length that runs past the header: the name ends where the header does (12 bytes
    // from offset 22: the name, the CRC "AB", the OS id and the next-header bytes).
    Bytes long_name = raw_member("-lh0-", "OEM.BIN", pattern_bytes(0x40, 9), 0x40, 0x4012, 0, 0x4241);
    long_name[21] = 0xF0;
    long_name[32] = 'X';
    long_name[33] = 'X';
    ImageRecipe recipe;
    recipe.members = {long_name, member7("NXT.BIN", 0x100, 0x4013)};
    RunResult r = list(recipe);
    EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios +
                         "  1. OEM0 ROM          00040h(0.06K)   00063h(0.10K)   OEM.BINAB XX\n"
                         "  2. OEM1 ROM          000DDh(0.22K)   00100h(0.25K)   NXT.BIN\n" +
                         space_report("1B000h(108.00K)", "102AEh(64.67K)", "0AD52h(43.33K)") + kMicrocodeHeading);

    // A header cut off at the end of the first window of a 2 Mbit image: the member runs on into
    // the second window; its name is shown as far as the first window holds it.
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x8000;
    const std::string name(100, 'N');
    two.members = {filler_member(0xFFB0, 0x4012, "FILL.BIN"), stored_member(name, pattern_bytes(0x200, 3), 0x4013),
                   member7("NXT.BIN", 0x100, 0x4014)};
    r = list(two);
    EXPECT_EQ(r.out, kBanner + kHeading + "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  SYSBIOS.BIN\n" +
                         "  1. OEM0 ROM          0FF8Ch(63.89K)  0FFB0h(63.92K)  FILL.BIN\n"
                         "  2. OEM1 ROM          00200h(0.50K)   00280h(0.62K)   " + std::string(0x3A, 'N') + "\n" +
                         "  3. OEM2 ROM          000DDh(0.22K)   00100h(0.25K)   NXT.BIN\n" +
                         space_report("30000h(192.00K)", "20330h(128.80K)", "0FCD0h(63.20K)") + kMicrocodeHeading);
}

TEST(Listing, DamagedChainEndsTheListingWithACaution) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {member7("OEM.BIN", 0x100, 0x4012), claiming_size(member7("BAD.BIN", 0x100, 0x4013), 0xFF00)};
    const Bytes image = build_image(recipe);
    const std::string listed = kBanner + kHeading + kSystemBios +
                               "  1. OEM0 ROM          000DDh(0.22K)   00100h(0.25K)   OEM.BIN\n";
    const std::string caution =
        "CAUTION: img.bin file is damaged: the module at 1024Bh claims FF23h bytes, more than fit in "
        "the image there. The listing ends here.\n";
    RunResult r = list(image);
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(r.err, caution);
    EXPECT_EQ(r.status, 0);
    // With "/err" the damage counts as a failure of "/d".
    r = list(image, {"/err"});
    EXPECT_EQ(r.out, listed + "\n");
    EXPECT_EQ(r.err, caution + "!!! Combine D have some error.\n");
    EXPECT_EQ(r.status, 1);

    // A footprint of 64 KB or more on a 2 Mbit image, where the walk could otherwise cross windows.
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x8000;
    two.members = {claiming_size(member7("BAD.BIN", 0x100, 0x4013), 0x10000)};
    r = list(build_image(two));
    EXPECT_EQ(r.out, kBanner + kHeading + "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  SYSBIOS.BIN\n");
    EXPECT_EQ(r.err, "CAUTION: img.bin file is damaged: the module at 00000h claims 10023h bytes, more than fit in "
                     "the image there. The listing ends here.\n");
}

// A stored name is the image's text: its control bytes never reach the terminal as they stand,
// in the listing or in the slot menu, while a name in the DOS code page prints as it is.
TEST(Listing, ControlBytesOfStoredNamesAreShownAsQuestionMarks) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.system_bios_name = "SYS\x1b]0;T\x07.BIN";
    recipe.members = {stored_member("\x1b[31mRED.ROM", pattern_bytes(0x100, 1), 0x4080),
                      stored_member("CAF\x90\x7F.ROM", pattern_bytes(0x100, 2), 0x4081)};
    const RunResult r = list(recipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x7F'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SYS?]0;T?.BIN\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("?[31mRED.ROM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CAF\x90?.ROM\n"), std::string::npos) << r.out;

    const RunResult menu = run_pakex_in_process({"pakex", "img.bin", "/vga", "release"}, {}, "z");
    EXPECT_EQ(menu.out.find('\x1b'), std::string::npos) << menu.out;
    EXPECT_NE(menu.out.find("VGA ROM - - - [1] : ?[31mRED.ROM\n"), std::string::npos) << menu.out;
    EXPECT_NE(menu.out.find("VGA ROM - - - [2] : CAF\x90?.ROM\n"), std::string::npos) << menu.out;
}
