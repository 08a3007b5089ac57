// "--version" and "--help" of the programs, run as the user runs them; every other command
// line keeps the answer it had.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "expected_text.h"
#include "run_helpers.h"
#include "pakex/version.h"

using namespace pakex::testing;

namespace {

const std::string kLzhUsage =
    "Usage: pakex-lzh unpack ARCHIVE OUT\n"
    "       pakex-lzh pack [--best] IN OUT [NAME [ADDRESS]]\n";

}  // namespace

TEST(Conventions, VersionIsOneLineWithTheProgramName) {
    TempDir dir;
    EXPECT_TRUE(std::regex_match(pakex::kVersion, std::regex("[0-9]+\\.[0-9]+(\\.[0-9]+)?")));
    for (const auto& [binary, name] : {std::pair{PAKEX_BINARY, "pakex"}, std::pair{PAKEX_LZH_BINARY, "pakex-lzh"},
                                        std::pair{PAKEX_IMAGE_BINARY, "pakex-image"}}) {
        SCOPED_TRACE(name);
        const RunResult r = run_process({binary, "--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(name) + " " + pakex::kVersion + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(directory_entries().empty());
}

TEST(Conventions, PakexHelpIsTheUsageOfARefusedCommandLine) {
    TempDir dir;
    const RunResult refused = run_process({PAKEX_BINARY});
    ASSERT_EQ(refused.out.rfind(kBanner + "Syntax:\n", 0), 0u) << refused.out;
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        const RunResult r = run_process({PAKEX_BINARY, word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, refused.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Conventions, PakexCommandLinesWithTheWordsElsewhereAreUnchanged) {
    TempDir dir;
    // Not the only argument, or spelled otherwise: the words are image names as before.
    const RunResult refused = run_pakex_in_process({"pakex"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pakex", "/err", "--version"}, {"pakex", "/err", "--help"}, {"pakex", "--VERSION"}, {"pakex", "-H"},
             {"pakex", "--help", "x.bin"}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = run_pakex_in_process(args);
        EXPECT_EQ(r.status, args[1] == "/err" ? 1 : 0);  // "/err" reports the refusal
        EXPECT_EQ(r.out, refused.out);
    }
    const RunResult named = run_pakex_in_process({"pakex", "--version", "/d"});
    EXPECT_EQ(named.out, kBanner + "--version file not found");
    EXPECT_EQ(named.status, 0);
}

TEST(Conventions, PakexLzhUsage) {
    TempDir dir;
    const RunResult help = run_process({PAKEX_LZH_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kLzhUsage);
    EXPECT_EQ(help.err, "");
    // A wrong command line: the usage on standard error, status 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {PAKEX_LZH_BINARY}, {PAKEX_LZH_BINARY, "-h"}, {PAKEX_LZH_BINARY, "--help", "x"},
             {PAKEX_LZH_BINARY, "--version", "x"}, {PAKEX_LZH_BINARY, "unpack", "a.lzh"},
             {PAKEX_LZH_BINARY, "unpack", "a.lzh", "b", "c"}, {PAKEX_LZH_BINARY, "pack", "a"},
             {PAKEX_LZH_BINARY, "pack", "a", "b", "c", "d", "e"}, {PAKEX_LZH_BINARY, "list", "a", "b"}}) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
        const RunResult r = run_process(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kLzhUsage);
    }
    EXPECT_TRUE(directory_entries().empty());
}

TEST(Conventions, PakexLzhRefusesToWriteOverItsInput) {
    TempDir dir;
    const std::vector<std::uint8_t> data(20000, 'q');
    write_file("in.bin", data);
    ASSERT_EQ(run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "a.lzh"}).status, 0);
    const std::vector<std::uint8_t> archive = read_file("a.lzh");
    std::filesystem::create_hard_link("in.bin", "linked.bin");
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{PAKEX_LZH_BINARY, "pack", "in.bin", "in.bin"}, "in.bin"},
        {{PAKEX_LZH_BINARY, "pack", "in.bin", "./linked.bin", "X.ROM", "4080:0"}, "in.bin"},
        {{PAKEX_LZH_BINARY, "unpack", "a.lzh", "./a.lzh"}, "a.lzh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        const RunResult r = run_process(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Can't write " + c.args[3] + ": it is the input file " + c.input + " itself\n");
    }
    EXPECT_EQ(read_file("in.bin"), data);
    EXPECT_EQ(read_file("a.lzh"), archive);
}
