// A stream that keeps a copy of what it writes to its file: the copy is the file, whatever the
// order of writes, seeks back and single bytes, as the member writer uses it.
#include <gtest/gtest.h>

#include <cstdio>

#include "pakex/files.h"
#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

TEST(CopiedStream, CopyIsWhatTheFileHolds) {
    TempDir dir;
    const Bytes big = pattern_bytes(70000, 3);  // past the file's own buffer
    platform::WrittenCopy copy = {1, 2, 3};     // emptied when the stream is made
    platform::Stream out = platform::Stream::open_copied("out.bin", "wb", copy);
    ASSERT_TRUE(out);
    EXPECT_TRUE(copy.empty());
    const std::uint8_t placeholder[4] = {0, 0, 0, 0};
    ASSERT_EQ(out.write(placeholder, 4), 4u);
    const long data_at = out.tell();
    EXPECT_EQ(data_at, 4);
    ASSERT_EQ(out.write(big.data(), big.size()), big.size());
    // Back over part of the data, as a stored copy overwrites packed bytes.
    ASSERT_TRUE(out.seek(data_at + 10));
    const std::uint8_t over[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(out.write(over, 3), 3u);
    ASSERT_TRUE(out.seek(0));
    const std::uint8_t header[4] = {9, 8, 7, 6};
    ASSERT_EQ(out.write(header, 4), 4u);
    ASSERT_TRUE(out.seek(0, SEEK_END));
    ASSERT_TRUE(out.put_byte(0));
    EXPECT_FALSE(out.error());
    ASSERT_TRUE(out.close());

    const Bytes file = read_file("out.bin");
    EXPECT_EQ(file.size(), 4 + big.size() + 1);
    EXPECT_EQ(Bytes(copy.begin(), copy.end()), file);
    EXPECT_EQ(file[0], 9);
    EXPECT_EQ(file[4 + 10], 0xAA);
    EXPECT_EQ(file.back(), 0);
}

TEST(CopiedStream, FileThatCannotBeOpenedGivesNoStream) {
    TempDir dir;
    platform::WrittenCopy copy;
    EXPECT_FALSE(platform::Stream::open_copied("no/such/dir/out.bin", "wb", copy));
}
