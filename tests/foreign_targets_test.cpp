// No run touches what is not its own: an output that names a device or a FIFO is written into,
// never replaced nor removed, whether the run succeeds or fails; a new output gets the
// permissions a new file gets and an old one keeps its own; an output is never the input it
// is made from; a directory of outputs is made whole or not at all.
#ifndef _WIN32  // device nodes, FIFOs, umask and file systems of a POSIX system
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "child_process.h"
#include "other_file_system.h"
#include "image_builder.h"
#include "pack_harness.h"
#include "run_helpers.h"
#include "non_regular_files.h"

using namespace pakex::testing;
namespace fs = std::filesystem;

namespace {

const Bytes kLogoData = pattern_bytes(0x700, 12);

// The inputs every case reads: an image with a logo, a file to pack, and an archive of it
// whole and cut short.
void write_inputs() {
    ImageRecipe recipe;
    recipe.members = {stored_member("LOGO.BMP", kLogoData, 0x4000)};
    write_file("img.bin", build_image(recipe));
    write_file("in.bin", de_bruijn_text(21, 100000));
    write_file("oem.bin", pattern_bytes(2000, 4));
    ASSERT_EQ(run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "good.lzh"}).status, 0);
    const Bytes whole = read_file("good.lzh");
    write_file("cut.lzh", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3)));
}

struct TargetCase {
    const char* label;
    std::vector<std::string> argv;  // "TARGET" stands for the output
    std::string input;              // standard input, "TARGET" again for the output
    bool succeeds;
};

std::vector<std::string> with_target(std::vector<std::string> words, const std::string& target) {
    for (std::string& word : words)
        if (word == "TARGET") word = target;
    return words;
}

RunResult run_case(const TargetCase& c, const std::string& target) {
    const std::string input = c.input == "TARGET" ? target : c.input;
    return run_process(with_target(c.argv, target), input);
}

}  // namespace

TEST(ForeignTargets, ADeviceOrFifoNamedAsTheOutputIsWrittenIntoAndKept) {
    const TargetCase cases[] = {
        {"unpack", {PAKEX_LZH_BINARY, "unpack", "good.lzh", "TARGET"}, "", true},
        {"unpack of a damaged archive", {PAKEX_LZH_BINARY, "unpack", "cut.lzh", "TARGET"}, "", false},
        {"pack", {PAKEX_LZH_BINARY, "pack", "in.bin", "TARGET"}, "", true},
        {"extract", {PAKEX_BINARY, "img.bin", "/logo", "extract"}, "TARGET", true},
        {"map", {PAKEX_IMAGE_BINARY, "map", "img.bin", "TARGET"}, "", true},
        {"an edit's -o", {PAKEX_IMAGE_BINARY, "add", "img.bin", "oem1", "oem.bin", "-o", "TARGET"}, "", true},
        {"pakex-image extract", {PAKEX_IMAGE_BINARY, "extract", "img.bin", "logo", "TARGET"}, "", true},
    };
    for (const NodeKind kind : {NodeKind::fifo, NodeKind::character_device}) {
        TempDir dir;
        write_inputs();
        if (!make_node(kind, "node")) {
            std::printf("no %s can be made here: not root\n", node_name(kind));
            continue;
        }
        for (const TargetCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " into a " + node_name(kind));
            const RunResult regular = run_case(c, "regular.out");
            EXPECT_EQ(regular.status == 0, c.succeeds) << regular.out << regular.err;
            std::optional<FifoReader> reader;
            if (kind == NodeKind::fifo) reader.emplace("node");
            const RunResult run = run_case(c, "node");
            EXPECT_EQ(run.status, regular.status) << run.out << run.err;
            if (reader && c.succeeds) {
                EXPECT_EQ(reader->finish(), read_file("regular.out")) << "what a regular file would have held";
            }
            reader.reset();
            EXPECT_EQ(file_type("node"), node_type(kind)) << "the node is still there, as it was";
            fs::remove("regular.out");
            EXPECT_EQ(directory_entries(), (std::vector<std::string>{"cut.lzh", "good.lzh", "img.bin", "in.bin", "node", "oem.bin"}))
                << "nothing else is left";
        }
    }
}

TEST(ForeignTargets, NewOutputsGetTheUmasksPermissionsAndOldOnesKeepTheirOwn) {
    TempDir dir;
    write_inputs();
    write_file("old.lzh", {1, 2, 3});
    ASSERT_EQ(::chmod("old.lzh", 0604), 0);
    const mode_t before = ::umask(027);
    const RunResult packed = run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "new.lzh"});
    const RunResult repacked = run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "old.lzh"});
    const RunResult unpacked = run_process({PAKEX_LZH_BINARY, "unpack", "good.lzh", "new.bin"});
    // The scratch archive of an add is a new file of the run's too, and stays after it.
    const RunResult added = run_process({PAKEX_BINARY, "img.bin", "/oem1", "in.bin"});
    ::umask(before);
    for (const RunResult* r : {&packed, &repacked, &unpacked, &added}) EXPECT_EQ(r->status, 0) << r->out << r->err;
    for (const auto& [name, mode] : {std::pair{"new.lzh", 0640u}, {"old.lzh", 0604u}, {"new.bin", 0640u}, {"bios.rom", 0640u}}) {
        struct stat info {};
        ASSERT_EQ(::stat(name, &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
    EXPECT_EQ(read_file("old.lzh"), read_file("new.lzh"));
}

// The temporary file of a pack goes beside its output: an output on another file system is
// put in place like any other, and nothing is left in either directory.
TEST(ForeignTargets, APackOntoAnotherFileSystemIsPutInPlace) {
    TempDir dir;
    OtherFileSystemDir other;
    if (!other.usable()) GTEST_SKIP() << "no other file system under /dev/shm";
    write_inputs();
    const std::string target = other.path() + "/out.lzh";
    const RunResult r = run_process({PAKEX_LZH_BINARY, "pack", "in.bin", target});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(target), read_file("good.lzh"));
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"cut.lzh", "good.lzh", "img.bin", "in.bin", "oem.bin"}));
    EXPECT_EQ(other.entries(), std::vector<std::string>{"out.lzh"});
}

// The same file under another name (a path through ".", a hard link) is the input all the same.
TEST(ForeignTargets, AMapIsNeverWrittenOverTheImageItIsMadeFrom) {
    TempDir dir;
    write_inputs();
    const Bytes image = read_file("img.bin");
    fs::create_hard_link("img.bin", "also.bin");
    for (const char* out : {"img.bin", "./img.bin", "also.bin"}) {
        SCOPED_TRACE(out);
        const RunResult r = run_process({PAKEX_IMAGE_BINARY, "map", "img.bin", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("pakex-image: ") + out + " is the input file img.bin itself; nothing is written\n");
        EXPECT_EQ(read_file("img.bin"), image);
    }
}

// unpack writes every member and a manifest, or nothing: a write that fails half-way (here a
// limit on the size of the child's files) leaves no directory it made, and none of its files
// in a directory that was there.
TEST(ForeignTargets, AnUnpackThatCannotWriteEverythingLeavesNothing) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {stored_member("SMALL.BIN", Bytes(100, 1), 0x4013), stored_member("LARGE.BIN", pattern_bytes(9000, 3), 0x4014)};
    write_file("img.bin", build_image(recipe));
    const RunResult sound = run_process({PAKEX_IMAGE_BINARY, "unpack", "img.bin", "whole"});
    ASSERT_EQ(sound.status, 0) << sound.err;
    ASSERT_TRUE(fs::exists("whole/manifest.json"));

    fs::create_directory("empty");
    for (const char* target : {"new", "empty"}) {
        SCOPED_TRACE(target);
        const RunResult r = run_process({PAKEX_IMAGE_BINARY, "unpack", "img.bin", target}, "", 5000);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Can't write"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("new"));
    EXPECT_TRUE(fs::is_directory("empty"));
    EXPECT_TRUE(fs::is_empty("empty"));
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"empty", "img.bin", "whole"}));
}

#endif  // _WIN32
