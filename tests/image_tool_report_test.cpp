// What pakex-image reports about bytes a hostile or damaged image holds: names that would drive
// a terminal, names and paths that are no UTF-8, and microcode blocks that only look sound.
// Every command must say the same about a thing, and nothing from the image reaches the
// terminal or a JSON parser as it stands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image_tool_harness.h"
#include "pakex/bytes.h"
#include "pakex/image_facts.h"
#include "pakex/microcode_update.h"

using namespace pakex;
using namespace pakex::testing;
using nlohmann::json;

namespace {

RunResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), "pakex-image");
    return run_image_tool_in_process(args);
}

// The first byte of `text` that a terminal takes for a control (a line break is none); -1.
long control_byte_in(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return static_cast<long>(i);
    }
    return -1;
}

// An update in the older 2048-byte form whose size words are nonsense, with its checksum made
// right again: its words add up to 0, which is all the BIOS's own report looks at.
Bytes update_with_nonsense_sizes() {
    Bytes u = intel_update(0x21, 0x6A0, 0x01);
    write_u32(u.data() + 28, 0x12344);
    write_u32(u.data() + 32, 0x10);
    write_u32(u.data() + 16, 0);
    write_u32(u.data() + 16, 0u - microcode::word_sum(u.data(), u.size()));
    return u;
}

}  // namespace

TEST(PrintableName, ControlBytesBecomeQuestionMarksAndNothingElseChanges) {
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"VGA.BIN", "VGA.BIN"},
        {"a name, with [brackets] ~", "a name, with [brackets] ~"},
        {"\x1b[31mRED", "?[31mRED"},
        {std::string("T\0A", 3), "T?A"},
        {"bell\x07\r\n", "bell???"},
        {"del\x7F", "del?"},
        {"\x82t\x90 \x9B\xA0\xE9\xFF code page", "\x82t\x90 \x9B\xA0\xE9\xFF code page"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_name(c.stored), c.shown) << c.shown;
}

TEST(ImageToolReports, AHostileNameReachesNoTerminalAsItStands) {
    TempDir dir;
    const std::string hostile = "\x1b]0;owned\x07\x1b[31mRED\x7F" "2J.BIN";
    ImageRecipe recipe;
    recipe.members = {stored_member(hostile, pattern_bytes(0x200, 1), 0x4012)};
    const Bytes sound = build_image(recipe);
    Bytes damaged = sound;
    damaged[0x1014B + 0x100] ^= 1;  // inside the member's data: verify names it
    write_file("a.bin", sound);
    write_file("b.bin", damaged);
    const std::vector<std::vector<std::string>> runs = {
        {"list", "b.bin"}, {"verify", "b.bin"}, {"diff", "a.bin", "b.bin"}, {"unpack", "b.bin", "out"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        const RunResult r = tool(args);
        EXPECT_LE(r.status, 1) << r.err;
        EXPECT_EQ(control_byte_in(r.out), -1) << r.out;
        EXPECT_EQ(control_byte_in(r.err), -1) << r.err;
        EXPECT_NE((r.out + r.err).find("?]0;owned??[31mRED?2J.BIN"), std::string::npos) << r.out << r.err;
    }
}

TEST(ImageToolReports, JsonTakesBytesThatAreNoUtf8) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("\xFF\xC3(", pattern_bytes(0x200, 1), 0x4012)};
    const Bytes a = build_image(recipe);
    recipe.members.push_back(stored_member("NEW\xE9.BIN", pattern_bytes(0x100, 2), 0x4013));
    const Bytes b = build_image(recipe);
#ifdef _WIN32
    const std::string odd_path = "img.bin";  // Windows keeps file names in UTF-16: none is malformed
#else
    const std::string odd_path = "img\xFF.bin";
#endif
    write_file("a.bin", a);
    write_file(odd_path, b);

    const RunResult diff = tool({"diff", "--json", "a.bin", odd_path});
    EXPECT_EQ(diff.status, 1) << diff.err;
    ASSERT_TRUE(json::accept(diff.out)) << diff.out;
    const json d = json::parse(diff.out);
    ASSERT_EQ(d["members"].size(), 1u) << d.dump(2);
    EXPECT_EQ(d["members"][0]["b"]["name"], "NEW\\xE9.BIN");

    const RunResult list = tool({"list", "--json", odd_path});
    EXPECT_EQ(list.status, 0) << list.err;
    ASSERT_TRUE(json::accept(list.out)) << list.out;
    const json l = json::parse(list.out);
    EXPECT_EQ(l["members"][1]["name"], "\\xFF\\xC3(");
#ifndef _WIN32
    EXPECT_EQ(l["file"], "img\\xFF.bin");
    EXPECT_EQ(d["b"], "img\\xFF.bin");
#endif

    const RunResult unpack = tool({"unpack", odd_path, "out"});
    EXPECT_EQ(unpack.status, 0) << unpack.err;
    const Bytes manifest = read_file("out/manifest.json");
    ASSERT_TRUE(json::accept(manifest.begin(), manifest.end()));
    EXPECT_EQ(json::parse(manifest)["members"][2]["file"], "02-NEW_.BIN");
}

TEST(ImageToolReports, EveryCommandJudgesAMicrocodeBlockAlike) {
    TempDir dir;
    ImageRecipe recipe;
    const Bytes good = intel_update(0x2A, 0x652, 0x10);
    recipe.members = {stored_member("CPUCODE.BIN", concat({good, update_with_nonsense_sizes()}), 0x4001)};
    recipe.microcode_offset = 0xB800;
    recipe.boot_block_updates = {{0xB000, update_with_nonsense_sizes()}};
    write_file("img.bin", build_image(recipe));

    const json doc = list_json("img.bin");
    ASSERT_EQ(doc["microcode"].size(), 3u) << doc.dump(2);
    EXPECT_EQ(doc["microcode"][0]["checksum_ok"], true);
    EXPECT_TRUE(doc["microcode"][0]["problem"].is_null());
    for (const std::size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc["microcode"][i]["checksum_ok"], false);
        EXPECT_EQ(doc["microcode"][i]["update"], false);
        EXPECT_NE(doc["microcode"][i]["problem"].get<std::string>().find("total size 16 is less than"), std::string::npos);
    }

    const std::string listed = tool({"list", "img.bin"}).out;
    for (const char* place : {"member 1 +0800h", "boot block 1B000h"}) {
        const std::size_t at = listed.find(place);
        ASSERT_NE(at, std::string::npos) << listed;
        const std::string line = listed.substr(at, listed.find('\n', at) - at);
        EXPECT_NE(line.find("DAMAGED: no update"), std::string::npos) << line;
    }

    const RunResult verify = tool({"verify", "img.bin"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("microcode: the block in member 1 at data offset 0800h"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("microcode: the block in the boot block at 1B000h"), std::string::npos) << verify.out;

    const RunResult microcode = tool({"microcode", "img.bin", "list"});
    EXPECT_NE(microcode.out.find("module       +0800h  BAD: no update"), std::string::npos) << microcode.out;
    EXPECT_NE(microcode.out.find("boot block   1B000h  BAD: no update"), std::string::npos) << microcode.out;
    const RunResult as_json = tool({"microcode", "img.bin", "list", "--json"});
    ASSERT_TRUE(json::accept(as_json.out)) << as_json.out;
    EXPECT_EQ(json::parse(as_json.out)["microcode"], doc["microcode"]);

    // The BIOS's own report stays as lenient as it is: "/d" lists both blocks.
    const RunResult d = run_pakex_in_process({"pakex", "img.bin", "/d"});
    EXPECT_NE(d.out.find("SLOT1  21   06A0"), std::string::npos) << d.out;
}

TEST(ImageToolReports, MicrocodeEntriesCarryTheirSizeAndEveryCpuid) {
    TempDir dir;
    ImageRecipe recipe;
    const Bytes longer = intel_update(0x40, 0x6F6, 0x01, 3072, {{0x6F7, 0x02}, {0x6FA, 0x80}});
    recipe.members = {stored_member("CPUCODE.BIN", longer, 0x4001)};
    write_file("img.bin", build_image(recipe));
    const json e = list_json("img.bin")["microcode"][0];
    EXPECT_EQ(e["total_size"], 3072);
    EXPECT_EQ(e["cpuid"], 0x6F6);
    EXPECT_EQ(e["cpuid_hex"], "000006F6");
    EXPECT_EQ(e["platform_flags_hex"], "00000001");
    ASSERT_EQ(e["extended_signatures"].size(), 2u);
    EXPECT_EQ(e["extended_signatures"][1],
              json({{"cpuid", 0x6FA}, {"cpuid_hex", "000006FA"}, {"platform_flags", 0x80}, {"platform_flags_hex", "00000080"}}));
}
