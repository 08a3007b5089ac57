// pakex-image microcode: the module's updates listed, added and removed, checked against Debian's
// iucode_tool (which must list the module's content as valid updates with the expected signatures
// and revisions after every edit) and against the microcode table of "/d".
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <tuple>

#include "image_builder.h"
#include "image_tool/read_image.h"
#include "pakex/bytes.h"
#include "pakex/microcode_update.h"
#include "image_tool_harness.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

constexpr const char* kIucodeTool = "/usr/sbin/iucode_tool";

// (signature, processor flags, revision) of one update.
using Entry = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

Bytes update(Entry e) { return intel_update(std::get<2>(e), std::get<0>(e), std::get<1>(e)); }

// An update whose data does not compress, of `total` bytes.
Bytes noisy_update(std::uint32_t revision, std::uint32_t signature, std::uint32_t total) {
    Bytes u = intel_update(revision, signature, 0x01, total);
    const Bytes noise = pattern_bytes(total - 48, revision);
    std::copy(noise.begin(), noise.end(), u.begin() + 48);
    write_u32(u.data() + 16, 0);
    write_u32(u.data() + 16, 0u - microcode::word_sum(u.data(), u.size()));
    return u;
}

RunResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), "pakex-image");
    return run_image_tool_in_process(args);
}

// The decoded content of the image's microcode module; empty when it has none.
Bytes module_content(const std::string& path) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    image_tool::ToolIo io{sink, sink};
    const auto image = image_tool::read_image(path, io);
    std::fclose(sink);
    EXPECT_TRUE(image);
    if (!image) return {};
    for (const auto& m : image->members) {
        if (m.type_word == 0x4001) return m.decode.data;
    }
    return {};
}

// What iucode_tool lists in `path`, in order; fails the test when it does not take the file.
std::vector<Entry> iucode_list(const std::string& path) {
    const RunResult r = run_process({kIucodeTool, "-l", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Entry> entries;
    const std::regex line("sig 0x([0-9a-f]+), pf_mask 0x([0-9a-f]+), [0-9-]+, rev 0x([0-9a-f]+), size ([0-9]+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
        entries.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16),
                             std::stoul((*it)[3], nullptr, 16));
    }
    // iucode_tool lists by signature; the module's order is the listing's to check.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries of the microcode table of "/d", as "PPGA   2A   0652".
std::vector<std::string> listing_table(const std::string& path) {
    const RunResult r = run_pakex_in_process({"pakex", path, "/d"});
    const std::string rule = "------------------+--------------------+--------------------+-------------------";
    std::vector<std::string> entries;
    const std::size_t at = r.out.find(rule);
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at == std::string::npos) return entries;
    const std::regex entry("(SLOT1|SLOT2|PPGA ) {2}[0-9A-F]{2} {3}[0-9A-F]{4}");
    const std::string table = r.out.substr(at + rule.size());
    for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it) entries.push_back(it->str());
    return entries;
}

std::string listing_entry(const char* package, Entry e) {
    char text[32];
    std::snprintf(text, sizeof text, "%s  %02X   %04X", package, std::get<2>(e) & 0xFF, std::get<0>(e) & 0xFFFF);
    return text;
}

const Entry kA{0x652, 0x10, 0x2A};
const Entry kB{0x686, 0x04, 0x13};
const Entry kBoot{0x6B1, 0x01, 0x07};

ImageRecipe recipe_with(const std::vector<Entry>& module, Layout layout = Layout::one_mbit) {
    ImageRecipe recipe;
    recipe.layout = layout;
    if (layout == Layout::two_mbit) recipe.members = {filler_member(0xF000, 0x4012)};  // the module straddles
    if (!module.empty()) {
        std::vector<Bytes> updates;
        for (const Entry& e : module) updates.push_back(update(e));
        recipe.members.push_back(stored_member("CPUCODE.BIN", concat(updates), 0x4001));
    }
    // A boot-block update above the area, which every edit must leave alone.
    const std::uint16_t boot = layout == Layout::two_mbit ? 0xD000 : 0xC000;
    recipe.microcode_offset = static_cast<std::uint16_t>(boot + (layout == Layout::two_mbit ? 0x1000 : 0x800));
    recipe.boot_block_updates = {{boot, update(kBoot)}};
    return recipe;
}

class MicrocodeCommand : public ::testing::Test {
protected:
    TempDir dir_;
};

}  // namespace

TEST_F(MicrocodeCommand, EditsAgreeWithIucodeToolAndTheListing) {
    if (!have_host_tool(kIucodeTool)) GTEST_SKIP() << host_tool_skip_reason("iucode_tool", "iucode-tool");
    struct Case {
        const char* name;
        std::vector<Entry> module;
        std::vector<std::vector<Entry>> files;  // each UPDATE file's updates
        bool force;
        std::vector<Entry> expected;
        const char* said;
        Layout layout = Layout::one_mbit;
        // What "/d" lists from the module, in its order, when not `expected`: it reads blocks
        // of 2048 bytes and shows no longer update.
        std::optional<std::vector<Entry>> in_listing = std::nullopt;
    };
    const Entry newer_a{0x652, 0x10, 0x2B};
    const Entry older_a{0x652, 0x10, 0x29};
    const std::vector<Case> cases = {
        {"new CPUID appended", {kA}, {{kB}}, false, {kA, kB}, "added    CPUID 00000686 flags 04 revision 00000013"},
        {"newer revision replacing", {kA, kB}, {{newer_a}}, false, {newer_a, kB},
         "replaced CPUID 00000652 flags 10 revision 0000002A by revision 0000002B"},
        {"older revision forced", {kA, kB}, {{older_a}}, true, {older_a, kB}, "by revision 00000029 (--force)"},
        {"image without a microcode module", {}, {{kA}, {kB}}, false, {kA, kB}, "added    CPUID 00000652"},
        {"2 Mbit, across the windows", {kA}, {{kB, newer_a}}, false, {newer_a, kB}, "added    CPUID 00000686",
         Layout::two_mbit},
        {"longer update with extended signatures", {kA}, {{}}, false,
         {kA, {0x6F6, 0x01, 0x40}, {0x6F7, 0x02, 0x40}, {0x6FA, 0x80, 0x40}}, "added    CPUID 000006F6 flags 01 revision 00000040",
         Layout::one_mbit, std::vector<Entry>{kA}},
    };
    const Bytes longer = intel_update(0x40, 0x6F6, 0x01, 3072, {{0x6F7, 0x02}, {0x6FA, 0x80}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("img.bin", build_image(recipe_with(c.module, c.layout)));
        std::vector<std::string> args = {"microcode", "img.bin", "add"};
        if (c.force) args.push_back("--force");
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            std::vector<Bytes> updates;
            for (const Entry& e : c.files[i]) updates.push_back(update(e));
            write_file("up" + std::to_string(i) + ".bin", updates.empty() ? longer : concat(updates));
            args.push_back("up" + std::to_string(i) + ".bin");
        }
        const RunResult r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;

        write_file("module.bin", module_content("img.bin"));
        std::vector<Entry> sorted = c.expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(iucode_list("module.bin"), sorted);
        const RunResult verify = tool({"verify", "img.bin"});
        EXPECT_EQ(verify.status, 0) << verify.out;
        std::vector<std::string> table;
        for (const Entry& e : c.in_listing.value_or(c.expected))
            table.push_back(listing_entry(std::get<1>(e) == 0x10 ? "PPGA " : std::get<1>(e) == 4 ? "SLOT2" : "SLOT1", e));
        table.push_back(listing_entry("SLOT1", kBoot));
        EXPECT_EQ(listing_table("img.bin"), table);
        // The pakex-image listing names the same updates, the boot block's marked as such.
        const RunResult list = tool({"microcode", "img.bin"});
        EXPECT_NE(list.out.find("boot block"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("000006B1"), std::string::npos) << list.out;
        const std::vector<std::string> left = directory_entries();
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind("up", 0) != 0; }), 2)
            << "no scratch file is left in the current directory";
        for (std::size_t i = 0; i < c.files.size(); ++i) std::remove(("up" + std::to_string(i) + ".bin").c_str());
    }
}

TEST_F(MicrocodeCommand, RemovesByCpuidAndFlags) {
    if (!have_host_tool(kIucodeTool)) GTEST_SKIP() << host_tool_skip_reason("iucode_tool", "iucode-tool");
    const Entry a2{0x652, 0x02, 0x30};
    struct Case {
        const char* target;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {{"652", {kB}}, {"0x652:02", {kA, kB}}, {"00000686", {kA, a2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        write_file("img.bin", build_image(recipe_with({kA, kB, a2})));
        const RunResult r = tool({"microcode", "img.bin", "remove", c.target});
        EXPECT_EQ(r.status, 0) << r.err;
        write_file("module.bin", module_content("img.bin"));
        std::vector<Entry> sorted = c.expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(iucode_list("module.bin"), sorted);
    }
    // The last update out: the module is released, the boot block stays.
    write_file("img.bin", build_image(recipe_with({kA})));
    EXPECT_EQ(tool({"microcode", "img.bin", "remove", "652"}).status, 0);
    EXPECT_TRUE(module_content("img.bin").empty());
    EXPECT_EQ(listing_table("img.bin"), std::vector<std::string>{listing_entry("SLOT1", kBoot)});
}

// Every refusal leaves the image byte for byte as it was, with a message that says why.
TEST_F(MicrocodeCommand, RefusalsLeaveTheImageAsItWas) {
    Bytes damaged = update(kB);
    damaged[700] ^= 0x01;
    ImageRecipe full = recipe_with({});
    full.members = {filler_member(0xA000, 0x4012)};
    // Boot-block updates that lie inside the compressed area: replacing the module moves them.
    ImageRecipe overlapping = recipe_with({kA});
    overlapping.microcode_offset = 0x8800;
    overlapping.boot_block_updates = {{0x8000, update(kBoot)}};
    struct Case {
        const char* name;
        ImageRecipe recipe;
        std::vector<std::string> args;  // after "microcode img.bin"
        std::vector<std::pair<std::string, Bytes>> files;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"equal revision kept", recipe_with({kA}), {"add", "up.bin"}, {{"up.bin", update(kA)}}, 0,
         "kept     CPUID 00000652 flags 10 revision 0000002A: it is not older than revision 0000002A"},
        {"damaged update", recipe_with({kA}), {"add", "good.bin", "up.bin"},
         {{"good.bin", update(kB)}, {"up.bin", concat({update(kB), damaged})}}, 1,
         "up.bin: update 2 at byte offset 2048 (0x800): its words add up to "},
        {"module no longer fits", full, {"add", "up.bin"}, {{"up.bin", noisy_update(3, 0x6F6, 8192)}}, 1,
         "have not enough space for adding ROM"},
        {"boot block in the area", overlapping, {"add", "up.bin"}, {{"up.bin", update({0x652, 0x10, 0x2B})}}, 1,
         "the boot block's microcode update at 18000h lies inside the compressed area of img.bin"},
        {"CPUID not there", recipe_with({kA}), {"remove", "999"}, {}, 1, "holds no update for 999; nothing changed"},
        {"not hexadecimal", recipe_with({kA}), {"remove", "65x"}, {}, 2, "65x is no CPUID[:FLAGS] in hexadecimal"},
        {"update file missing", recipe_with({kA}), {"add", "none.bin"}, {}, 2, "Can't read none.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = build_image(c.recipe);
        write_file("img.bin", image);
        for (const auto& [name, bytes] : c.files) write_file(name, bytes);
        std::vector<std::string> args = {"microcode", "img.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = tool(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(read_file("img.bin"), image);
        for (const auto& [name, bytes] : c.files) std::remove(name.c_str());
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
    }
}

TEST_F(MicrocodeCommand, ListsDamagedUpdatesAndTheBootBlock) {
    Bytes damaged = update(kB);
    damaged[900] ^= 0x10;
    ImageRecipe recipe = recipe_with({});
    recipe.members = {stored_member("CPUCODE.BIN", concat({update(kA), damaged, intel_update(5, 0x6F6, 0x01, 3072)}), 0x4001)};
    write_file("img.bin", build_image(recipe));
    const RunResult r = tool({"microcode", "img.bin", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "module       +0000h  PPGA     0000002A  00000652  10h    2026-07-15  ok        2048",
        "module       +0800h  SLOT2    00000013  00000686  04h    2026-07-15  BAD       2048",
        "                     its words add up to FFFFFFF0, not 0 (damaged or altered)",
        "module       +1000h  SLOT1    00000005  000006F6  01h    2026-07-15  ok        3072",
        "boot block   1C000h  SLOT1    00000007  000006B1  01h    2026-07-15  ok        2048",
    };
    for (const std::string& line : expected) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
    // A module that holds a damaged update is not rewritten.
    const Bytes before = read_file("img.bin");
    write_file("up.bin", update({0x633, 0x01, 1}));
    EXPECT_EQ(tool({"microcode", "img.bin", "add", "up.bin"}).status, 1);
    EXPECT_EQ(read_file("img.bin"), before);
}
