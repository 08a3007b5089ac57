// Members whose size fields claim more than their data gives: every flow that decodes an image
// member treats them as it treats a broken table ("Bad table", the image unchanged, no scratch
// file left), and bounds its work by the image instead of by the size field. Found by fuzzing
// whole runs: 4 changed bytes made "/d" write a 2.2 GB "CPU_FILE.STV", "/logo extract" leave a
// 1.3 GB "original.tmp" and "/vga V.ROM" a 1 GiB one.
#include <gtest/gtest.h>

#include "image_builder.h"
#include "lzh_harness.h"
#include "pakex/codec.h"
#include "pakex/member_header.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// One -lh5- block of literals.
Bytes literal_stream(const Bytes& data) {
    BlockWriter w;
    w.start_block(static_cast<std::uint16_t>(data.size()), full_code_lengths(), full_distance_lengths());
    for (std::uint8_t b : data) w.literal(b);
    return w.bits.finish();
}

// A sound stream of 'x' followed by 4097 matches of 256 bytes: 1 + 4097 * 256 bytes, just
// over what a module may hold, from 4 KB of data.
constexpr std::uint32_t kLongOutput = 1 + 4097 * 256;
Bytes long_stream() {
    BlockWriter w;
    w.start_block(4098, full_code_lengths(), full_distance_lengths());
    w.literal('x');
    for (int i = 0; i < 4097; ++i) w.match(256, 0);
    return w.bits.finish();
}

struct Damage {
    const char* what;
    Bytes stream;
    std::uint32_t original_size;
};

std::vector<Damage> damages() {
    const Bytes data = pattern_bytes(300, 4);
    BitWriter broken;
    broken.put(1, 16), broken.put(20, 5);  // a code-length count above 19
    return {
        {"a broken table (the reference)", broken.finish(), 300},
        {"compressed size 0, original size 0x8500FEDC", {}, 0x8500FEDC},
        {"data used up long before the original size", literal_stream(data), 300 + 0x10000},
        {"sound data over the largest module", long_stream(), kLongOutput},
    };
}

struct Flow {
    const char* what;
    std::uint16_t type_word;
    std::vector<std::string> options;
    std::string input;
};

}  // namespace

TEST(DamagedSize, EveryFlowTreatsItAsABrokenTable) {
    const Flow flows[] = {
        {"listing: the microcode copy-out", 0x4001, {"/d"}, ""},
        {"extract", 0x4000, {"/logo", "extract"}, "logo.bmp\n"},
        {"add: the slot bookkeeping", 0x4080, {"/vga", "V.ROM"}, ""},
    };
    for (const Flow& flow : flows) {
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(std::string(flow.what) + ", " + damage.what);
            TempDir dir;
            ImageRecipe recipe;
            recipe.layout = Layout::two_mbit;
            recipe.members = {stored_member("EPA.BIN", pattern_bytes(0x200, 2), 0x4002),
                              raw_member("-lh5-", "M.BIN", damage.stream, damage.original_size, flow.type_word)};
            const Bytes image = build_image(recipe);
            write_file("IMG.BIN", image);
            write_file("V.ROM", option_rom(4, 0xCCCC, 0x1234));
            std::vector<std::string> args = {"pakex", "IMG.BIN"};
            args.insert(args.end(), flow.options.begin(), flow.options.end());
            const RunResult r = run_pakex_in_process(args, {}, flow.input);
            EXPECT_EQ(r.status, 1);
            ASSERT_GE(r.out.size(), 10u);
            EXPECT_EQ(r.out.substr(r.out.size() - 10), "Bad table\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file("IMG.BIN"), image);
            // Only the packed new ROM, which an add that succeeds leaves too.
            std::vector<std::string> left = {"IMG.BIN", "V.ROM"};
            if (flow.options.back() == "V.ROM") left.push_back("bios.rom");
            EXPECT_EQ(directory_entries(), left);
        }
    }
}

TEST(DamagedSize, TheArchiveToolStopsAtTheDataButUnpacksLongSoundMembers) {
    TempDir dir;
    // No limit of a module's here, but the zeros behind the data are not output.
    write_file("zero.lzh", plain_member_sizes("-lh5-", {}, 0x8500FEDC, 0));
    const RunResult damaged = run_process({PAKEX_LZH_BINARY, "unpack", "zero.lzh", "out.bin"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "Bad table\n");
    EXPECT_FALSE(exists("out.bin"));

    Bytes expected(kLongOutput, 'x');
    write_file("long.lzh", plain_member("-lh5-", long_stream(), expected));
    const RunResult sound = run_process({PAKEX_LZH_BINARY, "unpack", "long.lzh", "out.bin"});
    EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    EXPECT_EQ(read_file("out.bin"), expected);
    static_assert(kLongOutput > member::kLargestModule);
}

TEST(DamagedSize, ARefusedAddLeavesNoDecodedRomBehind) {
    // The ready archive's ROM is decoded to test it; the add refuses it. Found by the add
    // target's first seed run (fuzz/corpus/run_add/1mbit-full-8.img).
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("VGA.ROM", option_rom(1, 0xAAAA, 0x1111), 0x4080)};
    const Bytes image = build_image(recipe);
    write_file("IMG.BIN", image);
    write_file("N.LZH", stored_member("N.BIN", pattern_bytes(700, 78), 0x7000));
    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/vga", "N.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "CAUTION: N.LZH file is not BIOS ROM\n!!! Combine VGA have some error.\n");
    EXPECT_EQ(read_file("IMG.BIN"), image);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"IMG.BIN", "N.LZH"}));
}

TEST(DamagedSize, AnAddThatSucceedsKeepsTheDecodedRomAsItAlwaysHas) {
    // The slot bookkeeping decodes the VGA ROM already held to compare it with the new one;
    // a successful add leaves that ROM in "original.tmp", which scripts may have come to use.
    TempDir dir;
    ImageRecipe recipe;
    const Bytes held = option_rom(1, 0xAAAA, 0x1111);
    recipe.members = {stored_member("VGA.ROM", held, 0x4080)};
    write_file("IMG.BIN", build_image(recipe));
    write_file("NEW.ROM", option_rom(1, 0xBBBB, 0x2222, 7));
    const RunResult r = run_pakex_in_process({"pakex", "IMG.BIN", "/vga", "NEW.ROM"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"IMG.BIN", "NEW.ROM", "bios.rom", "original.tmp"}));
    EXPECT_EQ(read_file("original.tmp"), held);
}
