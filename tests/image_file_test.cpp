// The image file changes atomically: before the run or after it, never a mix.
#include <gtest/gtest.h>

#include <filesystem>

#include "image_builder.h"
#include "pakex/image_file.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// Another name for the same file: a symbolic link, or on Windows (where making one needs a
// privilege) a hard link, which is the same file by its volume and file index.
void make_alias(const std::string& target, const std::string& alias) {
#ifdef _WIN32
    std::filesystem::create_hard_link(target, alias);
#else
    std::filesystem::create_symlink(target, alias);
#endif
}

}  // namespace

// Each call is clipped against the fixed length of 100 bytes, and what it returns is the number of
// bytes that fitted.
TEST(ImageFile, ReadsAndWritesNeverGrowTheFile) {
    TempDir dir;
    write_file("f.bin", Bytes(100, 0xAA));
    platform::ImageFile file;
    ASSERT_TRUE(file.open("f.bin", nullptr));
    std::uint8_t buffer[64];
    file.seek(90);
    // Only offsets 90 to 99 are left, so a request for 64 bytes gives 10.
    EXPECT_EQ(file.read(buffer, 64), 10u);
    file.seek(95);
    const Bytes ones(20, 1);
    // Offsets 95 to 99 take the first 5 of the 20 bytes; the other 15 are dropped, and only the
    // returned count tells the caller.
    EXPECT_EQ(file.write(ones.data(), ones.size()), 5u);
    // Seeking past the end is allowed; it is the write after it that takes nothing.
    file.seek(200);
    EXPECT_EQ(file.write(ones.data(), ones.size()), 0u);
    EXPECT_EQ(file.length(), 100u);
    EXPECT_EQ(read_file("f.bin"), Bytes(100, 0xAA)) << "nothing reaches the disk before commit";
    ASSERT_TRUE(file.commit(nullptr));
    Bytes expected(100, 0xAA);
    std::fill(expected.begin() + 95, expected.end(), 1);
    EXPECT_EQ(read_file("f.bin"), expected);
}

// The failure is set off inside commit itself, so both the file and its directory can be checked
// after each one.
TEST(ImageFile, FailedCommitLeavesTheFileAsItWas) {
    TempDir dir;
    const Bytes before = pattern_bytes(0x20000, 9);
    write_file("f.bin", before);
    // The points run from 0 up to one less than the file's 0x20000 bytes, so both an early and a
    // very late failure are covered.
    for (std::size_t fail_after : {std::size_t{0}, std::size_t{0x8000}, std::size_t{0x1FFFF}}) {
        platform::ImageFile file;
        ASSERT_TRUE(file.open("f.bin", nullptr));
        // The change fills exactly the upper half, 0x10000 to 0x1FFFF, so none of it is clipped
        // and a partly written file would differ from the old bytes.
        file.seek(0x10000);
        const Bytes change(0x10000, 0x5A);
        file.write(change.data(), change.size());
        file.inject_commit_failure(fail_after);
        std::string why;
        EXPECT_FALSE(file.commit(&why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(read_file("f.bin"), before) << fail_after;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"f.bin"}) << "no temporary file is left";
    }
}

TEST(ImageFile, CommitKeepsPermissionsAndFollowsSymlinks) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so the lines below still have to compile on Windows but do
    // not run there.
    GTEST_SKIP() << "POSIX permission bits and symbolic links: a Windows file takes its access rights from "
                    "its directory, and making a symbolic link there needs a privilege that a user rarely has";
#endif
    namespace fs = std::filesystem;
    TempDir dir;
    write_file("real.bin", Bytes(64, 0));
    // This is mode 0640. Under the common umask 022 a newly made file would get 0644, so a commit
    // that replaced the file without carrying its mode over would show.
    fs::permissions("real.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.bin", "link.bin");
    platform::ImageFile file;
    ASSERT_TRUE(file.open("link.bin", nullptr));
    const std::uint8_t one = 1;
    file.write(&one, 1);
    ASSERT_TRUE(file.commit(nullptr));
    // symlink_status looks at the link itself, where status would follow it. A commit that renamed
    // its new file onto link.bin would leave a regular file here and the old byte in real.bin.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("link.bin")));
    EXPECT_EQ(fs::status("real.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(read_file("real.bin")[0], 1);
}

// The run happens in a child process because the size limit applies to a whole process and would
// hinder the test's own writes.
TEST(ImageFile, RunThatCannotWriteTheImageBackSaysSoAndLeavesIt) {
    if (!kCanLimitFileSize) GTEST_SKIP() << "a full disk is a file-size limit on the child, which Windows has not";
    TempDir dir;
    Bytes bytes = build_image(ImageRecipe{});
    bytes[0x1EFFE] ^= 0xFF;  // a stale checksum: the run has something to write
    write_file("img.bin", bytes);
    // The temporary image cannot be written whole under this file-size limit.
    const RunResult r = run_process({PAKEX_BINARY, "img.bin", "/ncr", "release"}, "", 0x10000);
    EXPECT_EQ(r.status, 1);
    // The image is longer than 0x1EFFE bytes, well over the limit of 0x10000, so the write must
    // fail before it is complete.
    EXPECT_NE(r.err.find("Can't write img.bin file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The image is left unchanged."), std::string::npos);
    EXPECT_EQ(read_file("img.bin"), bytes);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
}

TEST(ImageFile, ImageThatIsAScratchFileIsRefused) {
    TempDir dir;
    const Bytes bytes = build_image(ImageRecipe{});
    write_file("bios.rom", bytes);
    make_alias("bios.rom", "alias.bin");
    // Comparing names as text would catch the first of these only; the alias and the path through
    // "." need a comparison of the files themselves.
    for (const char* name : {"bios.rom", "alias.bin", "./bios.rom"}) {
        const RunResult r = run_pakex_in_process({"pakex", name, "/ncr", "release"});
        EXPECT_EQ(r.status, 1) << name;
        // The message names the scratch file even when the command line called it alias.bin.
        EXPECT_NE(r.err.find("scratch file bios.rom"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file("bios.rom"), bytes);
}

TEST(ImageFile, ProbeFailuresGiveAMessageAndLeaveTheFile) {
    TempDir dir;
    write_file("empty.bin", {});
    ImageRecipe damaged;
    damaged.system_bios_data = 0x1C000;
    const Bytes damaged_bytes = build_image(damaged);
    write_file("damaged.bin", damaged_bytes);
    ASSERT_TRUE(std::filesystem::create_directory("dir.bin"));
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"empty.bin", "CAUTION: empty.bin file is too short for a BIOS image"},
                          Case{"damaged.bin", "CAUTION: damaged.bin file is damaged"},
                          Case{"dir.bin", "Can't open dir.bin file for reading and writing"}}) {
        const RunResult r = run_pakex_in_process({"pakex", c.name, "/d"});
        EXPECT_EQ(r.status, 1) << c.name;
        // rfind with position 0 can match only at the start, so the message must open the error
        // output.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(read_file("empty.bin"), Bytes{});
    EXPECT_EQ(read_file("damaged.bin"), damaged_bytes);
}

TEST(ImageFile, OnDiskHoldsTheBytesReadUntilACommit) {
    TempDir dir;
    const Bytes before = pattern_bytes(0x1000, 3);
    write_file("f.bin", before);
    platform::ImageFile file;
    ASSERT_TRUE(file.open("f.bin", nullptr));
    // This handle is kept across the first commit to show that a commit does not alter bytes
    // already handed out.
    const auto as_read = file.on_disk();
    // data() gives direct access to the bytes in memory, so a change made without write() must be
    // noticed by commit as well.
    file.data()[10] ^= 0xFF;
    EXPECT_EQ(*file.on_disk(), before) << "a change in memory is not on disk";
    ASSERT_TRUE(file.commit(nullptr));
    EXPECT_EQ(*file.on_disk(), file.bytes());
    EXPECT_EQ(*as_read, before) << "bytes held from before the commit stay as they were";
    EXPECT_FALSE(file.modified());
    // And again, when nothing but the file holds the bytes on disk.
    file.data()[11] ^= 0xFF;
    ASSERT_TRUE(file.commit(nullptr));
    EXPECT_EQ(*file.on_disk(), file.bytes());
    EXPECT_EQ(read_file("f.bin"), file.bytes());
}
