// Runs that change nothing write nothing, a preview never writes, temporary names stay short,
// and "/err" tells a script whether the run failed.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image_builder.h"
#include "pakex/image_file.h"
#include "child_process.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

const Bytes kLogoData = pattern_bytes(0x300, 4);

// A 1 Mbit image with a logo and two PCI slot members (so the PCI slot menu asks).
ImageRecipe logo_and_pci_recipe() {
    ImageRecipe recipe;
    recipe.members = {stored_member("LOGO.BMP", kLogoData, 0x4000), stored_member("A.ROM", pattern_bytes(0x200, 5), 0x4086),
                      stored_member("B.ROM", pattern_bytes(0x200, 6), 0x4087)};
    return recipe;
}

std::vector<std::string> with_image(const std::string& image, const std::vector<std::string>& options) {
    std::vector<std::string> args = {PAKEX_BINARY, image};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

#ifndef _WIN32
mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
#endif

std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

}  // namespace

#ifndef _WIN32  // a child process as another user
// An image the user may only read: every run that changes nothing works on it; one that
// changes it says it cannot write it and leaves it. As root the runs go as user "nobody", so
// that the permission really binds.
TEST(ReadOnlyImage, RunsThatChangeNothingWorkAndOthersLeaveIt) {
    if (!permissions_bind_a_child(PAKEX_BINARY)) GTEST_SKIP() << "no unprivileged user to run as";
    TempDir dir;
    ASSERT_EQ(::chmod(".", 0777), 0);
    const Bytes image = build_image(logo_and_pci_recipe());
    write_file("r.bin", image);
    ASSERT_EQ(::chmod("r.bin", 0444), 0);
    struct Case {
        std::vector<std::string> options;
        std::string input;
        int status;
        std::string err;  // what standard error must hold
    };
    const Case cases[] = {
        {{"/d"}, "", 0, ""},
        {{"/logo", "extract"}, "out.bmp", 0, ""},
        {{"/logo", "release", "/d"}, "", 0, ""},
        {{"/vga", "release"}, "", 0, ""},
        {{"/logo", "release"}, "", 1, "Can't write r.bin file (Permission denied). The image is left unchanged.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        ProcessOptions options;
        options.input = c.input;
        options.as_nobody = true;
        const RunResult r = RunningProcess(with_image("r.bin", c.options), options).finish();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file("r.bin"), image);
        EXPECT_EQ(mode_of("r.bin"), 0444u);
        if (c.input.empty()) {
            EXPECT_EQ(directory_entries(), std::vector<std::string>{"r.bin"});
        } else {
            EXPECT_EQ(read_file(c.input), kLogoData);
            std::filesystem::remove(c.input);
        }
    }
    // The image's directory cannot be written: the reason names it.
    std::filesystem::create_directory("ro");
    write_file("ro/r.bin", image);
    ASSERT_EQ(::chmod("ro/r.bin", 0666), 0);
    ASSERT_EQ(::chmod("ro", 0555), 0);
    ProcessOptions options;
    options.as_nobody = true;
    const RunResult r = RunningProcess(with_image("ro/r.bin", {"/logo", "release"}), options).finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write ro/r.bin file (Permission denied in directory " + real_path("ro") +
                         "). The image is left unchanged.\n");
    EXPECT_EQ(read_file("ro/r.bin"), image);
}
#endif  // _WIN32

// A command line that ends in "/d" previews, whatever ends the run before "/d" is reached.
// Each case without the "/d" writes the logo's release, so the preview is what keeps it out.
TEST(Preview, TrailingDisplayWritesNothingWhenAnEarlierOptionEndsTheRun) {
    TempDir dir;
    const Bytes image = build_image(logo_and_pci_recipe());
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"an add whose file cannot be opened", {"/logo", "release", "/vga", "NOSUCH.ROM"}},
        {"a slot menu that reads end of input", {"/logo", "release", "/pci", "release"}},
        {"a keyboard ROM option on a 1 Mbit image", {"/logo", "release", "/KBC", "release"}},
        {"\"/other\" with a bad address", {"/logo", "release", "/other", "xyz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> preview = c.options;
        preview.push_back("/d");
        write_file("img.bin", image);
        const RunResult previewed = run_process(with_image("img.bin", preview));
        EXPECT_EQ(read_file("img.bin"), image) << previewed.out << previewed.err;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});

        const RunResult written = run_process(with_image("img.bin", c.options));
        EXPECT_NE(read_file("img.bin"), image) << "without the trailing /d the release is written";
        EXPECT_EQ(previewed.err, written.err) << "the preview runs the same options";
    }
}

// Temporary names are short and fixed per image: a name of 250 or 255 bytes edits fine, and
// what a killed run of the image left behind is removed by the next run that locks it.
TEST(ImageTemporaryFile, LongNamesEditAndLeftoversAreRemoved) {
    TempDir dir;
    const Bytes image = build_image(logo_and_pci_recipe());
    for (const std::size_t length : {std::size_t{250}, std::size_t{255}}) {
        const std::string name = std::string(length - 4, 'a') + ".bin";
        write_file(name, image);
        const RunResult r = run_pakex_in_process({"pakex", "/err", name, "/logo", "release"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(name), image) << length;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{name});
        std::filesystem::remove(name);
    }

    write_file("img.bin", image);
    const std::string leftover = platform::ImageFile::scratch_name_for(real_path("img.bin"));
    EXPECT_EQ(std::filesystem::path(leftover).filename().string().size(), 23u);
    EXPECT_EQ(std::filesystem::path(leftover).parent_path(), std::filesystem::current_path());
    for (const std::vector<std::string>& options : {std::vector<std::string>{"/d"}, {"/logo", "release"}}) {
        SCOPED_TRACE(options[0]);
        write_file(leftover, Bytes(0x1000, 0xEE));  // a commit killed half-way
        std::vector<std::string> args = {"pakex", "/err", "img.bin"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = run_pakex_in_process(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"});
    }
    EXPECT_NE(read_file("img.bin"), image);
    // Another image in the same directory has a temporary name of its own.
    EXPECT_NE(platform::ImageFile::scratch_name_for(real_path(".") + "/other.bin"), leftover);
}

// "/err" tells a script the truth about a missing image and a refused command line; a release
// or extract that finds nothing is no failure.
TEST(ErrStatus, MissingImageAndRefusedCommandLineFailOnlyUnderErr) {
    TempDir dir;
    write_file("img.bin", build_image(logo_and_pci_recipe()));
    write_file("M.BIN", pattern_bytes(0x100, 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_holds;
    };
    const Case cases[] = {
        {{"pakex", "/err", "missing.bin", "/oem1", "M.BIN"}, 1, "missing.bin file not found"},
        {{"pakex", "missing.bin", "/oem1", "M.BIN"}, 0, "missing.bin file not found"},
        {{"pakex", "/err", "img.bin", "/bogus"}, 1, "<<< Examples >>>"},
        {{"pakex", "img.bin", "/bogus"}, 0, "<<< Examples >>>"},
        {{"pakex", "/err", "img.bin", "/vga", "release"}, 0, "Can't found [VGA] ROM..."},
        {{"pakex", "/err", "img.bin", "/oem3", "extract"}, 0, "Can't found [OEM3] ROM..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        std::vector<std::string> args = c.args;
        args[0] = PAKEX_BINARY;
        const RunResult r = run_process(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}
