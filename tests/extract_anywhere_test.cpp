// Extraction to any path the user can write, on another file system too: the target is
// replaced only by complete data, and no failure loses it or leaves a scratch file.
#ifndef _WIN32  // child processes, flock and file systems of a POSIX system
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image_builder.h"
#include "child_process.h"
#include "other_file_system.h"

using namespace pakex::testing;
namespace fs = std::filesystem;

namespace {

const Bytes kLogoData = pattern_bytes(0x700, 12);

RunResult extract_logo(const std::string& target, bool as_nobody = false) {
    ProcessOptions options;
    options.input = target;
    options.as_nobody = as_nobody;
    return RunningProcess({PAKEX_BINARY, "img.bin", "/logo", "extract"}, options).finish();
}

}  // namespace

TEST(ExtractAnywhere, AcrossFileSystemsTheTargetIsWholeOrAsBefore) {
    TempDir dir;
    OtherFileSystemDir other;
    if (!other.usable()) GTEST_SKIP() << "no other file system under /dev/shm";
    ImageRecipe recipe;
    recipe.members = {stored_member("LOGO.BMP", kLogoData, 0x4000)};
    const Bytes image = build_image(recipe);
    write_file("img.bin", image);
    const std::string target = other.path() + "/logo.bmp";
    const Bytes old_contents = {'o', 'l', 'd'};

    // A new file.
    RunResult r = extract_logo(target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(target), kLogoData);
    EXPECT_EQ(other.entries(), std::vector<std::string>{"logo.bmp"});

    // An existing file keeps its permissions; through a symbolic link, its target is replaced.
    write_file(target, old_contents);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(target.c_str(), "link.bmp"), 0);
    r = extract_logo("link.bmp");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(target), kLogoData);
    struct stat info {};
    ASSERT_EQ(::lstat("link.bmp", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    fs::remove("link.bmp");

    // The rename fails (a directory has the name): the reason is given, nothing is left.
    fs::create_directory(other.path() + "/dir.bmp");
    r = extract_logo(other.path() + "/dir.bmp");
    EXPECT_EQ(r.err, "Can't write " + other.path() + "/dir.bmp file (Is a directory)\n");
    EXPECT_TRUE(fs::is_directory(other.path() + "/dir.bmp"));
    EXPECT_EQ(other.entries(), (std::vector<std::string>{"dir.bmp", "logo.bmp"}));

    // The target's directory cannot be written: the existing file stays as it was.
    if (permissions_bind_a_child(PAKEX_BINARY)) {
        write_file(target, old_contents);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(".", 0777), 0);
        ASSERT_EQ(::chmod(other.path().c_str(), 0555), 0);
        r = extract_logo(target, true);
        EXPECT_EQ(r.err, "Can't write " + target + " file (Permission denied)\n");
        EXPECT_EQ(read_file(target), old_contents);
        ASSERT_EQ(::chmod(other.path().c_str(), 0755), 0);
    }
    EXPECT_EQ(other.entries(), (std::vector<std::string>{"dir.bmp", "logo.bmp"}));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << "no scratch file is left here";
    EXPECT_EQ(read_file("img.bin"), image);
}

#endif  // _WIN32
