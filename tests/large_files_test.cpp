// A file longer than any image of the family is read no further than an image of its layout
// reaches: what the programs print of it is what they print of that start, the memory they take
// does not grow with the file, and an edit writes the whole file back, its rest as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "image_builder.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;
namespace fs = std::filesystem;

namespace {

// What the image model reads of a file longer than 1 Mbit that is not a 2 Mbit image: the
// first 1 Mbit and the 255 bytes a decompression header at its top reaches into.
constexpr std::uint32_t kLongFileStart = 0x200FF;

// `start` written to `path` and the file made `length` bytes long: sparse where the system
// allows, so that a long file costs the disk nothing.
void write_long_file(const std::string& path, const Bytes& start, std::uint64_t length) {
    write_file(path, start);
    fs::resize_file(path, length);
}

// A 1 Mbit image whose decompression header stands at the very top of its last 64 KB: in a
// longer file, its bytes run on past the first 1 Mbit.
Bytes image_with_header_at_the_top() {
    ImageRecipe recipe;
    recipe.file_length = kLongFileStart;
    recipe.header_offset = 0xFF80;
    recipe.record_offset = 0xE000;
    recipe.members = {stored_member("OEM.BIN", pattern_bytes(3000, 8), 0x4013)};
    return build_image(recipe);
}

}  // namespace

TEST(LargeFiles, AnImageIsReadNoFurtherThanItsLayoutNeeds) {
    TempDir dir;
    ImageRecipe two;
    two.layout = Layout::two_mbit;
    struct Case {
        const char* what;
        Bytes start;
        std::uint64_t length;
        std::uint32_t read;
        ProbeResult result;
    };
    const Case cases[] = {
        {"1 Mbit image", build_image(ImageRecipe{}), 0x20000, 0x20000, ProbeResult::ok},
        {"2 Mbit image", build_image(two), 0x40000, 0x40000, ProbeResult::ok},
        {"a file shorter than an image", Bytes(0x1000, 0), 0x1000, 0x1000, ProbeResult::too_short},
        {"1 Mbit image in a longer file", build_image(ImageRecipe{}), 0x30000, kLongFileStart, ProbeResult::ok},
        {"2 Mbit image with more behind it", build_image(two), 0x40001, kLongFileStart, ProbeResult::ok},
        {"header at the top, in 64 MB", image_with_header_at_the_top(), 64u << 20, kLongFileStart, ProbeResult::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_long_file("img.bin", c.start, c.length);
        ImageState image;
        const ProbeOutcome outcome = probe_image(image, "img.bin");
        EXPECT_EQ(outcome.result, c.result) << outcome.detail;
        EXPECT_EQ(image.file.length(), c.read);
        EXPECT_EQ(image.file.file_length(), c.length);
        if (c.result != ProbeResult::ok) continue;
        // The start on its own is an image of the same layout, probed the same.
        const Bytes bytes = image.file.bytes();
        image.file.close();
        write_file("start.bin", bytes);
        ImageState start;
        ASSERT_EQ(probe_image(start, "start.bin").result, ProbeResult::ok);
        EXPECT_EQ(start.image_base, image.image_base);
        EXPECT_EQ(start.first_window, image.first_window);
        EXPECT_EQ(start.area_start, image.area_start);
        EXPECT_EQ(start.area_limit, image.area_limit);
        EXPECT_EQ(start.checksum_page, image.checksum_page);
    }
}

TEST(LargeFiles, AnEditWritesTheWholeFileBackWithItsRestAsItWas) {
    TempDir dir;
    const Bytes start = image_with_header_at_the_top();
    const Bytes rest = pattern_bytes(0x300000, 77);
    Bytes whole = start;
    whole.insert(whole.end(), rest.begin(), rest.end());
    write_file("img.bin", whole);
    write_file("start.bin", start);
    write_file("OEM.ROM", pattern_bytes(2000, 4));
    write_file("copy.bin", whole);
    for (const char* image : {"img.bin", "start.bin"}) {
        const RunResult r = run_pakex_in_process({"pakex", image, "/oem1", "OEM.ROM"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    const Bytes edited = read_file("start.bin");
    ASSERT_NE(edited, start);
    Bytes expected = edited;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(read_file("img.bin"), expected);

    // pakex-image's edits, through the same interface: in place, and to another file (-o), which
    // the image is only read for.
    write_file("source.bin", whole);
    const RunResult in_place = run_process({PAKEX_IMAGE_BINARY, "add", "copy.bin", "oem1", "OEM.ROM"});
    const RunResult to_other = run_process({PAKEX_IMAGE_BINARY, "add", "source.bin", "oem1", "OEM.ROM", "-o", "out.bin"});
    EXPECT_EQ(in_place.status, 0) << in_place.out << in_place.err;
    EXPECT_EQ(to_other.status, 0) << to_other.out << to_other.err;
    EXPECT_EQ(read_file("copy.bin"), expected);
    EXPECT_EQ(read_file("out.bin"), expected);
    EXPECT_EQ(read_file("source.bin"), whole);
}

// pakex-image diff compares what lies past the image too, a block at a time.
TEST(LargeFiles, ADiffTellsDifferencesPastTheImage) {
    TempDir dir;
    const Bytes start = build_image(ImageRecipe{});
    Bytes whole = start;
    whole.resize(0x300000, 0);
    write_file("a.bin", whole);
    write_file("same.bin", whole);
    whole[0x250000] = 1;
    whole[0x250001] = 2;
    write_file("b.bin", whole);
    const RunResult same = run_process({PAKEX_IMAGE_BINARY, "diff", "a.bin", "same.bin"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "a.bin and same.bin are identical\n");
    const RunResult differ = run_process({PAKEX_IMAGE_BINARY, "diff", "a.bin", "b.bin"});
    EXPECT_EQ(differ.status, 1) << differ.err;
    EXPECT_EQ(differ.out, "bytes 250000h-250001h differ (outside the compressed area)\na.bin and b.bin differ\n");
}

#ifndef _WIN32
// A 1 GB file (sparse: it costs the disk nothing) with an image at its start: pakex lists it as
// that start, pakex-image tells its length, and none takes more memory than an image's.
TEST(LargeFiles, ListingsOfAGigabyteFileTakeTheMemoryOfAnImage) {
    TempDir dir;
    constexpr std::uint64_t kLength = 1u << 30;
    fs::create_directory("long");
    fs::create_directory("short");
    ImageRecipe recipe;
    recipe.members = {stored_member("OEM.BIN", pattern_bytes(3000, 8), 0x4013)};
    const Bytes image = build_image(recipe);
    write_long_file("long/img.bin", image, kLength);
    Bytes start = image;
    start.resize(kLongFileStart, 0);
    write_file("short/img.bin", start);
    constexpr long kLimitKilobytes = 150 * 1024;
    for (const std::vector<std::string>& args : {std::vector<std::string>{PAKEX_BINARY, "img.bin", "/d"},
                                                 {PAKEX_IMAGE_BINARY, "list", "img.bin"},
                                                 {PAKEX_IMAGE_BINARY, "verify", "img.bin"}}) {
        SCOPED_TRACE(args[1]);
        ProcessOptions options;
        options.directory = "long";
        const RunResult long_run = RunningProcess(args, options).finish();
        options.directory = "short";
        const RunResult short_run = RunningProcess(args, options).finish();
        EXPECT_EQ(long_run.status, short_run.status) << long_run.err;
        EXPECT_LT(long_run.peak_kilobytes, kLimitKilobytes);
        // The reports tell the whole file's length; the listing of pakex is that of the start.
        if (args[1] == "list") {
            EXPECT_NE(long_run.out.find("img.bin: 1 Mbit image, 1073741824 bytes\n"), std::string::npos) << long_run.out;
        } else if (args[1] == "verify") {
            EXPECT_NE(long_run.out.find("the file is 1073741824 bytes long"), std::string::npos) << long_run.out;
        } else {
            EXPECT_EQ(long_run.out, short_run.out);
        }
    }
}
#endif
