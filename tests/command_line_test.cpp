// The command line as a whole run sees it: banner, usage text, the image from "_last",
// stand-alone kinds, "/d" position and the option words.
#include <gtest/gtest.h>

#include "expected_text.h"
#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {


// The usage text with `p` standing for the program as the usage names it, and its own set of
// examples.
std::string usage(const std::string& p, const std::vector<std::string>& examples) {
    std::string text = "Syntax:\n"
                       "     " + p + " InputFile [/other] [8000:0] [RomFile|Release|Extract]\n"
                       "     " + p + " InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n"
                       "          InputFile   : System BIOS to be added with Option ROMs\n"
                       "          /D          : For display all combined ROMs informations in BIOS\n"
                       "          /ncr|aha|blg: Add NCR,AHA78XX,Buslogic SCSI ROM to System BIOS\n"
                       "          /vga        : Add VGA BIOS ROM to System BIOS\n"
                       "          /logo\t\t : Add OEM LOGO BitMap to System BIOS\n"
                       "          /other      : Add special OEM ROM to System BIOS\n"
                       "          /pci        : Add PCI BIOS ROM to System BIOS\n"
                       "          /cpucode, /epa, /acpitbl, /vsa, /hpm, /hpc, /fnt0 - 5, /mib, /KBC\n"
                       "          /err        : Return error code after executed\n"
                       "          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])\n"
                       "          RomFile   : File name of option ROM to add-in\n"
                       "          Release   : Release option ROM in current system BIOS\n"
                       "          Extract   : Extract option ROM to File in current system BIOS\n"
                       "                      <<< Examples >>>";
    for (const std::string& example : examples) text += "\n            " + p + " 5k7tc000.bin " + example;
    return text;
}

std::string short_usage(const std::string& p) {
    return usage(p, {"/D", "/vga VGA.BIN /pci aha7850.bin", "/other 8000:0 YYY.ROM", "/pci extract"});
}

std::string long_usage(char d, const std::string& b) {
    return usage(std::string(1, d) + ":\\...\\" + b,
                 {"/D", "/vga VGA.BIN /ncr release", "/vga VGA.BIN /pci extract", "/other 8000:0 YYY.ROM"});
}

// Without "/err" a refusal ends with status 0; under "/err" with 1, so that a script is told.
void expect_usage(const RunResult& r, const std::string& program, int status = 0) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, kBanner + short_usage(program));
    EXPECT_EQ(r.err, "");
}

// A valid 1 Mbit image named `name` in the current directory.
void make_image(const std::string& name) { write_file(name, build_image(ImageRecipe{})); }

}  // namespace

TEST(CommandLine, RefusedCommandLinesPrintTheUsageText) {
    TempDir dir;
    make_image("img.bin");
    const std::vector<std::vector<std::string>> refused = {
        {"pakex"},                              // no arguments at all
        {"pakex", "/err"},                      // nothing after "/err"
        {"pakex", "img.bin"},                   // an image but no option
        {"pakex", "img.bin", "notanoption"},    // the first option is no option
        {"pakex", "img.bin", "/vga"},           // "/vga" may not stand alone as the first option
        {"pakex", "img.bin", "/other"},
        {"pakex", "img.bin", "/d", "/vga"},     // "/d" must be the last argument
        {"pakex", "img.bin", "/D", "x.bin"},
        {"pakex", "/vga"},                      // first option from the environment, not stand-alone
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        const int status = args.size() > 1 && args[1] == "/err" ? 1 : 0;
        expect_usage(run_pakex_in_process(args, {"_last=img"}), "pakex", status);
    }
    EXPECT_EQ(read_file("img.bin"), build_image(ImageRecipe{}));
}

TEST(CommandLine, UsageFormDependsOnProgramNameLength) {
    TempDir dir;
    const std::string nineteen = "C:\\TOOLS\\PAKEXX.EXE";
    ASSERT_EQ(nineteen.size(), 19u);
    expect_usage(run_pakex_in_process({nineteen}), nineteen);

    const std::string twenty = "D:\\TOOLS\\PAKEXXX.EXE";
    ASSERT_EQ(twenty.size(), 20u);
    RunResult r = run_pakex_in_process({twenty});
    EXPECT_EQ(r.out, kBanner + long_usage('D', "PAKEXXX.EXE"));

    // The base name follows the last slash as well as the last backslash.
    r = run_pakex_in_process({"/usr/local/bin/pakex-1.30b"});
    EXPECT_EQ(r.out, kBanner + long_usage('/', "pakex-1.30b"));
}

TEST(CommandLine, ImagePathFromTheEnvironment) {
    TempDir dir;
    make_image("AB12.bin");
    // Any case of the name; the first matching entry; "_last=" with nothing after it is skipped.
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {"PATH=/bin", "_LAST=AB12"},
             {"_last=", "_Last=AB12", "_last=OTHER"},
             {"_last", "x=y", "_lAsT=AB12"}}) {
        const RunResult r = run_pakex_in_process({"pakex", "/d"}, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("file not found"), std::string::npos) << r.out;
    }
    const RunResult missing = run_pakex_in_process({"pakex", "/ncr"}, {"_last=NOPE"});
    EXPECT_EQ(missing.out, kBanner + "NOPE.bin file not found");
    EXPECT_EQ(missing.status, 0);

    const RunResult unset = run_pakex_in_process({"pakex", "/d"}, {"_last=", "LAST=x"});
    EXPECT_EQ(unset.out, kBanner + "Not settype so unknow BIOS file name...");
    EXPECT_EQ(unset.status, 0);

    // "/err" then an option: the image still comes from the environment.
    const RunResult with_err = run_pakex_in_process({"pakex", "/err", "/ncr", "release"}, {"_last=NOPE"});
    EXPECT_EQ(with_err.out, kBanner + "NOPE.bin file not found");
}

TEST(CommandLine, ImagePathAfterErr) {
    TempDir dir;
    const RunResult r = run_pakex_in_process({"pakex", "/err", "missing.bin", "/ncr"}, {"_last=other"});
    EXPECT_EQ(r.out, kBanner + "missing.bin file not found");
    EXPECT_EQ(r.status, 1);  // under "/err" a missing image is a failure
}

TEST(CommandLine, StandAloneKindsAreAcceptedAsTheOnlyOption) {
    TempDir dir;
    make_image("img.bin");
    for (const char* option : {"/ncr", "/aha", "/logo", "/blg", "/d", "/cpucode", "/epa", "/acpi", "/acpitbl",
                               "/hpm", "/hpc"}) {
        SCOPED_TRACE(option);
        const RunResult r = run_pakex_in_process({"pakex", "img.bin", option});
        EXPECT_EQ(r.out.find("Syntax:"), std::string::npos);
    }
}

TEST(CommandLine, OptionWordsIgnoreCase) {
    TempDir dir;
    make_image("img.bin");
    // "/KBC" matched as /kbc: on a 1 Mbit image the kind table refuses it with its message.
    const RunResult kbc = run_pakex_in_process({"pakex", "img.bin", "/kbc"});
    EXPECT_EQ(kbc.out, kBanner + "The BIN file is 1Mb ROM, not add KBC ROM\n");
    const RunResult upper = run_pakex_in_process({"pakex", "img.bin", "/KbC"});
    EXPECT_EQ(upper.out, kbc.out);
}

TEST(CommandLine, PathsLongerThanTheOldBufferAreAccepted) {
    TempDir dir;
    const std::string name(200, 'n');
    make_image(name);
    const RunResult r = run_pakex_in_process({"pakex", name, "/d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("not found"), std::string::npos);
    const RunResult missing = run_pakex_in_process({"pakex", name + "x", "/d"});
    EXPECT_EQ(missing.out, kBanner + name + "x file not found");
}

TEST(CommandLine, EnvironmentIsConsultedBeforeTheDisplayPositionTest) {
    TempDir dir;
    make_image("img.bin");
    // With the first option taken from the environment, a missing "_last" is reported before
    // "/d" is found not to be the last argument.
    const RunResult unset = run_pakex_in_process({"pakex", "/d", "x.bin"}, {"PATH=/bin"});
    EXPECT_EQ(unset.out, kBanner + "Not settype so unknow BIOS file name...");
    EXPECT_EQ(unset.status, 0);
    // With "_last" set, the same command line is refused.
    expect_usage(run_pakex_in_process({"pakex", "/d", "x.bin"}, {"_last=img"}), "pakex");
    expect_usage(run_pakex_in_process({"pakex", "/err", "/D", "/vga"}, {"_last=img"}), "pakex", 1);
}
