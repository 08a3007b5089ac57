// An output is written as what its name stands for asks: a regular file replaced whole, a new
// file made with the permissions a new file gets, a device or FIFO written into and never
// replaced or removed; a failure leaves nothing of the run's and nothing of the user's changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "image_builder.h"
#include "pakex/output_file.h"
#include "run_helpers.h"
#include "non_regular_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace pakex;
using namespace pakex::testing;
namespace fs = std::filesystem;

namespace {

const Bytes kData = pattern_bytes(10000, 31);

// One output of `data` to `path`; "" when it was committed, else the reason.
std::string output(const std::string& path, const Bytes& data, const platform::OutputOptions& options = {}) {
    platform::OutputFile out;
    std::string why;
    if (!out.open(path, &why, options)) return "open: " + why;
    if (!out.write(data.data(), data.size())) return "write: " + out.failure();
    if (!out.commit(&why)) return "commit: " + why;
    return "";
}

}  // namespace

TEST(OutputFile, ANewFileAppearsWholeAndAnExistingOneIsReplacedWhole) {
    TempDir dir;
    ASSERT_EQ(output("new.bin", kData), "");
    EXPECT_EQ(read_file("new.bin"), kData);

    write_file("old.bin", Bytes(50000, 1));
    ASSERT_EQ(output("old.bin", kData), "");
    EXPECT_EQ(read_file("old.bin"), kData) << "a shorter output leaves nothing of the longer file";

    // Written, then given up, or destroyed before the commit: the old file stays, the new name
    // is never made.
    for (const bool give_up : {true, false}) {
        platform::OutputFile out;
        std::string why;
        ASSERT_TRUE(out.open("old.bin", &why)) << why;
        ASSERT_TRUE(out.write(kData.data(), 100));
        platform::OutputFile fresh;
        ASSERT_TRUE(fresh.open("other.bin", &why)) << why;
        ASSERT_TRUE(fresh.write(kData.data(), kData.size()));
        if (give_up) {
            out.abandon();
            fresh.abandon();
        }
    }
    EXPECT_EQ(read_file("old.bin"), kData);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"new.bin", "old.bin"}));
}

TEST(OutputFile, AFailedWriteLeavesTheTargetAsItWasAndNothingBeside) {
    TempDir dir;
    write_file("old.bin", Bytes(300, 7));
    for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{4095}, std::uint64_t{9999}}) {
        for (const char* name : {"old.bin", "new.bin"}) {
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(after));
            platform::OutputOptions options;
            options.fail_after = after;
            EXPECT_NE(output(name, kData, options), "");
            EXPECT_EQ(directory_entries(), std::vector<std::string>{"old.bin"});
        }
    }
    EXPECT_EQ(read_file("old.bin"), Bytes(300, 7));
}

// The rest of a file behind the part that was read, copied as it is: an image of which only
// the start was read is written back whole.
TEST(OutputFile, CopiesTheRestOfAFileBehindWhatWasWritten) {
    TempDir dir;
    const Bytes source = pattern_bytes(200000, 5);
    write_file("source.bin", source);
    platform::OutputFile out;
    std::string why;
    ASSERT_TRUE(out.open("copy.bin", &why)) << why;
    ASSERT_TRUE(out.write(kData.data(), 1000));
    ASSERT_TRUE(out.copy_from("source.bin", 1000, source.size() - 1000));
    ASSERT_TRUE(out.commit(&why)) << why;
    Bytes expected = source;
    std::copy(kData.begin(), kData.begin() + 1000, expected.begin());
    EXPECT_EQ(read_file("copy.bin"), expected);

    // A source that is not as long as it was is not taken for the rest of the file.
    ASSERT_TRUE(out.open("copy.bin", &why)) << why;
    EXPECT_FALSE(out.copy_from("source.bin", 1000, source.size()));
    EXPECT_FALSE(out.commit(&why));
    EXPECT_EQ(read_file("copy.bin"), expected);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"copy.bin", "source.bin"}));
}

TEST(OutputFile, ADirectoryIsRefusedAndKept) {
    TempDir dir;
    fs::create_directory("dir.bin");
    const std::string why = output("dir.bin", kData);
    EXPECT_EQ(why.rfind("commit: ", 0), 0u) << why;
    EXPECT_TRUE(fs::is_directory("dir.bin"));
    EXPECT_TRUE(fs::is_empty("dir.bin"));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"dir.bin"});
}

#ifndef _WIN32
TEST(OutputFile, PermissionsAreKeptOrThoseOfANewFileAndLinksStayLinks) {
    TempDir dir;
    const mode_t before = ::umask(027);
    EXPECT_EQ(output("new.bin", kData), "");
    write_file("kept.bin", {1});
    ASSERT_EQ(::chmod("kept.bin", 0604), 0);
    struct stat old {};
    ASSERT_EQ(::stat("kept.bin", &old), 0);
    EXPECT_EQ(output("kept.bin", kData), "");
    // Through a link, on the file it names; a link that names nothing yet makes that file.
    ASSERT_EQ(::symlink("kept.bin", "link.bin"), 0);
    ASSERT_EQ(::symlink("made.bin", "dangling.bin"), 0);
    EXPECT_EQ(output("link.bin", Bytes(5, 9)), "");
    EXPECT_EQ(output("dangling.bin", kData), "");
    ::umask(before);

    struct stat info {};
    ASSERT_EQ(::stat("new.bin", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "0666 less the umask";
    ASSERT_EQ(::stat("kept.bin", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_NE(info.st_ino, old.st_ino) << "replaced by a file put in its place, not written over";
    EXPECT_EQ(read_file("kept.bin"), Bytes(5, 9));
    EXPECT_EQ(file_type("link.bin"), static_cast<unsigned>(S_IFLNK));
    EXPECT_EQ(file_type("dangling.bin"), static_cast<unsigned>(S_IFLNK));
    EXPECT_EQ(read_file("made.bin"), kData);
    EXPECT_EQ(directory_entries(),
              (std::vector<std::string>{"dangling.bin", "kept.bin", "link.bin", "made.bin", "new.bin"}));
}

// A device or a FIFO is written into, committed or given up, and is never replaced or removed.
TEST(OutputFile, ADeviceOrAFifoIsWrittenIntoAndNeverReplaced) {
    for (const NodeKind kind : {NodeKind::fifo, NodeKind::character_device}) {
        SCOPED_TRACE(node_name(kind));
        TempDir dir;
        if (!make_node(kind, "node")) {
            std::printf("no %s can be made here: not root\n", node_name(kind));
            continue;
        }
        for (const bool commit : {true, false}) {
            std::optional<FifoReader> reader;
            if (kind == NodeKind::fifo) reader.emplace("node");
            platform::OutputFile out;
            std::string why;
            ASSERT_TRUE(out.open("node", &why)) << why;
            EXPECT_TRUE(out.writes_in_place());
            EXPECT_TRUE(out.write(kData.data(), kData.size()));
            if (commit) {
                EXPECT_TRUE(out.commit(&why)) << why;
            } else {
                out.abandon();
            }
            if (reader) {
                EXPECT_EQ(reader->finish(), kData);
            }
            EXPECT_EQ(file_type("node"), node_type(kind));
            EXPECT_EQ(directory_entries(), std::vector<std::string>{"node"});
        }
    }
}
#else
// The null device is written into, never replaced by a file of its name.
TEST(OutputFile, TheNullDeviceIsWrittenInto) {
    TempDir dir;
    for (const char* name : {"NUL", "nul"}) {
        platform::OutputFile out;
        std::string why;
        ASSERT_TRUE(out.open(name, &why)) << why;
        EXPECT_TRUE(out.writes_in_place());
        EXPECT_TRUE(out.write(kData.data(), kData.size()));
        EXPECT_TRUE(out.commit(&why)) << why;
    }
    EXPECT_EQ(directory_entries(), std::vector<std::string>{});
}
#endif

TEST(DirectoryOutput, ANewDirectoryAppearsWholeOrNotAtAll) {
    TempDir dir;
    for (const bool commit : {true, false}) {
        platform::DirectoryOutput out;
        std::string why;
        ASSERT_TRUE(out.open("dir", &why)) << why;
        ASSERT_TRUE(out.write_file("a.bin", kData.data(), kData.size(), &why)) << why;
        ASSERT_TRUE(out.write_file("b.bin", kData.data(), 10, &why)) << why;
        EXPECT_FALSE(out.write_file("a.bin", kData.data(), 1, &why)) << "no file is written over";
        EXPECT_FALSE(fs::exists("dir")) << "not under its name before it is whole";
        if (!commit) continue;
        ASSERT_TRUE(out.commit(&why)) << why;
        EXPECT_EQ(read_file("dir/a.bin"), kData);
        EXPECT_EQ(read_file("dir/b.bin"), Bytes(kData.begin(), kData.begin() + 10));
        fs::remove_all("dir");
    }
    EXPECT_EQ(directory_entries(), std::vector<std::string>{}) << "given up, nothing is left";

    // A directory that took the name meanwhile is not the run's to replace.
    platform::DirectoryOutput late;
    std::string why;
    ASSERT_TRUE(late.open("dir", &why)) << why;
    ASSERT_TRUE(late.write_file("a.bin", kData.data(), 1, &why)) << why;
    fs::create_directory("dir");
    EXPECT_FALSE(late.commit(&why));
    EXPECT_TRUE(fs::is_empty("dir"));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"dir"});
}

TEST(DirectoryOutput, AnExistingDirectoryIsWrittenIntoAndKeptWhenGivenUp) {
    TempDir dir;
    fs::create_directory("dir");
    {
        platform::DirectoryOutput out;
        std::string why;
        ASSERT_TRUE(out.open("dir/", &why)) << why;
        ASSERT_TRUE(out.write_file("a.bin", kData.data(), kData.size(), &why)) << why;
        EXPECT_EQ(read_file("dir/a.bin"), kData);
    }
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_TRUE(fs::is_empty("dir"));
    platform::DirectoryOutput out;
    std::string why;
    ASSERT_TRUE(out.open("dir", &why)) << why;
    ASSERT_TRUE(out.write_file("a.bin", kData.data(), kData.size(), &why)) << why;
    ASSERT_TRUE(out.commit(&why)) << why;
    EXPECT_EQ(read_file("dir/a.bin"), kData);
}
