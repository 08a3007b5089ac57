// The microcode report: the validity tests of an update block, the four-column table, the
// updates in the 0x4001 member (stored or compressed, also straddling the windows of a 2 Mbit
// image) and those in the boot block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver/reports.h"
#include "expected_text.h"
#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/archive_files.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "driver/option_flows.h"
#include "pakex/edit.h"
#include "pakex/image_state.h"
#include "pakex/member_header.h"
#include "pakex/probe.h"
#include "driver/run_state.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

const std::string kSmallSystemBios = "  0. System BIOS       08000h(32.00K)  10000h(64.00K)  SYSBIOS.BIN\n";


// Runs "/d" over the image; the image and the directory are as before afterwards.
RunResult list(const Bytes& image) {
    write_file("img.bin", image);
    RunResult r = run_pakex_in_process({"pakex", "img.bin", "/d"});
    EXPECT_EQ(read_file("img.bin"), image);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
    return r;
}

Bytes with_word(Bytes block, std::size_t offset, std::uint32_t value) {
    write_u32(block.data() + offset, value);
    return block;
}

// A level-1 "-lh5-" member made by jlha, re-wrapped as a plain member of `type` (no extended
// headers). Empty when jlha is not installed.
Bytes jlha_member(const std::string& name, const Bytes& data, std::uint16_t type) {
    if (!have_host_tool("/usr/bin/jlha")) return {};
    write_file(name, data);
    const RunResult made = run_process({"/usr/bin/jlha", "c1o5q", "jl.lzh", name});
    if (made.status != 0) return {};
    const Bytes archive = read_file("jl.lzh");
    std::remove("jl.lzh");
    std::remove(name.c_str());
    const std::size_t hs = archive.at(0);
    std::uint32_t packed = read_u32(archive.data() + 7);
    std::size_t at = hs + 2;
    for (std::uint16_t next = read_u16(archive.data() + at - 2); next != 0; next = read_u16(archive.data() + at - 2)) {
        at += next;
        packed -= next;
    }
    const Bytes packed_data(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + packed));
    if (std::string(archive.begin() + 2, archive.begin() + 7) != "-lh5-") return {};
    return raw_member("-lh5-", name, packed_data, static_cast<std::uint32_t>(data.size()), type, 0,
                      read_u16(archive.data() + member::data_crc_offset(static_cast<std::uint32_t>(name.size()))));
}

}  // namespace

TEST(MicrocodeEntry, ValidityTestsAndPackages) {
    const Bytes good = microcode_block(42, 0x652, 0x10);
    Bytes off_by_one = good;
    off_by_one[100] = static_cast<std::uint8_t>(off_by_one[100] + 1);
    struct Case {
        const char* what;
        Bytes block;
        std::string printed;
    };
    std::vector<Case> cases = {
        {"PPGA", good, "PPGA   2A   0652  |  "},
        {"SLOT2", microcode_block(0x1234, 0xABCDE, 4), "SLOT2  34   BCDE  |  "},
        {"SLOT1", microcode_block(7, 0x633, 0), "SLOT1  07   0633  |  "},
        {"checksum off by one", off_by_one, ""},
    };
    // Each of the six header words made 0, with the block's sum kept at 0 through word 10.
    for (std::size_t field = 0; field <= 20; field += 4) {
        const std::uint32_t old = read_u32(good.data() + field);
        Bytes zeroed = with_word(good, field, 0);
        zeroed = with_word(zeroed, 40, read_u32(good.data() + 40) + old);
        cases.push_back({"a zero header word", zeroed, ""});
    }
    for (const Case& c : cases) {
        ConsoleCapture cap;
        MicrocodeReport report;
        print_microcode_entry(cap.console, c.block.data(), c.block.size(), report);
        EXPECT_EQ(cap.out(), c.printed) << c.what;
        EXPECT_EQ(report.microcode_position, 0x800u) << c.what;
        EXPECT_EQ(report.microcode_column, c.printed.empty() ? 19 : 40) << c.what;
    }

    // A block that does not fit whole in the buffer is not read, and the position still moves.
    ConsoleCapture cap;
    MicrocodeReport report;
    print_microcode_entry(cap.console, good.data(), good.size() - 1, report);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(report.microcode_position, 0x800u);
}

TEST(MicrocodeEntry, FourToALine) {
    ConsoleCapture cap;
    MicrocodeReport report;
    Bytes blocks;
    for (std::uint32_t i = 0; i < 5; ++i) {
        const Bytes b = microcode_block(0x10 + i, 0x630 + i, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    while (report.microcode_position < blocks.size()) print_microcode_entry(cap.console, blocks.data(), blocks.size(), report);
    EXPECT_EQ(cap.out(),
              "SLOT1  10   0630  |  SLOT1  11   0631  |  SLOT1  12   0632  |  SLOT1  13   0633\n"
              "SLOT1  14   0634  |  ");
}

TEST(MicrocodeReport, StoredMemberInWholeBlocks) {
    TempDir dir;
    Bytes bad = microcode_block(0x99, 0x686, 0x10);
    bad[2000] = static_cast<std::uint8_t>(bad[2000] + 1);
    const Bytes last = microcode_block(0x77, 0x677, 0);
    const Bytes tail(last.begin(), last.begin() + 0x400);  // a valid block's first bytes
    const Bytes data = concat({microcode_block(0x2A, 0x652, 0x10), microcode_block(0x13, 0x633, 4), bad,
                               microcode_block(0x0C, 0x634, 0), microcode_block(0x05, 0x651, 0x10),
                               microcode_block(0x33, 0x665, 1), tail});
    ImageRecipe recipe;
    recipe.members = {stored_member("CPU.BIN", data, 0x4001)};
    const RunResult r = list(build_image(recipe));
    EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios +
                         "  1. CPU micro code    03400h(13.00K)  03423h(13.03K)  CPU.BIN\n" +
                         space_report("1B000h(108.00K)", "1356Eh(77.36K)", "07A92h(30.64K)") + kMicrocodeHeading +
                         "PPGA   2A   0652  |  SLOT2  13   0633  |  SLOT1  0C   0634  |  PPGA   05   0651\n"
                         "SLOT1  33   0665  |  ");
    EXPECT_EQ(r.err, "");
}

TEST(MicrocodeReport, DamagedMemberSizes) {
    TempDir dir;
    const Bytes two = concat({microcode_block(1, 0x611, 0), microcode_block(2, 0x612, 0)});
    struct Case {
        const char* what;
        Bytes member;
        std::string row;
        std::string space;
        std::string table;
    };
    // A member with 0x1000 data bytes has the footprint 0x1023: used 0x1014B + 0x1023.
    const std::string used_1023 = space_report("1B000h(108.00K)", "1116Eh(68.36K)", "09E92h(39.64K)");
    const Case cases[] = {
        // The header claims far more than the member holds: only the bytes copied out count.
        {"original size beyond 0xFFFF", raw_member("-lh0-", "CPU.BIN", two, 0x20000, 0x4001),
         "  1. CPU micro code    20000h(128.00K) 01023h(4.03K)   CPU.BIN\n", used_1023,
         "SLOT1  01   0611  |  SLOT1  02   0612  |  "},
        // The size text runs past both columns: no blanks are put in.
        {"original size of 0xFFFFFFFF", raw_member("-lh0-", "CPU.BIN", two, 0xFFFFFFFFu, 0x4001),
         "  1. CPU micro code    FFFFFFFFh(4194304.00K)01023h(4.03K)CPU.BIN\n", used_1023,
         "SLOT1  01   0611  |  SLOT1  02   0612  |  "},
        // Less than one block: nothing to examine.
        {"shorter than a block", stored_member("CPU.BIN", Bytes(two.begin(), two.begin() + 0x7FF), 0x4001),
         "  1. CPU micro code    007FFh(2.00K)   00822h(2.03K)   CPU.BIN\n",
         space_report("1B000h(108.00K)", "1096Dh(66.36K)", "0A693h(41.64K)"), ""},
        // A stored size smaller than the data: only whole blocks of it.
        {"original size below the data", raw_member("-lh0-", "CPU.BIN", two, 0xFFF, 0x4001),
         "  1. CPU micro code    00FFFh(4.00K)   01023h(4.03K)   CPU.BIN\n", used_1023, "SLOT1  01   0611  |  "},
    };
    for (const Case& c : cases) {
        ImageRecipe recipe;
        recipe.members = {c.member};
        const RunResult r = list(build_image(recipe));
        EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios + c.row + c.space + kMicrocodeHeading + c.table) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(MicrocodeReport, BootBlockUpdates) {
    TempDir dir;
    const Bytes valid = microcode_block(0x21, 0x681, 0x10);
    // 1 Mbit: blocks 4 KB apart from P - 0x800; the block between them is never looked at.
    ImageRecipe one;
    one.microcode_offset = 0x9800;
    one.boot_block_updates = {{0x9000, microcode_block(0x21, 0x681, 0x10)},
                              {0x9800, microcode_block(0x66, 0x666, 0)},
                              {0xA000, microcode_block(0x22, 0x682, 4)}};
    RunResult r = list(build_image(one));
    EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios + space_report("1B000h(108.00K)", "1014Bh(64.32K)", "0AEB5h(43.68K)") +
                         kMicrocodeHeading + "PPGA   21   0681  |  SLOT2  22   0682  |  ");

    // 2 Mbit: blocks 2 KB apart from P - 0x1000, up to the end of the 64 KB where no whole block
    // fits any more; the fourth entry ends the line. A member's updates come first on the line.
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    two.system_bios_data = 0x8000;
    two.record_offset = 0xC000;
    two.header_offset = 0xD000;
    two.microcode_offset = 0xF000;
    for (std::uint16_t i = 0; i < 4; ++i)
        two.boot_block_updates.push_back({static_cast<std::uint16_t>(0xE000 + 0x800 * i), microcode_block(0x30 + i, 0x690 + i, 0)});
    two.members = {stored_member("CPU.BIN", valid, 0x4001)};
    r = list(build_image(two));
    EXPECT_EQ(r.out, kBanner + kHeading + kSmallSystemBios +
                         "  1. CPU micro code    00800h(2.00K)   00823h(2.03K)   CPU.BIN\n" +
                         space_report("30000h(192.00K)", "10823h(66.03K)", "1F7DDh(125.97K)") + kMicrocodeHeading +
                         "PPGA   21   0681  |  SLOT1  30   0690  |  SLOT1  31   0691  |  SLOT1  32   0692\n"
                         "SLOT1  33   0693  |  ");

    // Record offsets that would put the first block before the buffer or its last one past the
    // end: no entries, and nothing is read outside the 64 KB.
    for (const std::uint16_t p : {std::uint16_t{0x0400}, std::uint16_t{0xF800}}) {
        ImageRecipe odd;
        odd.microcode_offset = p;
        odd.boot_block_updates = {{0xE800, with_word(Bytes(0x800, 0), 4, 0x1234)}};
        r = list(build_image(odd));
        EXPECT_EQ(r.out, kBanner + kHeading + kSystemBios +
                             space_report("1B000h(108.00K)", "1014Bh(64.32K)", "0AEB5h(43.68K)") + kMicrocodeHeading)
            << std::hex << p;
    }
}

TEST(MicrocodeReport, MemberStraddlingTheWindowsOfA2MbitImage) {
    TempDir dir;
    const Bytes data = concat({microcode_block(0x41, 0x6A1, 0), microcode_block(0x42, 0x6A2, 0x10),
                               microcode_block(0x43, 0x6A3, 4)});
    const std::string expected_table = "SLOT1  41   06A1  |  PPGA   42   06A2  |  SLOT2  43   06A3  |  ";
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x8000;
    // The member's header is in the first window, most of its data in the second.
    recipe.members = {filler_member(0xF800, 0x4012), stored_member("CPU.BIN", data, 0x4001),
                    stored_member("OEM.BIN", pattern_bytes(0x100, 5), 0x4013)};
    const RunResult r = list(build_image(recipe));
    EXPECT_EQ(r.out, kBanner + kHeading + kSmallSystemBios +
                         "  1. OEM0 ROM          0F7DCh(61.96K)  0F800h(62.00K)  FILL.BIN\n"
                         "  2. CPU micro code    01800h(6.00K)   01823h(6.03K)   CPU.BIN\n"
                         "  3. OEM1 ROM          00100h(0.25K)   00123h(0.28K)   OEM.BIN\n" +
                         space_report("30000h(192.00K)", "21146h(132.32K)", "0EEBAh(59.68K)") + kMicrocodeHeading +
                         expected_table);

    // The same data compressed: the copy of the whole member straddles, the decoder gives the
    // same data.
    const Bytes packed = jlha_member("CPU.BIN", data, 0x4001);
    if (packed.empty()) GTEST_SKIP() << host_tool_skip_reason("jlha", "jlha-utils");
    // The packed length is jlha's: the figures that depend on it are worked out from it.
    const auto packed_footprint = static_cast<std::uint32_t>(packed.size());
    for (const std::uint32_t at : {0x1000u, 0x10000u - 0x40u - packed_footprint / 2}) {
        ImageRecipe lh5 = recipe;
        lh5.members = {filler_member(at, 0x4012), packed};
        const RunResult c = list(build_image(lh5));
        const std::uint32_t chain = at + packed_footprint;
        EXPECT_EQ(c.out, kBanner + kHeading + kSmallSystemBios +
                             listing_row(1, "OEM0 ROM        ", at - 36, at, "FILL.BIN") +
                             listing_row(2, "CPU micro code  ", 0x1800, packed_footprint, "CPU.BIN") +
                             space_report("30000h(192.00K)", size_text(0x10000 + chain), size_text(0x20000 - chain)) +
                             kMicrocodeHeading + expected_table)
            << std::hex << at;
        EXPECT_EQ(c.err, "");
    }
}

TEST(MicrocodeReport, ListingAfterAReleaseSeesTheMovedChain) {
    TempDir dir;
    const Bytes data = concat({microcode_block(0x51, 0x6B1, 0), microcode_block(0x52, 0x6B2, 0)});
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x8000;
    // After "/oem0 release" takes out the first 0x800 bytes the microcode member still straddles.
    recipe.members = {stored_member("OEM0.BN", pattern_bytes(0x800 - 35, 1), 0x4012), filler_member(0xF000, 0x4013),
                    stored_member("CPU.BIN", data, 0x4001), stored_member("OEM2.BN", pattern_bytes(0x100, 2), 0x4014)};
    const Bytes image = build_image(recipe);
    write_file("img.bin", image);
    const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/oem0", "release", "/d"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The release's result line has no line break; the heading's own first line break ends it.
    EXPECT_EQ(r.out, kBanner + "[OEM0] ROM is release" + kHeading + kSmallSystemBios +
                         "  1. OEM1 ROM          0EFDCh(59.96K)  0F000h(60.00K)  FILL.BIN\n"
                         "  2. CPU micro code    01000h(4.00K)   01023h(4.03K)   CPU.BIN\n"
                         "  3. OEM2 ROM          00100h(0.25K)   00123h(0.28K)   OEM2.BN\n" +
                         space_report("30000h(192.00K)", "20146h(128.32K)", "0FEBAh(63.68K)") + kMicrocodeHeading +
                         "SLOT1  51   06B1  |  SLOT1  52   06B2  |  ");
    // A trailing "/d" previews: the file itself is as before.
    EXPECT_EQ(read_file("img.bin"), image);
}

// On a 1 Mbit image the window is the top 64 KB, which the boot-block scan reads as the image
// file held them: a release earlier in the run has not reached the file yet, so updates that lie
// inside the area are listed where they stood. Once written, they have moved with the chain.
TEST(MicrocodeReport, BootBlockScanReadsTheTopAsTheFileHeldIt) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("OEM0.BN", pattern_bytes(0x1000, 1), 0x4012)};
    recipe.microcode_offset = 0x9800;
    recipe.boot_block_updates = {{0x9000, microcode_block(0x21, 0x681, 0x10)},
                                 {0xA000, microcode_block(0x22, 0x682, 4)}};
    const Bytes image = build_image(recipe);
    const auto microcode_table = [](const std::string& out) {
        const std::size_t at = out.rfind(kMicrocodeHeading);
        return at == std::string::npos ? std::string("(none)") : out.substr(at + kMicrocodeHeading.size());
    };

    write_file("img.bin", image);
    const RunResult preview = run_pakex_in_process({"pakex", "img.bin", "/oem0", "release", "/d"});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(microcode_table(preview.out), "PPGA   21   0681  |  SLOT2  22   0682  |  ");

    const RunResult released = run_pakex_in_process({"pakex", "img.bin", "/oem0", "release"});
    ASSERT_EQ(released.status, 0) << released.err;
    EXPECT_NE(microcode_table(list(read_file("img.bin")).out), microcode_table(preview.out));
}

TEST(MicrocodeReport, StraddlingCopyKeepsEarlierChangesOfTheWindow) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x8000;
    recipe.members = {filler_member(0xF800, 0x4012), stored_member("CPU.BIN", microcode_block(1, 0x611, 0), 0x4001),
                    stored_member("CPU.BIN", microcode_block(2, 0x612, 0), 0x4013)};
    // An earlier option changed the first window.
    Bytes changed = build_image(recipe);
    write_u16(changed.data() + 17, 0x4015);
    edit::EditOutcome opened;
    const auto session = edit::EditSession::from_bytes(changed, "img.bin", opened);
    ASSERT_TRUE(opened.done());

    ConsoleCapture capture;
    {
        platform::ExitHandlers exit_handlers;
        CommandLine line;
        line.args = {"pakex", "img.bin", "/d"};
        line.image_path = "img.bin";
        CurrentOption option;
        option.code = kDisplay;
        OptionRun run{capture.console, line, option, *session, exit_handlers};
        EXPECT_FALSE(print_listing(run).failed);
    }
    const std::string text = capture.out();
    // The first member is listed with the changed type word; used 0x10000 + 0xF800 + 2 * 0x823.
    EXPECT_EQ(text, kHeading + kSmallSystemBios +
                        "  1. OEM3 ROM          0F7DCh(61.96K)  0F800h(62.00K)  FILL.BIN\n"
                        "  2. CPU micro code    00800h(2.00K)   00823h(2.03K)   CPU.BIN\n"
                        "  3. OEM1 ROM          00800h(2.00K)   00823h(2.03K)   CPU.BIN\n" +
                        space_report("30000h(192.00K)", "20846h(130.07K)", "0F7BAh(61.93K)") + kMicrocodeHeading +
                        "SLOT1  01   0611  |  ");
    // The change is still there, in the first window.
    EXPECT_EQ(read_u16(session->image().at(session->image().first_window) + 17), 0x4015);
}
