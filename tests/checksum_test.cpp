// The checksum bytes at the end of the checksum page, and the end of the run that writes them.
#include <gtest/gtest.h>

#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

TEST(Checksum, FirstByteIsTheSumAndTheSecondMovesWithIt) {
    TempDir dir;
    Bytes bytes = build_image(ImageRecipe{});
    const std::size_t at = 0x1EFFE;
    // Make the stored first byte 0x12 while the sum of the bytes before it is 0x34.
    bytes[0x100] = static_cast<std::uint8_t>(bytes[0x100] + (0x34 - byte_sum(bytes, 0, at)));
    ASSERT_EQ(byte_sum(bytes, 0, at), 0x34);
    bytes[at] = 0x12;
    bytes[at + 1] = 0xF0;
    write_file("img.bin", bytes);
    ImageState image;
    ASSERT_EQ(probe_image(image, "img.bin").result, ProbeResult::ok);
    update_checksum(image);
    EXPECT_EQ(image.file.bytes()[at], 0x34);
    EXPECT_EQ(image.file.bytes()[at + 1], 0x12);
    // Nothing else changed.
    Bytes expected = bytes;
    expected[at] = 0x34;
    expected[at + 1] = 0x12;
    EXPECT_EQ(image.file.bytes(), expected);
}

TEST(Checksum, SumTakenWordWiseIsTheByteSum) {
    // All 0xFF wraps the wide lanes the most often; the lengths cross the step of the lanes
    // (64 bytes) and leave tails of many lengths below it.
    const Bytes ones(5000, 0xFF);
    const Bytes varied = pattern_bytes(5000, 9);
    for (const Bytes* bytes : {&ones, &varied}) {
        for (std::size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 1023, 1024, 1025, 1031, 2048, 2055, 4999, 5000}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(sum_of_bytes(bytes->data(), n), byte_sum(*bytes, 0, n));
        }
    }
}

TEST(Checksum, PlaceFollowsTheRecord) {
    TempDir dir;
    for (Layout layout : {Layout::one_mbit, Layout::two_mbit}) {
        ImageRecipe recipe;
        recipe.layout = layout;
        recipe.system_bios_data = 0x4000;
        recipe.header_offset = 0xE123;
        Bytes bytes = build_image(recipe);
        const std::size_t at = layout == Layout::one_mbit ? 0x1EFFE : 0x3EFFE;
        bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1);  // a stale checksum
        write_file("img.bin", bytes);
        // A run whose flows change nothing still ends by fixing the checksum.
        const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/ncr", "release"});
        EXPECT_EQ(r.status, 0);
        const Bytes after = read_file("img.bin");
        EXPECT_EQ(after[at], byte_sum(after, 0, at));
        EXPECT_EQ(after[at + 1], static_cast<std::uint8_t>(bytes[at + 1] - 1));
    }
}

TEST(Checksum, ImagesWithoutARecordKeepTheirBytes) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.layout = Layout::no_header;
    recipe.with_record = false;
    const Bytes bytes = build_image(recipe);
    write_file("img.bin", bytes);
    EXPECT_EQ(run_pakex_in_process({"pakex", "img.bin", "/ncr", "release"}).status, 0);
    EXPECT_EQ(read_file("img.bin"), bytes);
}

TEST(Checksum, ErrReportStillUpdatesTheChecksum) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.old_bios = true;
    Bytes bytes = build_image(recipe);
    bytes[0x1EFFE] ^= 0x5A;
    write_file("old.bin", bytes);
    const RunResult r = run_pakex_in_process({"pakex", "/err", "old.bin", "/pci", "release"});
    EXPECT_EQ(r.status, 1);
    const Bytes after = read_file("old.bin");
    EXPECT_EQ(after[0x1EFFE], byte_sum(after, 0, 0x1EFFE));
}

TEST(Checksum, TrailingDisplayIsAPreviewThatWritesNothing) {
    TempDir dir;
    for (Layout layout : {Layout::one_mbit, Layout::two_mbit}) {
        ImageRecipe recipe;
        recipe.layout = layout;
        recipe.system_bios_data = 0x4000;
        Bytes bytes = build_image(recipe);
        bytes[layout == Layout::one_mbit ? 0x1EFFE : 0x3EFFE] ^= 0x01;  // a run would fix this
        write_file("img.bin", bytes);
        const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/ncr", "release", "/d"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("img.bin"), bytes);
    }
}
