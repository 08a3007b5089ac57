// The edit commands of pakex-image: every add, release and keyboard-controller ROM the DOS command
// line makes gives the same image through pakex-image; -o and --dry-run of every edit leave the
// image as it was; a refusal is status 1 with the image untouched; --json says the outcome as one document.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "image_builder.h"
#include "image_tool_harness.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

// The arguments come without the program name, which is put in front here; the vector is taken by
// value, so the caller's list stays as it was and can be run again.
RunResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), "pakex-image");
    return run_image_tool_in_process(args);
}

// The input is what the run reads when it asks for something, such as the file name for an
// extract.
RunResult dos(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "pakex");
    return run_pakex_in_process(args, {}, input);
}

// An option ROM of code-like text, which packs, with its PCI IDs.
Bytes code_rom(std::uint8_t blocks, std::uint16_t vendor, std::uint16_t device, std::uint32_t seed) {
    Bytes rom = option_rom(blocks, vendor, device, seed);
    const std::string text = "mov ax, 4F02h\r\nint 10h\r\ncall set_mode\r\nret\r\n";
    // The first 0x40 bytes stay as option_rom made them, and the last byte is left out of the loop
    // because it is set below to balance the checksum.
    for (std::size_t i = 0x40; i + 1 < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(text[i % text.size()]);
    rom.back() = 0;
    // The byte was zeroed first so that its old value does not count. The ROM must then sum to 0
    // modulo 256: if the other bytes sum to 35h, this one becomes CBh.
    rom.back() = static_cast<std::uint8_t>(0u - byte_sum(rom, 0, rom.size()));
    return rom;
}

// A 4-bit BMP of 32 x 16 pixels that the logo converter takes.
Bytes small_bmp() {
    // A row of 32 pixels at 4 bits is 16 bytes, already a multiple of 4 as BMP rows must be, so no
    // padding is needed.
    const std::uint32_t width = 32, height = 16, row = 16;
    // The pixels start after a file header of 14 bytes, an info header of 40 and 16 palette
    // entries of 4, which makes 118; with 16 rows of 16 bytes the file has 374 bytes.
    Bytes b(118 + row * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    // BMP fields are little-endian whatever the host is, so the bytes are placed one by one: 374,
    // or 176h, becomes 76 01 00 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 118);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    // One plane and, below, 4 bits per pixel: both are 16-bit fields whose high bytes are already
    // zero.
    b[26] = 1;
    b[28] = 4;
    // Only the first byte of each entry, blue, is set, from 0 to 240 in steps of 16; the last
    // entry ends at 118, where the pixels begin.
    for (int i = 0; i < 16; ++i) b[54 + 4 * i] = static_cast<std::uint8_t>(i * 16);
    for (std::size_t i = 118; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
}

// The contents are kept in memory so that a test can put the same input files on disk again before
// each of its cases.
struct Files {
    std::vector<std::pair<std::string, Bytes>> list;
    void write() const {
        for (const auto& [name, bytes] : list) write_file(name, bytes);
    }
};

Files inputs() {
    Files f;
    f.list = {
        {"VGA1.ROM", code_rom(8, 0x1234, 0x5678, 1)},   {"VGA2.ROM", code_rom(6, 0x1234, 0x9999, 2)},
        {"VGA1B.ROM", code_rom(4, 0x1234, 0x5678, 3)},  // another build of the ROM VGA1.ROM is
        {"ISA.ROM", code_rom(4, 0, 0, 4)},              {"OEM.BIN", pattern_bytes(3000, 5)},
        {"OEM2.BIN", pattern_bytes(1200, 6)},           {"LOGO.BMP", small_bmp()},
        {"MOD.LZH", stored_member("MOD.BIN", pattern_bytes(900, 7), 0x7000)},
        {"VGA.LZH", stored_member("VGA3.ROM", code_rom(2, 0x4321, 0x0001, 8), 0x7000)},
        {"KBC.ROM", kbc_rom(0x1028)},
    };
    return f;
}

// The two command lines of a case must ask for the same edit. The image name IMG is part of
// image_tool, but the test puts it in front of the options in before and dos.
struct Case {
    const char* what;
    Layout layout;
    std::vector<std::vector<std::string>> before;  // DOS options run on both images first
    std::vector<std::string> dos;                   // the options after the image
    std::vector<std::string> image_tool;            // the pakex-image command line after its command
};

}  // namespace

// The DOS command line serves as the reference: both tools start from the same bytes, and the two
// results are compared whole, so a difference in placement, header or checksum fails the case as
// surely as one in the module's data.
TEST(EditInterface, PakexImageAddsAndReleasesAsTheDosCommandLine) {
    TempDir dir;
    const Files files = inputs();
    const Case cases[] = {
        {"new module", Layout::one_mbit, {}, {"/oem1", "OEM.BIN"}, {"add", "IMG", "oem1", "OEM.BIN"}},
        {"same kind replaced", Layout::one_mbit, {{"/oem1", "OEM2.BIN"}}, {"/oem1", "OEM.BIN"},
         {"add", "IMG", "oem1", "OEM.BIN"}},
        {"logo from a BMP", Layout::two_mbit, {}, {"/logo", "LOGO.BMP"}, {"add", "IMG", "logo", "LOGO.BMP"}},
        {"logo --set", Layout::one_mbit, {}, {"/logo", "LOGO.BMP"}, {"logo", "IMG", "--set", "LOGO.BMP"}},
        {"EPA --set", Layout::one_mbit, {}, {"/epa", "LOGO.BMP"}, {"logo", "IMG", "--set", "LOGO.BMP", "--epa"}},
        {"slot: next free", Layout::one_mbit, {{"/vga", "VGA1.ROM"}}, {"/vga", "VGA2.ROM"}, {"add", "IMG", "vga", "VGA2.ROM"}},
        {"slot: the same ROM replaced", Layout::two_mbit, {{"/vga", "VGA1.ROM"}, {"/vga", "VGA2.ROM"}},
         {"/vga", "VGA1B.ROM"}, {"add", "IMG", "vga", "VGA1B.ROM"}},
        {"PCI series", Layout::one_mbit, {{"/pci", "VGA2.ROM"}}, {"/pci", "VGA1.ROM"}, {"add", "IMG", "pci", "VGA1.ROM"}},
        {"ISA without an address", Layout::one_mbit, {}, {"/isa", "ISA.ROM"}, {"add", "IMG", "isa", "ISA.ROM"}},
        {"ISA with an address", Layout::one_mbit, {}, {"/isa", "ISA.ROM", "C800:0"},
         {"add", "IMG", "isa", "ISA.ROM", "--address", "C800:0"}},
        {"other", Layout::two_mbit, {}, {"/other", "5000:0", "OEM.BIN"}, {"add", "IMG", "other", "OEM.BIN", "--address", "5000:0"}},
        {"other without an offset", Layout::one_mbit, {}, {"/other", "8000", "OEM2.BIN"},
         {"add", "IMG", "other", "OEM2.BIN", "--address", "8000"}},
        {"an LZH archive as input", Layout::one_mbit, {}, {"/fnt0", "MOD.LZH"}, {"add", "IMG", "fnt0", "MOD.LZH"}},
        {"an LZH archive into a slot", Layout::two_mbit, {}, {"/vga", "VGA.LZH"}, {"add", "IMG", "vga", "VGA.LZH"}},
        {"KBC on 2 Mbit", Layout::two_mbit, {}, {"/KBC", "KBC.ROM"}, {"kbc", "IMG", "KBC.ROM"}},
        {"KBC as a kind", Layout::two_mbit, {}, {"/KBC", "KBC.ROM"}, {"add", "IMG", "kbc", "KBC.ROM"}},
        {"release a kind", Layout::one_mbit, {{"/oem1", "OEM.BIN"}}, {"/oem1", "release"}, {"release", "IMG", "oem1"}},
        {"release a slot", Layout::two_mbit, {{"/vga", "VGA2.ROM"}}, {"/vga", "release"}, {"release", "IMG", "vga"}},
        {"release the KBC ROM", Layout::two_mbit, {{"/KBC", "KBC.ROM"}}, {"/KBC", "release"}, {"release", "IMG", "kbc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageRecipe recipe;
        recipe.layout = c.layout;
        recipe.members = {stored_member("OEM0.BIN", pattern_bytes(0x400, 9), 0x4012)};
        // The inputs and the image are written afresh for each case, so no case depends on what an
        // earlier run left behind.
        files.write();
        write_file("IMG", build_image(recipe));
        // The preparing options are run once, before the snapshot below, so that both tools find
        // the same modules in place.
        for (const auto& options : c.before) {
            std::vector<std::string> args = {"IMG"};
            args.insert(args.end(), options.begin(), options.end());
            ASSERT_EQ(dos(args).status, 0);
        }
        const Bytes start = read_file("IMG");

        std::vector<std::string> dos_args = {"IMG"};
        dos_args.insert(dos_args.end(), c.dos.begin(), c.dos.end());
        const RunResult by_dos = dos(dos_args);
        // Without "/err" a refused option gives status 0 too: only its words tell.
        ASSERT_EQ(by_dos.status, 0) << by_dos.out << by_dos.err;
        ASSERT_EQ(by_dos.err, "");
        const Bytes dos_image = read_file("IMG");
        // An edit that did nothing in both tools would pass the final comparison, so the DOS run
        // has to have changed the image.
        ASSERT_NE(dos_image, start);

        // This undoes the DOS edit; without it the second tool would be working on an image that
        // already holds the module.
        write_file("IMG", start);
        const RunResult by_tool = tool(c.image_tool);
        ASSERT_EQ(by_tool.status, 0) << by_tool.out << by_tool.err;
        EXPECT_EQ(read_file("IMG"), dos_image);
    }
}

// Each edit is run three times from the same image: in place to learn the right result, then with
// -o, then as a dry run.
TEST(EditInterface, OutputAndDryRunLeaveTheImageAsItWas) {
    TempDir dir;
    inputs().write();
    write_file("UPDATE.BIN", intel_update(0x13, 0x686, 0x04));
    ImageRecipe recipe;
    recipe.members = {stored_member("OEM0.BIN", pattern_bytes(0x400, 9), 0x4012),
                      stored_member("CPUCODE.BIN", intel_update(0x2A, 0x652, 0x10), 0x4001)};
    const Bytes one_mbit = build_image(recipe);
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    const Bytes two_mbit = build_image(two);
    const struct {
        // The member refers to one of the images built above, which therefore have to outlive the
        // table.
        const Bytes& image;
        std::vector<std::string> edit;
    } edits[] = {
        {one_mbit, {"add", "IMG", "oem1", "OEM.BIN"}},
        {one_mbit, {"release", "IMG", "oem0"}},
        {one_mbit, {"release", "IMG", "--index", "1"}},
        {one_mbit, {"logo", "IMG", "--set", "LOGO.BMP"}},
        {one_mbit, {"microcode", "IMG", "add", "UPDATE.BIN"}},
        {one_mbit, {"microcode", "IMG", "remove", "652"}},
        {two_mbit, {"kbc", "IMG", "KBC.ROM"}},
    };
    for (const auto& [image, edit] : edits) {
        SCOPED_TRACE(edit.front() + " " + edit.back());
        write_file("IMG", image);
        // The result as the edit writes it over the image.
        RunResult r = tool(edit);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes edited = read_file("IMG");
        // If the edit changed nothing, the checks below that the image is untouched would prove
        // nothing.
        ASSERT_NE(edited, image);
        write_file("IMG", image);

        std::vector<std::string> to_out = edit;
        to_out.insert(to_out.end(), {"-o", "OUT"});
        r = tool(to_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file("IMG"), image);
        // With -o the result must be byte for byte what the edit in place gave, not merely a valid
        // image.
        EXPECT_EQ(read_file("OUT"), edited);

        std::vector<std::string> dry = edit;
        dry.push_back("--dry-run");
        // The -o run has just made OUT; it has to go, or the check that a dry run writes no output
        // would fail on the old file.
        std::remove("OUT");
        r = tool(dry);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("dry run: nothing written"), std::string::npos) << r.out;
        EXPECT_EQ(read_file("IMG"), image);
        EXPECT_FALSE(exists("OUT"));
    }
    // An output that is the image itself, however it is named, is refused.
    write_file("IMG", one_mbit);
    // The path through "./" differs from IMG as text but is the same file. The status is 2, as for
    // a wrong command line, and not the 1 of an edit that the image refuses.
    const RunResult same = tool({"add", "IMG", "oem1", "OEM.BIN", "-o", "./IMG"});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(read_file("IMG"), one_mbit);
}

// Status 1 means that the edit was understood but cannot be done with this image or module, and it
// carries a reason in the JSON. Status 2 means that the command line or an input file is at fault.
TEST(EditInterface, RefusalsLeaveTheImageUntouchedAndSayWhy) {
    TempDir dir;
    inputs().write();
    // This is one byte more than 100000h, the largest size the message allows, so the refusal is
    // tested right at its limit.
    write_file("HUGE.BIN", pattern_bytes((1u << 20) + 1, 3));
    ImageRecipe recipe;
    // The filler takes up so much of the image that the 3000 bytes of OEM.BIN no longer fit.
    recipe.members = {filler_member(0xA800, 0x4012)};
    const Bytes full = build_image(recipe);
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    const struct {
        const char* what;
        // The image is held by value, as some cases build theirs in place and nothing else keeps
        // it.
        Bytes image;
        std::vector<std::string> args;
        int status;
        // The reason is the fixed word that the JSON gives to programs, compared exactly. It is
        // empty for the cases of status 2, which are not run again with --json.
        std::string reason;
        // Only a part of the sentence is given; it must be found both in the error output and in
        // the JSON's message.
        std::string message;
    } cases[] = {
        {"no room", full, {"add", "IMG", "oem1", "OEM.BIN"}, 1, "no_space", "have not enough space for adding ROM"},
        {"no such module", full, {"release", "IMG", "oem5"}, 1, "not_found_in_chain", "holds no such module"},
        {"no such index", full, {"release", "IMG", "--index", "9"}, 1, "not_found_in_chain", "holds no such module"},
        {"no option ROM", full, {"add", "IMG", "vga", "OEM.BIN"}, 1, "not_option_rom", "no option ROM"},
        {"KBC on 1 Mbit", full, {"kbc", "IMG", "KBC.ROM"}, 1, "kbc_needs_2mbit", "no 2 Mbit image"},
        {"no KBC ROM", build_image(two), {"kbc", "IMG", "OEM.BIN"}, 1, "not_kbc_rom", "no keyboard-controller ROM"},
        {"larger than any module", build_image(two), {"add", "IMG", "oem1", "HUGE.BIN"}, 1, "module_too_large",
         "more than the 100000h bytes"},
        {"no such kind", full, {"add", "IMG", "oem9", "OEM.BIN"}, 2, "", "is no kind of module"},
        {"other needs its address", full, {"add", "IMG", "other", "OEM.BIN"}, 2, "", "needs its --address"},
        {"no such file", full, {"add", "IMG", "oem1", "NONE.BIN"}, 2, "", "NONE.BIN not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("IMG", c.image);
        RunResult r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file("IMG"), c.image);
        // From here on the same refusal is asked for as JSON, so the cases without a reason are
        // done.
        if (c.reason.empty()) continue;
        std::vector<std::string> json = c.args;
        json.push_back("--json");
        r = tool(json);
        // Asking for JSON does not turn a refusal into success: the status stays the same.
        EXPECT_EQ(r.status, c.status);
        // parse throws on text before or after the document, so this also checks that standard
        // output holds nothing else.
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["done"], false);
        EXPECT_EQ(doc["refusal"]["reason"], c.reason);
        EXPECT_NE(doc["refusal"]["message"].get<std::string>().find(c.message), std::string::npos);
        EXPECT_EQ(read_file("IMG"), c.image);
    }
}

// Modules are taken out by kind, by index and as the keyboard-controller ROM, and each is compared
// with the bytes that went in, not with the stored form.
TEST(EditInterface, ExtractGivesTheDecodedModule) {
    TempDir dir;
    inputs().write();
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.kbc = kbc_rom(0x1028);
    recipe.members = {stored_member("OEM0.BIN", pattern_bytes(0x400, 9), 0x4012)};
    const Bytes image = build_image(recipe);
    write_file("IMG", image);
    // The module goes in through the DOS command line, so the extracts below also show that
    // pakex-image reads what the other tool wrote.
    ASSERT_EQ(dos({"IMG", "/oem3", "OEM.BIN"}).status, 0);
    const Bytes edited = read_file("IMG");

    EXPECT_EQ(tool({"extract", "IMG", "oem3", "A.BIN"}).status, 0);
    EXPECT_EQ(read_file("A.BIN"), read_file("OEM.BIN"));
    // After the add, index 2 has to give the recipe's own member, known by its 400h pattern bytes,
    // and not the new module.
    EXPECT_EQ(tool({"extract", "IMG", "--index", "2", "B.BIN"}).status, 0);
    EXPECT_EQ(read_file("B.BIN"), pattern_bytes(0x400, 9));
    EXPECT_EQ(tool({"extract", "IMG", "kbc", "K.BIN"}).status, 0);
    EXPECT_EQ(read_file("K.BIN"), kbc_rom(0x1028));
    // The DOS command line takes the same module out.
    ASSERT_EQ(dos({"IMG", "/oem3", "extract"}, "D.BIN\n").status, 0);
    EXPECT_EQ(read_file("D.BIN"), read_file("A.BIN"));
    // None of the extracts, by either tool, may have written to the image.
    EXPECT_EQ(read_file("IMG"), edited);

    const RunResult none = tool({"extract", "IMG", "oem5", "C.BIN"});
    EXPECT_EQ(none.status, 1);
    // A module that is not there must not leave an empty output file behind.
    EXPECT_FALSE(exists("C.BIN"));
    // Naming the image as the output would destroy it, so this is refused with status 2 before
    // anything is written.
    const RunResult itself = tool({"extract", "IMG", "oem3", "IMG"});
    EXPECT_EQ(itself.status, 2);
    EXPECT_EQ(read_file("IMG"), edited);
}

// The image already holds a module of the kind oem0, so the add replaces it, and the document must
// list one module removed and one added.
TEST(EditInterface, JsonOfADoneEditNamesWhatChanged) {
    TempDir dir;
    inputs().write();
    ImageRecipe recipe;
    recipe.members = {stored_member("OEM0.BIN", pattern_bytes(0x400, 9), 0x4012)};
    write_file("IMG", build_image(recipe));
    const RunResult r = tool({"add", "IMG", "oem0", "OEM.BIN", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["done"], true);
    EXPECT_EQ(doc["changed"], true);
    ASSERT_EQ(doc["removed"].size(), 1u);
    EXPECT_EQ(doc["removed"][0]["name"], "OEM0.BIN");
    ASSERT_EQ(doc["added"].size(), 1u);
    EXPECT_EQ(doc["added"][0]["name"], "OEM.BIN");
    // The new module takes the type word of the one it replaces, 4012h, since both are of the kind
    // oem0.
    EXPECT_EQ(doc["added"][0]["type_word"], 0x4012);
    // 3000 bytes of pattern take the place of 400h, or 1024, so the free space must go down.
    EXPECT_LT(doc["free_after"].get<std::int64_t>(), doc["free_before"].get<std::int64_t>());
    const nlohmann::json listed = list_json("IMG");
    // The replacement is found at the end of the listing.
    EXPECT_EQ(listed["members"].back()["name"], "OEM.BIN");
}

namespace {

// Text-like content, which the optimising encoder packs smaller than the standard one.
Bytes prose(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"the ", "board ", "keeps ", "its ", "option ", "ROM ", "in ", "flash ",
                                  "and ", "loads ", "it ", "at ", "boot, ", "checksum ", "logo ", "module\r\n"};
    Bytes text;
    std::uint32_t x = seed;
    while (text.size() < size) {
        // Unsigned arithmetic wraps, so the same seed gives the same text on every platform. The
        // word is chosen from bits 16 to 19, because the low bits of such a generator repeat after
        // a few steps: the lowest four have a period of at most 16.
        x = x * 1103515245u + 12345u;
        for (const char* w = words[(x >> 16) % 16]; *w; ++w) text.push_back(static_cast<std::uint8_t>(*w));
    }
    // The last word may run past the wanted size, by up to 8 bytes for the 9 of "checksum ", so
    // the text is cut to length.
    text.resize(size);
    return text;
}

}  // namespace

// Repacking may change only how a module is packed. The test therefore unpacks the image before
// and after, compares the contents, and then compares the header fields of both listings.
TEST(EditInterface, RepackWinsSpaceBackAndKeepsEveryModulesData) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.kbc = kbc_rom(0x1028);
    recipe.members = {stored_member("STORED.BIN", pattern_bytes(0x300, 1), 0x4012)};
    write_file("IMG", build_image(recipe));
    // Modules packed the standard way, one of them straddling the two windows.
    const std::vector<std::pair<std::string, Bytes>> modules = {
        {"/oem1", prose(30000, 2)}, {"/oem2", prose(40000, 3)}, {"/oem3", prose(20000, 4)}, {"/oem4", pattern_bytes(3000, 5)}};
    for (const auto& [option, content] : modules) {
        write_file("M.BIN", content);
        // The packing's dots are all it says.
        const RunResult added = dos({"IMG", option, "M.BIN"});
        // A refused option also ends with status 0 on the DOS command line, so a refusal shows
        // only as words here; an empty error output passes too.
        ASSERT_EQ(added.err.find_first_not_of('.'), std::string::npos) << added.err;
    }
    const Bytes before = read_file("IMG");
    ASSERT_EQ(tool({"verify", "IMG"}).status, 0);
    // This has to come before the repack, as it keeps the decoded modules that the later unpack is
    // compared with.
    ASSERT_EQ(tool({"unpack", "IMG", "before"}).status, 0);

    const RunResult r = tool({"repack", "IMG", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["changed"], true);
    // The gain is the difference of the free space, taken as signed numbers so that a loss would
    // show as a negative value and not as a huge gain.
    const std::int64_t freed = doc["free_after"].get<std::int64_t>() - doc["free_before"].get<std::int64_t>();
    EXPECT_GT(freed, 0);
    // Every module of text came out smaller; the random one, the stored one and the ROM kept theirs.
    EXPECT_EQ(doc["removed"].size(), 3u);
    EXPECT_EQ(doc["added"].size(), 3u);

    EXPECT_EQ(tool({"verify", "IMG"}).status, 0);
    ASSERT_EQ(tool({"unpack", "IMG", "after"}).status, 0);
    for (const auto& entry : std::filesystem::directory_iterator("before")) {
        // The manifest describes the unpacked modules and is not the data of one, so it is left
        // out of the byte comparison.
        if (entry.path().filename() == "manifest.json") continue;
        EXPECT_EQ(read_file(("after" / entry.path().filename()).string()), read_file(entry.path().string()))
            << entry.path().filename();
    }
    // Header fields stay: the listing shows the same kinds, names and load addresses in order.
    const nlohmann::json a = list_json("IMG");
    // list_json reads an image by file name, so the bytes from before the repack are put on disk
    // under another name.
    write_file("OLD", before);
    const nlohmann::json b = list_json("OLD");
    // This has to stop the test if it fails, because the loop uses one index for both lists.
    ASSERT_EQ(a["members"].size(), b["members"].size());
    for (std::size_t i = 0; i < a["members"].size(); ++i) {
        EXPECT_EQ(a["members"][i]["name"], b["members"][i]["name"]);
        EXPECT_EQ(a["members"][i]["type_word"], b["members"][i]["type_word"]);
        EXPECT_EQ(a["members"][i]["load_offset"], b["members"][i]["load_offset"]);
    }
    // A second repack finds nothing more to win.
    EXPECT_EQ(tool({"repack", "IMG", "--dry-run"}).status, 0);
    const RunResult again = tool({"repack", "IMG", "--json"});
    EXPECT_EQ(nlohmann::json::parse(again.out)["changed"], false);
}

// The same module goes into two equal images, so the packing is the only difference between them.
TEST(EditInterface, AddBestPacksNoLargerAndDecodesToTheSameModule) {
    TempDir dir;
    write_file("M.BIN", prose(50000, 7));
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    const Bytes image = build_image(recipe);
    write_file("A", image);
    write_file("B", image);
    ASSERT_EQ(tool({"add", "A", "oem1", "M.BIN"}).status, 0);
    ASSERT_EQ(tool({"add", "B", "oem1", "M.BIN", "--best"}).status, 0);
    const nlohmann::json a = list_json("A");
    const nlohmann::json b = list_json("B");
    // The added module is the last one listed in each image. The comparison is strict: for this
    // text --best has to save space, not just break even.
    EXPECT_LT(b["members"].back()["footprint"].get<std::uint32_t>(), a["members"].back()["footprint"].get<std::uint32_t>());
    // A smaller module is worth nothing if it decodes to other bytes, so the one packed with
    // --best is taken out again and compared with its source.
    ASSERT_EQ(tool({"extract", "B", "oem1", "OUT"}).status, 0);
    EXPECT_EQ(read_file("OUT"), read_file("M.BIN"));
    EXPECT_EQ(tool({"verify", "B"}).status, 0);
}
