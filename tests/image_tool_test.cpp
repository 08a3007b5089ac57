// pakex-image: each command run in-process on images from the fixture builder, checked
// against "/d", against the bytes the test packed, and against what was damaged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <regex>
#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "image_tool/file_names.h"
#include "image_tool_harness.h"
#include "pakex/bytes.h"
#include "pakex/codec.h"

using namespace pakex;
using namespace pakex::testing;
using nlohmann::json;

namespace {

// Gives the text that the JSON's "layout" field must equal, so the words here are part of the
// check and not just trace labels. The switch has no default, which lets a compiler warn when a
// new Layout value has no label. The empty string after it serves a value outside the enum.
const char* layout_label(Layout layout) {
    switch (layout) {
        case Layout::one_mbit: return "1 Mbit";
        case Layout::two_mbit: return "2 Mbit";
        case Layout::no_header: return "no header";
    }
    return "";
}

// One row of the "/d" listing after parsing. Both sizes are printed there in hex and kept here as
// numbers, so they compare directly with the decimal numbers of the JSON.
struct ListingRow {
    int index;
    std::string item;
    std::uint32_t original;
    std::uint32_t compressed;
    std::string name;
};

// The rows of "/d" as it prints them: " %2d. " name(16) "  %01X%04Xh(...)" ... "%s\n".
std::vector<ListingRow> listing_rows(const std::string& out) {
    // The groups are index, item, original size, compressed size and name. The item is taken as
    // exactly 16 characters because it may itself hold spaces, as "System BIOS" does. The sizes in
    // K inside the brackets are matched but not captured. Being static, the expression is compiled
    // once for all calls.
    static const std::regex row(R"(^ *(\d+)\. (.{16})  ([0-9A-F]+)h\([-0-9.]+K\) *([0-9A-F]+)h\([-0-9.]+K\) *(.*)$)");
    std::vector<ListingRow> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        // The whole line has to match, so headings, totals and blank lines of the listing drop out
        // here without a rule of their own.
        if (!std::regex_match(line, m, row)) continue;
        std::string item = m[2];
        // Removes the padding to 16 columns. For an item of blanks alone, find_last_not_of gives
        // npos, npos + 1 wraps to 0, and the whole string is erased.
        item.erase(item.find_last_not_of(' ') + 1);
        rows.push_back({std::stoi(m[1]), item, static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16)),
                        static_cast<std::uint32_t>(std::stoul(m[4], nullptr, 16)), m[5]});
    }
    return rows;
}

// Takes the free space from the "/d" output, where it is printed in hex. The function returns a
// value, so it can't use ASSERT_TRUE; EXPECT_TRUE records the failure together with the output
// that lacked the line.
std::uint32_t remaining_space(const std::string& out) {
    static const std::regex remain(R"(Remain compress code space = ([0-9A-F]+)h)");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, remain)) << out;
    return static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
}

// Writes the image, lets verify look at it; returns the run.
RunResult verify(const Bytes& image) {
    // The name is relative and fixed. A caller needs its TempDir alive first, and can afterwards
    // look for "img.bin" in the messages or run another command on the same file, as the
    // oversized-member test does with list_json.
    write_file("img.bin", image);
    return run_image_tool_in_process({"pakex-image", "verify", "img.bin"});
}

const std::vector<Layout> kLayouts{Layout::one_mbit, Layout::two_mbit, Layout::no_header};

}  // namespace

// Compares two separate readers of one image: the "/d" listing of pakex and the JSON of
// pakex-image. Agreement between them is not enough, so names, offsets and the checksum's place
// are also held against what the fixture builder recorded.
TEST(ImageToolList, JsonAgreesWithTheListingMemberForMember) {
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout_label(layout));
        TempDir dir;
        const KnownImage known = known_image(layout);
        write_file("img.bin", known.image);
        const RunResult d = run_pakex_in_process({"pakex", "img.bin", "/d"});
        const std::vector<ListingRow> rows = listing_rows(d.out);
        const json doc = list_json("img.bin");

        EXPECT_EQ(doc["format"], 1);
        EXPECT_EQ(doc["layout"], layout_label(layout));
        EXPECT_EQ(doc["size"], known.image.size());
        const json& members = doc["members"];
        // A fatal check, because the loop below indexes both lists by the same i.
        ASSERT_EQ(members.size(), rows.size()) << d.out;
        // Images with a decompression header list the system BIOS as row 0, which the fixture's
        // names leave out. Row i therefore belongs to names[i - 1] there, and to names[i] in an
        // image without a header. The keyboard ROM of the 2 Mbit image is among the names.
        const std::size_t first_module = layout == Layout::no_header ? 0 : 1;
        ASSERT_EQ(rows.size(), known.names.size() + first_module) << d.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].item);
            EXPECT_EQ(members[i]["index"], rows[i].index);
            EXPECT_EQ(members[i]["item"], rows[i].item);
            EXPECT_EQ(members[i]["original_size"], rows[i].original);
            EXPECT_EQ(members[i]["compressed_size"], rows[i].compressed);
            EXPECT_EQ(members[i]["name"], rows[i].name);
            if (i >= first_module) {
                EXPECT_EQ(members[i]["name"], known.names[i - first_module]);
            }
            // Members that report no packing method are left out of the CRC check.
            if (members[i]["method"].is_string()) {
                EXPECT_EQ(members[i]["crc_ok"], true);
            }
        }
        // The field is null when the chain is damaged, and get would then throw, so this line also
        // demands a chain that was read to its end.
        const std::uint32_t free = static_cast<std::uint32_t>(doc["free"].get<std::int64_t>());
        EXPECT_EQ(free, remaining_space(d.out));
        // The fixture keeps the area's start relative to its window, while the JSON counts from
        // the start of the file; the window's offset makes up the difference.
        EXPECT_EQ(doc["area_start"], known.where.window_offset + known.where.area_start);
        EXPECT_EQ(doc["chain"]["end"], "end mark");
        EXPECT_EQ(doc["chain"]["offset"], known.where.end_mark_file_offset);
        // A negative offset is the fixture's way of saying that this image has no checksum byte.
        // The JSON has to show null then, not a byte that failed.
        if (known.where.checksum_offset >= 0) {
            EXPECT_EQ(doc["checksum"]["offset"], known.where.checksum_offset);
            EXPECT_EQ(doc["checksum"]["ok"], true);
        } else {
            EXPECT_TRUE(doc["checksum"].is_null());
        }
        EXPECT_EQ(doc["kbc_rom"]["present"], layout == Layout::two_mbit);
        // The keyboard ROM is a raw block at the very front of the file, 0x1F28 = 7976 bytes long.
        // It is listed as member 1 although it has no type word.
        if (layout == Layout::two_mbit) {
            EXPECT_EQ(doc["kbc_rom"]["offset"], 0);
            EXPECT_EQ(doc["kbc_rom"]["length"], 0x1F28);
            EXPECT_EQ(members[1]["kind"], "KBC");
            EXPECT_TRUE(members[1]["type_word"].is_null());
        }
    }
}

TEST(ImageToolList, FieldsOfMembersAndMicrocode) {
    TempDir dir;
    const KnownImage known = known_image(Layout::one_mbit);
    write_file("img.bin", known.image);
    const json doc = list_json("img.bin");
    const json& m = doc["members"];
    // The harness walks the chain itself, up to 1B000h where the boot block's microcode starts, so
    // the offsets and footprints expected below don't come from the tool under test.
    const std::vector<ChainEntry> chain = read_chain(known.image, known.where.chain_file_offset, 0x1B000);
    ASSERT_EQ(chain.size() + 1, m.size());
    // Chain entry i is member i + 1, since member 0 is the system BIOS and is not in this chain
    // list. The CRC is computed over the bytes the test packed, not over the packed data.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(m[i + 1]["offset"], chain[i].offset);
        EXPECT_EQ(m[i + 1]["footprint"], chain[i].footprint);
        EXPECT_EQ(m[i + 1]["type_word"], chain[i].type_word);
        EXPECT_EQ(m[i + 1]["crc"], lzh::crc16(known.contents[i].data(), known.contents[i].size()));
    }
    EXPECT_EQ(m[0]["item"], "System BIOS");
    EXPECT_EQ(m[0]["kind"], "system");
    EXPECT_EQ(m[1]["kind"], "VGA");
    EXPECT_EQ(m[2]["kind"], "OEM0");
    EXPECT_EQ(m[2]["method"], "-lh5-");
    EXPECT_EQ(m[3]["kind"], "CPUCODE");
    // A type word no kind adds: no kind, the load address the listing shows inside "Other(...)".
    EXPECT_TRUE(m[4]["kind"].is_null());
    // The part before the colon equals this member's type word, 0x8000, which is also how the diff
    // tests find it.
    EXPECT_EQ(m[4]["item"], "Other(8000:1234)");
    EXPECT_EQ(m[4]["load_address"], "8000:1234");

    const json& mc = doc["microcode"];
    // The module's updates come ahead of those in the boot block. Each boot-block update takes
    // 0x800 bytes, so the one at 1B000h ends where 1B800h begins.
    ASSERT_EQ(mc.size(), 4u);
    EXPECT_EQ(mc[0]["where"], "module");
    EXPECT_EQ(mc[0]["member"], 3);
    EXPECT_EQ(mc[0]["package"], "PPGA");
    EXPECT_EQ(mc[0]["revision"], 0x2A);
    EXPECT_EQ(mc[0]["cpuid"], 0x652);
    EXPECT_EQ(mc[0]["date"], "2026-07-15");
    EXPECT_EQ(mc[1]["package"], "SLOT2");
    EXPECT_EQ(mc[2]["where"], "boot block");
    EXPECT_EQ(mc[2]["offset"], 0x1B000);
    EXPECT_EQ(mc[3]["cpuid"], 0x6A0);
    for (const json& e : mc) EXPECT_EQ(e["checksum_ok"], true);
}

TEST(ImageToolList, TableShowsEveryMemberAndLeavesNothingBehind) {
    TempDir dir;
    const KnownImage known = known_image(Layout::two_mbit);
    write_file("img.bin", known.image);
    const RunResult r = run_image_tool_in_process({"pakex-image", "list", "img.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 2 Mbit is 2 * 1024 * 1024 / 8 = 262144 bytes.
    EXPECT_NE(r.out.find("2 Mbit image, 262144 bytes"), std::string::npos) << r.out;
    for (const char* name : {"SYSBIOS.BIN", "Keyboard ROM", "FILL.BIN", "STRADDLE.BIN", "EPA.BIN"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    // None of the five member names contains "BAD", so a hit could come only from the tool's own
    // text about a member of an undamaged image.
    EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("img.bin"), known.image);
    // The listing must leave no temporary or output file next to the image.
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
}

TEST(ImageToolVerify, SoundImagesPass) {
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout_label(layout));
        TempDir dir;
        const RunResult r = verify(known_image(layout).image);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("img.bin: sound"), std::string::npos) << r.out;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
    }
}

// Each case does one kind of damage to a fresh 1 Mbit image. The verdict has to name that damage
// and count exactly one problem, so a fault that sets off follow-on messages fails the test too.
TEST(ImageToolVerify, EachDamageIsNamed) {
    struct Case {
        const char* label;
        // A plain function pointer, which a lambda converts to only if it captures nothing.
        void (*damage)(KnownImage&);
        const char* expected;  // in the one problem line
    };
    // The chain is read again from the image at each call. The index counts chain entries from 0,
    // so 1 here is "member 2" in the messages, the system BIOS being member 0.
    const auto member_at = [](const KnownImage& k, std::size_t i) {
        return read_chain(k.image, k.where.chain_file_offset, 0x1B000)[i];
    };
    // The damage lambdas can't capture a local, but they can name a static one. This copy is what
    // lets them share the lookup and still convert to function pointers.
    static const auto chain_of = member_at;
    // The places are chosen so that one check alone trips. Half a footprint into OEM0.BIN lies in
    // its packed data, byte 1 of an LHA header is the header's checksum, and 1B000h + 700 lies
    // inside the first 0x800-byte update of the boot block.
    const Case cases[] = {
        {"a byte inside the packed data",
         [](KnownImage& k) {
             const ChainEntry e = chain_of(k, 1);
             k.image[e.offset + e.footprint / 2] ^= 0x20;
         },
         "member 2 (OEM0.BIN) at"},
        {"a byte inside the stored data",
         [](KnownImage& k) { k.image[chain_of(k, 0).offset + 100] ^= 1; },
         "member 1 (VGA.BIN) at 1014Bh: CRC error"},
        {"the header checksum",
         [](KnownImage& k) { k.image[chain_of(k, 3).offset + 1] ^= 0x40; },
         "member 4 (OTHER.ROM) at"},
        {"the checksum byte",
         [](KnownImage& k) { k.image[static_cast<std::size_t>(k.where.checksum_offset)] ^= 0x01; },
         "checksum: the byte at 1EFFEh"},
        {"the end mark",
         [](KnownImage& k) { std::fill_n(k.image.begin() + k.where.end_mark_file_offset, 64, 0x00); },
         "chain: no end mark"},
        {"a boot-block update",
         [](KnownImage& k) { k.image[0x1B000 + 700] ^= 0x10; },
         "microcode: the update in the boot block at 1B000h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Built anew for each case, because the damage is done in place and would otherwise pile
        // up from case to case.
        KnownImage known = known_image(Layout::one_mbit);
        c.damage(known);
        // Only the damage under test: the checksum is made right again unless it is the damage.
        if (std::string(c.label) != "the checksum byte")
            fix_checksum(known.image, static_cast<std::size_t>(known.where.checksum_offset));
        const RunResult r = verify(known.image);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        // The five members are the system BIOS and four modules. The count stays at five even with
        // the end mark wiped out, so the members in front of the break must still be read.
        EXPECT_NE(r.out.find("img.bin: 1 problem in 5 members"), std::string::npos) << r.out;
    }
}

// What the probe reads as another layout (a cut, padded or damaged file is read as one without a
// decompression header, whose members all look sound) is a problem all the same.
TEST(ImageToolVerify, FilesThatAreNoImageOfTheirLayoutAreProblems) {
    const Bytes two = known_image(Layout::two_mbit).image;
    const Bytes one = known_image(Layout::one_mbit).image;
    // Finds the boot-block record and returns its file offset. The string is built from a range,
    // so zero bytes in the image don't end it, and rfind takes the last match, as the record
    // stands near the top of the image.
    const auto record_in = [](const Bytes& image) {
        const std::string text(image.begin(), image.end());
        return text.rfind("*BBSS*");
    };
    const auto cut = [](const Bytes& image, std::size_t length) { return Bytes(image.begin(), image.begin() + length); };
    // Takes the image by value, as flipped does, so the shared base images stay whole for the
    // other cases.
    const auto padded = [](Bytes image) {
        image.push_back(0xFF);
        return image;
    };
    // Flips bits at an offset counted from the record's start. At byte 2, 'B' (0x42) ^ 0x02 gives
    // '@' (0x40), hence "*B@SS*". Byte 9 is the high byte of a little-endian offset, so flipping
    // its lowest bit moves the header's place from E000h to E100h, reported as 3E100h.
    const auto flipped = [&](Bytes image, std::size_t at_in_record, std::uint8_t bit) {
        image[record_in(image) + at_in_record] ^= bit;
        return image;
    };
    // The expected texts follow from the sizes. 0x3FFFF is 262143 bytes, one short of 2 Mbit.
    // Cutting at 0x20000 removes the half that holds the record at 3F000h, so that case is told of
    // a missing record and not of a short file.
    const struct {
        const char* label;
        Bytes image;
        const char* expected;
    } cases[] = {
        {"2 Mbit cut by one byte", cut(two, 0x3FFFF),
         "size: the file is 262143 bytes long, a 2 Mbit image is 262144 bytes: its decompression header at 3E000h puts "
         "the image's end at 40000h, 1 byte past the end of the file: it is cut short"},
        {"2 Mbit cut to half", cut(two, 0x20000), "boot block: no boot-block record (\"*BBSS*\") in the top 48 KB"},
        {"2 Mbit padded by one byte", padded(two), "at 40000h, and 1 byte follows it"},
        {"1 Mbit padded by one byte", padded(one), "a 1 Mbit image is 131072 bytes: its decompression header at 1E000h"},
        {"1 Mbit with a byte in front", concat({Bytes{0xFF}, one}), "1 byte stands in front of the image's start"},
        {"a bit of the record's text", flipped(two, 2, 0x02), "the six bytes at 3F000h read \"*B@SS*\": a damaged record"},
        {"a bit of the record's header offset", flipped(two, 9, 0x01),
         "the boot-block record at 3F000h places it at 3E100h (a damaged record)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const RunResult r = verify(c.image);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        // A problem line is not enough: the closing verdict must not call the file sound either.
        EXPECT_EQ(r.out.find(": sound"), std::string::npos) << r.out;
    }
}

// The flows move and overwrite what lies in the compressed area: boot-block updates there are
// lost to the first release.
TEST(ImageToolVerify, BootBlockMicrocodeInsideTheCompressedArea) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("OEM0.BIN", pattern_bytes(0x400, 3), 0x4012)};
    recipe.microcode_offset = 0x8800;
    // The offsets count from the window at 10000h of the file, so 0x8000 and 0x9000 turn up as
    // 18000h and 19000h. Both lie between 1014Bh and 1B000h, and each must get its own problem
    // line, which makes the two problems counted below.
    recipe.boot_block_updates = {{0x8000, microcode_block(0x31, 0x6B1, 0x00)}, {0x9000, microcode_block(0x8, 0x6A0, 0)}};
    const RunResult r = verify(build_image(recipe));
    EXPECT_EQ(r.status, 1);
    for (const char* at : {"18000h", "19000h"})
        EXPECT_NE(r.out.find(std::string("microcode: the boot block's update at ") + at +
                             " lies inside the compressed area (1014Bh-1B000h)"),
                  std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("2 problems in 2 members"), std::string::npos) << r.out;
}

// A stored member is a plain copy, so its two sizes have to be equal. Here 0x100 = 256 data bytes
// stand against a claimed original size of 0xF0 = 240.
TEST(ImageToolVerify, StoredMemberWhoseSizesDiffer) {
    TempDir dir;
    ImageRecipe recipe;
    const Bytes data = pattern_bytes(0x100, 1);
    // The CRC is that of the bytes the decoder takes, so the sizes are the only fault.
    recipe.members = {raw_member("-lh0-", "SHORT.BIN", data, 0xF0, 0x4012, 0, lzh::crc16(data.data(), 0xF0))};
    const RunResult r = verify(build_image(recipe));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("member 1 (SHORT.BIN) at 1014Bh: stored (-lh0-) with 256 data bytes but an original size of 240"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 problem in 2 members"), std::string::npos) << r.out;
}

// B.BIN claims 0x12000 bytes. It starts beyond 1014Bh, so its end would lie beyond 2214Bh, while
// the image stops at 20000h.
TEST(ImageToolVerify, OversizedMemberEndsTheChainAsDamaged) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("A.BIN", pattern_bytes(0x100, 1), 0x4012),
                      claiming_size(stored_member("B.BIN", pattern_bytes(0x100, 2), 0x4013), 0x12000)};
    const RunResult r = verify(build_image(recipe));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("member 2 at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("more than fit in the image there"), std::string::npos) << r.out;
    // Reads the img.bin that verify left in the directory. The break leaves the system BIOS and
    // A.BIN as the two members, and since the chain's end is not known, the free space is null and
    // not a guessed number.
    const json doc = list_json("img.bin");
    EXPECT_EQ(doc["chain"]["end"], "damaged");
    EXPECT_TRUE(doc["free"].is_null());
    EXPECT_EQ(doc["members"].size(), 2u);
}

// The stored names try to climb out of the target. Unpacking two levels down, into sub/out, means
// a name that climbs two levels would land in the directory listed below and show up there.
TEST(ImageToolUnpack, WritesOnlyInsideTheDirectory) {
    TempDir dir;
    ImageRecipe recipe;
    const Bytes data = pattern_bytes(0x80, 4);
    recipe.members = {stored_member("..\\..\\EVIL.BIN", data, 0x4012), stored_member("../up/../x.rom", data, 0x4013),
                      stored_member("..", data, 0x4014)};
    write_file("img.bin", build_image(recipe));
    std::filesystem::create_directory("sub");
    ASSERT_EQ(run_image_tool_in_process({"pakex-image", "unpack", "img.bin", "sub/out"}).status, 0);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"img.bin", "sub"}));
    for (const char* name : {"sub/out/01-EVIL.BIN", "sub/out/02-x.rom", "sub/out/03-MEMBER.BIN"})
        EXPECT_EQ(read_file(name), data) << name;
}

// Status 2 is kept apart from status 1, which verify gives for an image it could read and found
// wrong. The noise file has the exact size of a 1 Mbit image, 0x20000 bytes, so its size alone
// can't be what rules it out.
TEST(ImageToolVerify, WhatIsNoImageGivesStatusTwo) {
    TempDir dir;
    write_file("noise.bin", pattern_bytes(0x20000, 5));
    write_file("short.bin", pattern_bytes(0x100, 5));
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"missing.bin", "missing.bin file not found"},
        {"noise.bin", "noise.bin is no BIOS image of this family"},
        {"short.bin", "short.bin file is too short"},
        {".", "Can't open . file for reading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* command : {"verify", "list"}) {
            const RunResult r = run_image_tool_in_process({"pakex-image", command, c.path});
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Standard output stays empty on failure, so a script that reads it doesn't take part
            // of a result for a whole one.
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(ImageToolUnpack, WritesEveryMemberDecodedAndItsManifest) {
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout_label(layout));
        TempDir dir;
        const KnownImage known = known_image(layout);
        write_file("img.bin", known.image);
        const RunResult r = run_image_tool_in_process({"pakex-image", "unpack", "img.bin", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json manifest = json::parse(read_file("out/manifest.json"));
        const json& members = manifest["members"];
        const std::size_t first_module = layout == Layout::no_header ? 0 : 1;
        ASSERT_EQ(members.size(), known.contents.size() + first_module);
        // The loop starts past the system BIOS because the fixture has no copy of its contents to
        // compare with; only its size is checked, after the loop.
        for (std::size_t i = first_module; i < members.size(); ++i) {
            const Bytes& expected = known.contents[i - first_module];
            const std::string file = members[i]["file"];
            SCOPED_TRACE(file);
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "%02d-", members[i]["index"].get<int>());
            // rfind with position 0 tests for a prefix: index 1 must give a file name that begins
            // with "01-".
            EXPECT_EQ(file.rfind(prefix, 0), 0u);
            const Bytes written = read_file("out/" + file);
            EXPECT_EQ(written, expected);
            // The manifest's CRC and size are held against the file as written to disk, which ties
            // the two outputs of the command together. A member whose CRC is not a number is
            // compared by its contents alone.
            if (members[i]["crc"].is_number()) {
                EXPECT_EQ(members[i]["crc"], lzh::crc16(written.data(), written.size()));
                EXPECT_EQ(members[i]["original_size"], written.size());
            }
        }
        if (first_module == 1) {
            const Bytes system = read_file("out/" + members[0]["file"].get<std::string>());
            EXPECT_EQ(system.size(), members[0]["original_size"]);
        }
        EXPECT_EQ(read_file("img.bin"), known.image);
    }
}

// One member that can't be decoded must not cost the others. The command reports it with status 1,
// still writes the rest, and saves the bad member as it stands in the image.
TEST(ImageToolUnpack, KeepsWhatDoesNotDecodePacked) {
    TempDir dir;
    KnownImage known = known_image(Layout::one_mbit);
    // Entry 1 of the chain is member 2, OEM0.BIN, the one packed with -lh5-. Halfway into its
    // footprint the flipped bit hits packed data and not the header.
    const ChainEntry packed = read_chain(known.image, known.where.chain_file_offset, 0x1B000)[1];
    known.image[packed.offset + packed.footprint / 2] ^= 0x20;
    write_file("img.bin", known.image);
    const RunResult r = run_image_tool_in_process({"pakex-image", "unpack", "img.bin", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("member 2 (OEM0.BIN)"), std::string::npos) << r.err;
    const Bytes raw = read_file("out/02-OEM0.BIN.packed");
    // The kept file spans the whole footprint, header included, not just the data after it.
    EXPECT_EQ(raw, Bytes(known.image.begin() + packed.offset, known.image.begin() + packed.offset + packed.footprint));
    EXPECT_FALSE(exists("out/02-OEM0.BIN"));
    EXPECT_EQ(read_file("out/01-VGA.BIN"), known.contents[0]);
    const json manifest = json::parse(read_file("out/manifest.json"));
    EXPECT_EQ(manifest["members"][2]["packed"], true);
    EXPECT_EQ(manifest["members"][2]["file"], "02-OEM0.BIN.packed");
}

// Both a directory with something in it and a plain file of the target's name are turned down with
// status 2, before anything is written. An existing directory is accepted as long as it is empty.
TEST(ImageToolUnpack, RefusesADirectoryThatHoldsFiles) {
    TempDir dir;
    write_file("img.bin", known_image(Layout::no_header).image);
    std::filesystem::create_directory("full");
    write_text("full/keep.txt", "mine");
    write_text("plain", "a file");
    for (const char* target : {"full", "plain"}) {
        const RunResult r = run_image_tool_in_process({"pakex-image", "unpack", "img.bin", target});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    }
    // Checked before "empty" is created, so that the refused runs alone answer for what is listed.
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"full", "img.bin", "plain"}));
    std::filesystem::create_directory("empty");
    EXPECT_EQ(run_image_tool_in_process({"pakex-image", "unpack", "img.bin", "empty"}).status, 0);
    EXPECT_TRUE(exists("empty/manifest.json"));
}

TEST(ImageToolUnpack, StoredNamesAreMadeSafe) {
    // What follows the last slash, backslash or drive colon is kept; control characters, '?' and
    // '*' become '_'. If that leaves nothing, or "..", the fallback is used. When adding a case,
    // mind that a \x escape takes in every hex digit after it: "\x01a" would be one character, not
    // two.
    const struct {
        const char* stored;
        const char* safe;
    } cases[] = {
        {"VGA.BIN", "VGA.BIN"},
        {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
        {"C:\\DOS\\A.ROM", "A.ROM"},
        {"C:B.ROM", "B.ROM"},
        {"../../etc/passwd", "passwd"},
        {"a\x01name\x7F", "a_name_"},
        {"what?*.bin", "what__.bin"},
        {"..", "FALLBACK"},
        {"dir/", "FALLBACK"},
        {"", "FALLBACK"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_tool::safe_file_name(c.stored, "FALLBACK"), c.safe) << c.stored;
}

// The picture is checked through its numbers. The file's rectangle gives the scale, and each
// member's box must then stand where the JSON's offset and footprint put it.
TEST(ImageToolMap, RendersWithEveryBoxWhereItsMemberIs) {
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout_label(layout));
        TempDir dir;
        KnownImage known = known_image(layout);
        if (layout == Layout::one_mbit) {
            // One damaged member, to be marked.
            const ChainEntry e = read_chain(known.image, known.where.chain_file_offset, 0x1B000)[0];
            known.image[e.offset + 100] ^= 1;
        }
        write_file("img.bin", known.image);
        const RunResult r = run_image_tool_in_process({"pakex-image", "map", "img.bin", "img.svg"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"img.bin", "img.svg"}));


        const Bytes svg_bytes = read_file("img.svg");
        const std::string svg(svg_bytes.begin(), svg_bytes.end());
        // The raw string needs its own delimiter, re, because the pattern contains )" after a
        // group, which would end a plain R"(...)" early.
        static const std::regex file_rect(
            R"re(<rect class="file" data-offset="0" data-length="(\d+)" x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
        std::smatch f;
        ASSERT_TRUE(std::regex_search(svg, f, file_rect));
        EXPECT_EQ(std::stoul(f[1]), known.image.size());
        const double left = std::stod(f[2]);
        // Pixels per byte. A member at offset o with footprint n has to start at left + o * scale
        // and be n * scale wide; the 0.01 allowed below takes up the rounding of the printed
        // coordinates.
        const double scale = std::stod(f[3]) / static_cast<double>(known.image.size());

        static const std::regex box(
            R"re(<rect class="member( damaged)?" data-index="(\d+)" data-offset="(\d+)" data-footprint="(\d+)" x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
        const json members = list_json("img.bin")["members"];
        std::size_t boxes = 0, damaged = 0;
        // The iterator refers into svg and does not copy it, so the string has to be a named
        // variable that outlives the loop.
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), box); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            const int index = std::stoi(m[2]);
            const auto found = std::find_if(members.begin(), members.end(), [&](const json& j) { return j["index"] == index; });
            ASSERT_NE(found, members.end()) << index;
            const json& member = *found;
            EXPECT_EQ(std::stoul(m[3]), member["offset"]);
            EXPECT_EQ(std::stoul(m[4]), member["footprint"]);
            EXPECT_NEAR(std::stod(m[5]), left + member["offset"].get<double>() * scale, 0.01);
            EXPECT_NEAR(std::stod(m[6]), member["footprint"].get<double>() * scale, 0.01);
            // The optional first group has matched just when the box carries the "damaged" class.
            // A crc_ok of null is not equal to false, so a member without a CRC must be drawn
            // unmarked.
            EXPECT_EQ(m[1].matched, member["crc_ok"] == false);
            damaged += m[1].matched;
            ++boxes;
        }
        // Without these counts, a box the expression failed to match would drop out of the loop
        // unnoticed.
        EXPECT_EQ(boxes, members.size());
        EXPECT_EQ(damaged, layout == Layout::one_mbit ? 1u : 0u);
    }
}

TEST(ImageToolMap, LabelsEveryMemberAndDrawsTheBootBlock) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.microcode_offset = 0xB800;
    // Offset 0xB000 in the window at 10000h is file offset 1B000h = 110592, the data-offset
    // expected of the boot-microcode rectangle. The one block of 0x800 bytes gives its length of
    // 2048.
    recipe.boot_block_updates = {{0xB000, microcode_block(0x31, 0x6B1, 0x00)}};
    // A name as long as a header holds, of the character SVG must escape in attributes; a path
    // of another; a member far too narrow on the bar to carry its label.
    recipe.members = {stored_member(std::string(230, '"'), pattern_bytes(0x2000, 1), 0x4012),
                      stored_member("TINY.BIN", pattern_bytes(4, 2), 0x4013),
                      stored_member("VGA.BIN", pattern_bytes(0x800, 3), 0x4080)};
    const std::string path(200, '&');
    write_file(path, build_image(recipe));
    ASSERT_EQ(run_image_tool_in_process({"pakex-image", "map", path, "img.svg"}).status, 0);
    const Bytes bytes = read_file("img.svg");
    const std::string svg(bytes.begin(), bytes.end());
    // The seven characters include the final newline. They show that the document was written to
    // its end in spite of the very long strings in it.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Escaping makes the strings much longer: 200 ampersands become 1000 characters, and the 230
    // quotes of the name become 1380. Neither may be cut short or left as it was.
    std::string escaped_path;
    for (int i = 0; i < 200; ++i) escaped_path += "&amp;";
    EXPECT_NE(svg.find(escaped_path + ": 1 Mbit image"), std::string::npos);
    std::string escaped_name;
    for (int i = 0; i < 230; ++i) escaped_name += "&quot;";
    EXPECT_NE(svg.find("1 OEM0 " + escaped_name + ", 1014Bh"), std::string::npos);
    // Every member has a label on its box or on a call-out below the bar.
    for (const char* label : {">0 System BIOS SYSBIOS.BIN<", ">2 OEM1 TINY.BIN<", ">3 VGA VGA.BIN<"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    // TINY.BIN holds 4 bytes, so its box is too narrow for text and at least one label has to move
    // out below the bar.
    EXPECT_NE(svg.find("<text class=\"callout-label\" x=\""), std::string::npos);
    // One colour per kind, and neighbours of other kinds in other colours.
    static const std::regex box(R"re(<rect class="member" data-index="(\d+)"[^>]* fill="(#[0-9a-f]+)")re");
    std::vector<std::string> fills;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), box); it != std::sregex_iterator(); ++it)
        fills.push_back((*it)[2]);
    // The system BIOS and three modules. The expression asks for the plain "member" class, so a
    // box marked as damaged would be missing from this count.
    ASSERT_EQ(fills.size(), 4u);
    for (std::size_t i = 1; i < fills.size(); ++i) EXPECT_NE(fills[i], fills[i - 1]) << i;
    // The boot block's parts, each where the image has it.
    for (const char* part : {R"(<rect class="decompression-code" data-offset="122880" data-length="4096")",
                             R"(<rect class="record" data-offset="126976")",
                             R"(<rect class="boot-microcode" data-offset="110592" data-length="2048")"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    for (const char* legend : {"free space of the compressed area", "damaged: ", "system BIOS", "boot block"})
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
}

TEST(ImageToolMap, RendersInAnSvgRenderer) {
    constexpr const char* kRenderer = "/usr/bin/rsvg-convert";
    // The renderer is a tool of the host, not part of the project, so a machine without it skips
    // the test and does not fail it.
    if (!have_host_tool(kRenderer)) GTEST_SKIP() << host_tool_skip_reason("rsvg-convert", "librsvg2-bin");
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout_label(layout));
        TempDir dir;
        write_file("img.bin", known_image(layout).image);
        ASSERT_EQ(run_image_tool_in_process({"pakex-image", "map", "img.bin", "img.svg"}).status, 0);
        const RunResult render = run_process({kRenderer, "-o", "img.png", "img.svg"});
        EXPECT_EQ(render.status, 0) << render.err;
        const Bytes png = read_file("img.png");
        // The signature takes 8 bytes, the first chunk's length and type 8 more, then come width
        // and height of 4 bytes each, so 24 bytes reach to the end of what is looked at.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        // The picture is as wide as the SVG says: 1200 pixels.
        EXPECT_EQ(read_u32(png.data() + 16), 0xB0040000u);
    }
}

// The two files are built separately, so equality also relies on the fixture builder giving the
// same bytes for the same layout each time.
TEST(ImageToolDiff, AgainstItselfIsIdentical) {
    TempDir dir;
    write_file("a.bin", known_image(Layout::two_mbit).image);
    write_file("b.bin", known_image(Layout::two_mbit).image);
    const RunResult r = run_image_tool_in_process({"pakex-image", "diff", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.bin and b.bin are identical\n");
    const RunResult j = run_image_tool_in_process({"pakex-image", "diff", "--json", "a.bin", "a.bin"});
    EXPECT_EQ(j.status, 0);
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["identical"], true);
    EXPECT_TRUE(doc["members"].empty());
}

// Lets pakex make one change to a copy and requires the diff to report that change and no side
// effects. Status 1 means the images differ, as distinct from 2 for a command that could not do
// its work.
TEST(ImageToolDiff, NamesExactlyWhatOnePakexRunChanged) {
    struct Case {
        const char* label;
        std::vector<std::string> pakex_args;  // after the image name
        const char* change;
        std::uint16_t type_word;
    };
    const Case cases[] = {
        {"add", {"/oem2", "NEW.BIN"}, "added", 0x4014},
        {"release", {"/other", "8000:0", "release"}, "removed", 0x8000},
        {"replace", {"/other", "8000:0", "VGA2.BIN"}, "replaced", 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const KnownImage known = known_image(Layout::one_mbit);
        write_file("a.bin", known.image);
        write_file("b.bin", known.image);
        // Both input files are written for every case, whether its command uses them or not, and
        // they have to be there before pakex runs.
        write_file("NEW.BIN", pattern_bytes(0x500, 77));
        Bytes vga = option_rom(4, 0x1234, 0x5678, 3);
        write_file("VGA2.BIN", vga);
        std::vector<std::string> args{"pakex", "b.bin"};
        args.insert(args.end(), c.pakex_args.begin(), c.pakex_args.end());
        const RunResult run = run_pakex_in_process(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // Guards the test itself: had pakex succeeded without touching the image, the failures
        // further down would point at the diff.
        ASSERT_NE(read_file("b.bin"), known.image) << run.out;

        const RunResult r = run_image_tool_in_process({"pakex-image", "diff", "--json", "a.bin", "b.bin"});
        EXPECT_EQ(r.status, 1) << r.err;
        const json doc = json::parse(r.out);
        EXPECT_EQ(doc["identical"], false);
        ASSERT_EQ(doc["members"].size(), 1u) << doc.dump(2);
        EXPECT_EQ(doc["members"][0]["change"], c.change);
        EXPECT_EQ(doc["members"][0]["type_word"], c.type_word);
        // Changing a member changes the bytes the checksum covers, so a changed checksum is
        // expected along with it. It has its own field, which is why the list of unexplained bytes
        // below has to stay empty.
        EXPECT_FALSE(doc["checksum"].is_null());
        EXPECT_TRUE(doc["microcode"].empty()) << doc.dump(2);
        EXPECT_TRUE(doc["bytes"].empty()) << doc.dump(2);
        if (std::string(c.change) == "replaced") {
            EXPECT_NE(doc["members"][0]["a"]["crc"], doc["members"][0]["b"]["crc"]);
            EXPECT_EQ(doc["members"][0]["b"]["original_size"], vga.size());
        }
        const RunResult text = run_image_tool_in_process({"pakex-image", "diff", "a.bin", "b.bin"});
        EXPECT_EQ(text.status, 1);
        // The plain text is required to open with the same word that the JSON gives as the change.
        EXPECT_EQ(text.out.rfind(std::string(c.change) + ": member ", 0), 0u) << text.out;
    }
}

TEST(ImageToolDiff, ReleasingTheFirstModuleMovesTheRest) {
    TempDir dir;
    const KnownImage known = known_image(Layout::one_mbit);
    write_file("a.bin", known.image);
    write_file("b.bin", known.image);
    ASSERT_EQ(run_pakex_in_process({"pakex", "b.bin", "/vga", "release"}, {}, "1").status, 0);
    const RunResult r = run_image_tool_in_process({"pakex-image", "diff", "--json", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    std::vector<std::pair<std::string, int>> changes;
    for (const json& c : doc["members"]) changes.emplace_back(c["change"], c["type_word"]);
    // The order counts as well: the removed module first, then the others as they stand in the
    // chain. They have new offsets but the same contents, so they must be "moved" and not
    // "replaced".
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, int>>{
                           {"removed", 0x4080}, {"moved", 0x4012}, {"moved", 0x4001}, {"moved", 0x8000}}))
        << doc.dump(2);
    // The microcode member moved with the rest; its updates are the same updates.
    EXPECT_TRUE(doc["microcode"].empty()) << doc.dump(2);
    EXPECT_TRUE(doc["bytes"].empty()) << doc.dump(2);
}

TEST(ImageToolDiff, BytesOutsideTheAreaAndMicrocodeAreNamed) {
    TempDir dir;
    const KnownImage known = known_image(Layout::one_mbit);
    Bytes changed = known.image;
    // XOR with 0xFF changes a byte whatever its value was, so both bytes are sure to differ.
    changed[0x1D000] ^= 0xFF;  // in the boot block, past every member
    changed[0x1D001] ^= 0xFF;
    std::fill_n(changed.begin() + 0x1B000, 0x800, 0x00);  // one boot-block update gone
    write_file("a.bin", known.image);
    write_file("b.bin", changed);
    const RunResult r = run_image_tool_in_process({"pakex-image", "diff", "--json", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    EXPECT_TRUE(doc["members"].empty());
    ASSERT_EQ(doc["microcode"].size(), 1u);
    EXPECT_EQ(doc["microcode"][0]["change"], "removed");
    EXPECT_EQ(doc["microcode"][0]["cpuid"], 0x6B1);
    // The block's bytes that were not zero already, then the two bytes.
    const json& ranges = doc["bytes"];
    // Bytes of the update that were zero before don't differ after the fill, so the wiped block
    // may show as several ranges. That is why the number of ranges has just a lower bound.
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges.front()["start"], 0x1B000);
    // The end is exclusive: the changed bytes 1D000h and 1D001h give an end of 1D002h.
    EXPECT_EQ(ranges.back(), json({{"start", 0x1D000}, {"end", 0x1D002}, {"in_area", false}}));
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        // The update took 1B000h up to, but not including, 1B800h, so every range ahead of the
        // last has to end by there.
        EXPECT_LE(ranges[i]["end"].get<int>(), 0x1B800);
        EXPECT_EQ(ranges[i]["in_area"], false);
    }
}

TEST(ImageToolDiff, MarksADamagedMemberLabelsSizesAndMergesNearBytes) {
    TempDir dir;
    const KnownImage known = known_image(Layout::one_mbit);
    Bytes changed = known.image;
    const ChainEntry vga = read_chain(changed, known.where.chain_file_offset, 0x1B000)[0];
    // The member takes 1571 bytes for 1536 bytes of data, leaving 35 for everything else. Offset
    // 100 is past those, so the header stays intact and the data alone goes wrong.
    changed[vga.offset + 100] ^= 1;  // the stored VGA member's data: its CRC no longer holds
    // Differences 10 bytes apart are joined into one range, while a gap of 38 starts a new one.
    for (const std::size_t at : {0x1D000u, 0x1D00Au, 0x1D030u}) changed[at] ^= 0xFF;  // 10 apart, then 38
    write_file("a.bin", known.image);
    write_file("b.bin", changed);
    const RunResult text = run_image_tool_in_process({"pakex-image", "diff", "a.bin", "b.bin"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("replaced: member 1 VGA (VGA.BIN) at 1014Bh, compressed 1571 bytes, original 1536 bytes, CRC "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(", DAMAGED: its data does not decode to its CRC\n"), std::string::npos) << text.out;
    // Searches again from just behind the first hit; npos means the word occurs once.
    EXPECT_EQ(text.out.find("DAMAGED", text.out.find("DAMAGED") + 1), std::string::npos) << "only B's side is damaged";
    // The text gives the last differing byte, the JSON the one after it. 1D00Ah here is therefore
    // 118795 = 1D00Bh in the JSON below, and a single byte prints the same address twice.
    EXPECT_NE(text.out.find("bytes 1D000h-1D00Ah differ"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("bytes 1D030h-1D030h differ"), std::string::npos) << text.out;

    const json doc = json::parse(run_image_tool_in_process({"pakex-image", "diff", "--json", "a.bin", "b.bin"}).out);
    ASSERT_EQ(doc["members"].size(), 1u) << doc.dump(2);
    EXPECT_EQ(doc["members"][0]["a"]["crc_ok"], true);
    EXPECT_EQ(doc["members"][0]["b"]["crc_ok"], false);
    EXPECT_EQ(doc["bytes"], json::parse(R"([{"start": 118784, "end": 118795, "in_area": false},
                                             {"start": 118832, "end": 118833, "in_area": false}])"));
}

TEST(ImageToolCommandLine, HelpVersionAndMistakes) {
    TempDir dir;
    const RunResult help = run_image_tool_in_process({"pakex-image", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* c : {"list", "verify", "unpack", "map", "diff"}) {
        EXPECT_NE(help.out.find(std::string("  ") + c), std::string::npos) << c;
        const RunResult usage = run_image_tool_in_process({"pakex-image", c, "--help"});
        EXPECT_EQ(usage.status, 0);
        EXPECT_EQ(usage.out.rfind(std::string("Usage: pakex-image ") + c, 0), 0u) << usage.out;
    }
    const RunResult version = run_image_tool_in_process({"pakex-image", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pakex-image ", 0), 0u);
    // No command, an unknown command, a missing image, an unknown option, one argument too many
    // and one too few. Each must give the usage on standard error and status 2.
    const std::vector<std::vector<std::string>> mistakes{
        {"pakex-image"}, {"pakex-image", "frobnicate"}, {"pakex-image", "list"},
        {"pakex-image", "list", "--xml", "a.bin"}, {"pakex-image", "verify", "a", "b"}, {"pakex-image", "diff", "a"},
    };
    for (const auto& args : mistakes) {
        const RunResult r = run_image_tool_in_process(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_NE(r.err.find("Usage: pakex-image"), std::string::npos) << r.err;
    }
    // None of the runs above may create a file, not even those stopped by a mistake after a valid
    // command name.
    EXPECT_TRUE(directory_entries().empty());
}

#ifndef _WIN32  // the directory is watched with inotify, which Windows has not
// What happened to the files of the current directory while a command ran, as the kernel saw
// it: a file opened for writing reports IN_CLOSE_WRITE when closed, one opened for reading only
// IN_CLOSE_NOWRITE.
class DirectoryWatch {
public:
    // Non-blocking, so that events() finds the end of the queue through a failing read; a blocking
    // descriptor would hang the test there. The watch covers the current directory itself and not
    // what lies in its subdirectories.
    DirectoryWatch() : fd_(::inotify_init1(IN_NONBLOCK)) {
        ::inotify_add_watch(fd_, ".", IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_CREATE | IN_MODIFY | IN_MOVED_TO);
    }
    ~DirectoryWatch() { ::close(fd_); }
    // "write NAME", "read NAME", "create NAME", "modify NAME", "move NAME", in order.
    std::vector<std::string> events() {
        std::vector<std::string> seen;
        // The bytes are read as inotify_event structures in place, so the buffer needs the
        // alignment of that type.
        alignas(inotify_event) char buffer[8192];
        ssize_t got;
        // One read hands over as many whole events as fit in the buffer, so reading goes on until
        // nothing is left. Reading takes the events out of the queue, and a second call returns
        // just what has come since.
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched directory itself has a length of 0 and no name, and
                // is recorded with an empty one.
                const std::string name = e->len ? e->name : "";
                if (e->mask & IN_CLOSE_WRITE) seen.push_back("write " + name);
                if (e->mask & IN_CLOSE_NOWRITE) seen.push_back("read " + name);
                if (e->mask & IN_CREATE) seen.push_back("create " + name);
                if (e->mask & IN_MODIFY) seen.push_back("modify " + name);
                if (e->mask & IN_MOVED_TO) seen.push_back("move " + name);
                // Events vary in length: the name follows the fixed part, and len includes its
                // padding. Stepping by the structure's size alone would land in the middle of a
                // name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    }

private:
    int fd_;
};

TEST(ImageToolCommandLine, ImagesAreOpenedForReadingOnlyAndNothingElseIsWritten) {
    TempDir dir;
    write_file("a.bin", known_image(Layout::one_mbit).image);
    write_file("b.bin", known_image(Layout::two_mbit).image);
    // For unpack the directory is all that need be named, because files created inside it are
    // outside the watch.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> written;  // files the command was asked to write
    } cases[] = {
        {{"list", "a.bin"}, {}},
        {{"list", "--json", "b.bin"}, {}},
        {{"verify", "a.bin"}, {}},
        {{"diff", "--json", "a.bin", "b.bin"}, {}},
        {{"map", "b.bin", "b.svg"}, {"b.svg"}},
        {{"unpack", "a.bin", "out"}, {"out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Made after the images are written and before the program starts, so the test's own
        // writes are not among the events. A new watch for each case keeps the cases apart.
        DirectoryWatch watch;
        std::vector<std::string> args{PAKEX_IMAGE_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Runs the built program as a process of its own, so the events come from a real run and
        // not from code sharing the test's process.
        const RunResult r = run_process(args);
        // The two images differ, so diff rightly ends with 1; a status of 2 would mean that the
        // command failed to do its work.
        EXPECT_LE(r.status, 1) << r.err;
        const std::vector<std::string> events = watch.events();
        bool read_image = false;
        for (const std::string& e : events) {
            read_image = read_image || e == "read a.bin" || e == "read b.bin";
            const std::string name = e.substr(e.find(' ') + 1);
            // The picture is written beside its place first, under a temporary name.
            const bool asked = name.rfind(".pakex-", 0) == 0 ||
                               std::find(c.written.begin(), c.written.end(), name) != c.written.end();
            // Reading any file is allowed. Creating, changing, moving in or closing after writing
            // is allowed just for the asked output and for the temporary names.
            if (e.rfind("read ", 0) != 0) {
                EXPECT_TRUE(asked) << e;
            }
        }
        // Shows that the watch worked: with an empty list of events the loop above would pass
        // without having checked anything.
        EXPECT_TRUE(read_image);
        // The directory is shared by all cases, so the output of earlier ones may be there. A
        // temporary ".pakex-" file is not among the accepted names and must be gone once the
        // program ends.
        for (const std::string& entry : directory_entries()) {
            const bool expected = entry == "a.bin" || entry == "b.bin" || entry == "b.svg" || entry == "out";
            EXPECT_TRUE(expected) << entry;
        }
    }
}
#endif  // _WIN32

TEST(ImageToolCommandLine, TheProgramRunsAsUsersRunIt) {
    TempDir dir;
    const Bytes image = known_image(Layout::two_mbit).image;
    write_file("img.bin", image);
    // With write permission taken away, verify has to get by with opening the image for reading.
    std::filesystem::permissions("img.bin", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    const RunResult r = run_process({PAKEX_IMAGE_BINARY, "verify", "img.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Pins the whole summary line as a user sees it. The 7976 bytes are the 0x1F28 that the JSON
    // test expects of the keyboard ROM, which counts as one of the five members.
    EXPECT_NE(r.out.find("img.bin: sound: 5 members (one a keyboard-controller ROM of 7976 bytes), checksum ok"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file("img.bin"), image);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
}
