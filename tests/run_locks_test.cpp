// Runs that overlap wait for each other: no run loses or mixes another run's edit.
#include <filesystem>
#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "image_builder.h"
#include "pakex/file_lock.h"
#include "child_process.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// The image as one run with `options` leaves it, the modules taken from the current directory.
Bytes image_after(const Bytes& image, const std::vector<std::string>& options) {
    write_file("ref.bin", image);
    std::vector<std::string> args = {"pakex", "/err", "ref.bin"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run_pakex_in_process(args);
    if (r.status != 0) ADD_FAILURE() << r.err;
    const Bytes after = read_file("ref.bin");
    std::filesystem::remove("ref.bin");
    return after;
}

Bytes logo_archive(std::uint32_t seed) { return stored_member("LOGO.BMP", pattern_bytes(0x300, seed), 0x4000); }

}  // namespace

#ifndef _WIN32  // a holder made by fork; Platform.LockWaitsForTheHolderAndSaysSoOnce holds one on any system
TEST(FileLock, WaitIsToldOnceAndALockGoesWithItsProcess) {
    TempDir dir;
    write_file("f.bin", {1, 2, 3});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        platform::FileLock lock = platform::FileLock::acquire("f.bin", {});
        const char c = lock.held() ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        ::pause();  // killed while it holds the lock
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int waits = 0;
    // The holder is killed once we wait: its lock must not outlive it.
    const platform::FileLock lock = platform::FileLock::acquire("f.bin", [&] {
        ++waits;
        ::kill(holder, SIGKILL);
    });
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(read_file("f.bin"), (Bytes{1, 2, 3})) << "locking changes nothing";
    // Directories lock the same way, and a path that cannot be opened says why.
    EXPECT_TRUE(platform::FileLock::acquire(".", {}).held());
    const platform::FileLock missing = platform::FileLock::acquire("missing.bin", {});
    EXPECT_EQ(missing.state(), platform::FileLock::State::failed);
    EXPECT_EQ(missing.why(), "No such file or directory");
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif  // _WIN32

// The test holds the image's lock as another run would, changes the image meanwhile (in place,
// or by a rename as a run's commit does), and lets the waiting run go on: it must add its
// module to the image as the other run left it.
TEST(RunLocks, RunWaitsForTheImageAndReadsItAfresh) {
    const Bytes first = build_image(ImageRecipe{});
    const std::vector<std::string> other_edit = {"/oem1", "A.BIN"};
    const std::vector<std::string> run_edit = {"/logo", "LOGO.LZH"};
    Bytes edited_by_other, expected;
    {
        TempDir scratch;
        write_file("A.BIN", pattern_bytes(0x400, 5));
        write_file("LOGO.LZH", logo_archive(3));
        edited_by_other = image_after(first, other_edit);
        expected = image_after(edited_by_other, run_edit);
    }
    ASSERT_NE(edited_by_other, first);
    ASSERT_NE(expected, edited_by_other);

    struct Case {
        const char* what;
        const char* image_argument;  // the run is given the image by this name
        bool by_rename;              // the other run's edit replaces the file
    };
    std::vector<Case> cases = {{"rewritten in place", "img.bin", false}, {"replaced by rename", "img.bin", true}};
#ifndef _WIN32  // making a symbolic link on Windows needs a privilege that a user rarely has
    cases.push_back({"named through a symbolic link", "link.bin", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file("img.bin", first);
        write_file("LOGO.LZH", logo_archive(3));
        std::vector<std::string> entries = {"LOGO.LZH", "img.bin"};
#ifndef _WIN32
        ASSERT_EQ(::symlink("img.bin", "link.bin"), 0);
        entries.push_back("link.bin");
#endif
        platform::FileLock held = platform::FileLock::acquire("img.bin", {});
        ASSERT_TRUE(held.held());

        RunningProcess run({PAKEX_BINARY, "/err", c.image_argument, "/logo", "LOGO.LZH"});
        const std::string wait = "Waiting for another run on " + std::string(c.image_argument) + " ...\n";
        ASSERT_TRUE(run.wait_for_err(wait));
        EXPECT_EQ(read_file("img.bin"), first);
        EXPECT_EQ(directory_entries(), entries) << "nothing written yet";

        if (c.by_rename) {
            write_file("new.bin", edited_by_other);
            std::filesystem::rename("new.bin", "img.bin");
        } else {
            write_file("img.bin", edited_by_other);
        }
        held.release();
        const RunResult r = run.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, wait) << "the wait is said once";
        EXPECT_EQ(read_file("img.bin"), expected) << "the run added its module to the fresh image";
        EXPECT_EQ(directory_entries(), entries);
    }
}

TEST(RunLocks, RunWaitsForItsScratchDirectory) {
    TempDir dir;
    const Bytes image = build_image(ImageRecipe{});
    write_file("img.bin", image);
    write_file("LOGO.LZH", logo_archive(3));
    platform::FileLock held = platform::FileLock::acquire(".", {});
    ASSERT_TRUE(held.held());
    RunningProcess run({PAKEX_BINARY, "img.bin", "/logo", "LOGO.LZH"});
    const std::string wait = "Waiting for another run on " + std::filesystem::current_path().string() + " ...\n";
    ASSERT_TRUE(run.wait_for_err(wait));
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"LOGO.LZH", "img.bin"}));
    EXPECT_EQ(read_file("img.bin"), image);
    held.release();
    const RunResult r = run.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, wait);
    EXPECT_EQ(read_file("img.bin"), image_after(image, {"/logo", "LOGO.LZH"}));
}

// The two overlap experiments, 15 rounds each: two adds started together on one image from two
// directories, and two adds started together in one directory on two images. Every round must
// end as the same adds one after the other would.
TEST(RunLocks, OverlappingAddsLoseAndMixNothing) {
    const Bytes image = build_image(ImageRecipe{});
    const Bytes module_a = pattern_bytes(0x3000, 21);
    const Bytes module_b = pattern_bytes(0x2800, 22);
    Bytes a_then_b, b_then_a, only_a, only_b;
    {
        TempDir scratch;
        write_file("A.BIN", module_a);
        write_file("B.BIN", module_b);
        only_a = image_after(image, {"/oem1", "A.BIN"});
        only_b = image_after(image, {"/oem1", "B.BIN"});
        a_then_b = image_after(only_a, {"/oem2", "B.BIN"});
        b_then_a = image_after(image_after(image, {"/oem2", "B.BIN"}), {"/oem1", "A.BIN"});
    }
    TempDir dir;
    const std::string top = dir.path();
    std::filesystem::create_directory("one");
    std::filesystem::create_directory("two");
    write_file("one/A.BIN", module_a);
    write_file("two/B.BIN", module_b);
    write_file("A.BIN", module_a);
    write_file("B.BIN", module_b);
    int lost_or_mixed_one_image = 0, lost_or_mixed_two_images = 0;
    for (int round = 0; round < 15; ++round) {
        write_file("img.bin", image);
        {
            RunningProcess a({PAKEX_BINARY, "/err", "../img.bin", "/oem1", "A.BIN"}, {"", top + "/one"});
            RunningProcess b({PAKEX_BINARY, "/err", "../img.bin", "/oem2", "B.BIN"}, {"", top + "/two"});
            const RunResult ra = a.finish(), rb = b.finish();
            EXPECT_EQ(ra.status, 0) << ra.err;
            EXPECT_EQ(rb.status, 0) << rb.err;
        }
        const Bytes after = read_file("img.bin");
        if (after != a_then_b && after != b_then_a) ++lost_or_mixed_one_image;

        write_file("img1.bin", image);
        write_file("img2.bin", image);
        {
            RunningProcess a({PAKEX_BINARY, "/err", "img1.bin", "/oem1", "A.BIN"});
            RunningProcess b({PAKEX_BINARY, "/err", "img2.bin", "/oem1", "B.BIN"});
            const RunResult ra = a.finish(), rb = b.finish();
            EXPECT_EQ(ra.status, 0) << ra.err;
            EXPECT_EQ(rb.status, 0) << rb.err;
        }
        if (read_file("img1.bin") != only_a || read_file("img2.bin") != only_b) ++lost_or_mixed_two_images;
    }
    EXPECT_EQ(lost_or_mixed_one_image, 0);
    EXPECT_EQ(lost_or_mixed_two_images, 0);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"A.BIN", "B.BIN", "bios.rom", "img.bin", "img1.bin", "img2.bin", "one", "two"}));
}
