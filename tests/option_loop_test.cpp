// The option loop and the end of the run, seen through whole runs.
#include <gtest/gtest.h>

#include "expected_text.h"
#include "image_builder.h"
#include "driver/run_state.h"
#include "run_helpers.h"

using namespace pakex::testing;

TEST(OptionLoop, InvalidOtherAddressEndsTheRun) {
    TempDir dir;
    const Bytes image = build_image(ImageRecipe{});
    write_file("img.bin", image);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"pakex", "img.bin", "/other", "80g0:0", "/kbc"}, "Input parameter 80g0:0 error."},
        {{"pakex", "img.bin", "/other", "8000:00000", "/kbc"}, "Input parameter 8000:00000 error."},
        // "/ncr release" runs first and finds nothing on the empty image.
        {{"pakex", "img.bin", "/ncr", "release", "/other"}, "Can't found [NCR] ROM...\nInput parameter /other error."},
    };
    for (const Case& c : cases) {
        const RunResult r = run_pakex_in_process(c.args);
        EXPECT_EQ(r.out, kBanner + c.message) << c.message;  // "/kbc" after it never runs
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("img.bin"), image);
    }
}

TEST(OptionLoop, ArgumentsAdvanceByOneOrTwo) {
    TempDir dir;
    write_file("img.bin", build_image(ImageRecipe{}));
    const std::string kbc = "The BIN file is 1Mb ROM, not add KBC ROM\n";
    // "/kbc" is reached after an option with an argument, after one standing alone, and after
    // "/other" with its address and file name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pakex", "img.bin", "/ncr", "release", "/kbc"},
             {"pakex", "img.bin", "/ncr", "/kbc"},
             {"pakex", "img.bin", "/other", "8000:0", "release", "/kbc"},
             {"pakex", "img.bin", "/other", "8000:0", "/kbc"}}) {
        const RunResult r = run_pakex_in_process(args);
        EXPECT_NE(r.out.find(kbc), std::string::npos) << args[2] << " " << args[3];
    }
    // An argument that is neither an option nor an option's argument stops the run silently.
    const RunResult stopped = run_pakex_in_process({"pakex", "img.bin", "/ncr", "release", "bogus", "/kbc"});
    EXPECT_EQ(stopped.out.find(kbc), std::string::npos);
    EXPECT_EQ(stopped.status, 0);
}

TEST(OptionLoop, PciOnAnOldBiosIsRefusedAndRecorded) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.old_bios = true;
    write_file("old.bin", build_image(recipe));
    const RunResult plain = run_pakex_in_process({"pakex", "old.bin", "/pci", "release", "/kbc"});
    EXPECT_EQ(plain.out, kBanner);
    EXPECT_EQ(plain.err, "WARNING: The BIOS is Old.Please updata.\n");
    EXPECT_EQ(plain.status, 0);

    const RunResult reported = run_pakex_in_process({"pakex", "/err", "old.bin", "/pci", "release"});
    EXPECT_EQ(reported.out, kBanner + "\n");
    EXPECT_EQ(reported.err, "WARNING: The BIOS is Old.Please updata.\n!!! Combine PCI have some error.\n");
    EXPECT_EQ(reported.status, 1);
}

TEST(OptionLoop, EveryKindHasItsOwnFailureBit) {
    pakex::CommandLine line;
    line.report_errors = true;
    for (int code = 1; code <= 36; ++code) {
        pakex::RunRecord record;
        record.record_failure(line, static_cast<std::uint8_t>(code));
        EXPECT_EQ(record.error_mask, std::uint64_t{1} << (code - 1)) << code;
    }
    line.report_errors = false;
    pakex::RunRecord record;
    record.record_failure(line, 34);
    EXPECT_EQ(record.error_mask, 0u);
}

// An option that ends the run without failing (a parameter that is no address, a kind the
// image cannot take, a typed choice that is no slot) names no kind even under "/err": the run
// ends with status 0 and the option after it never runs.
TEST(OptionLoop, AnEndThatIsNoFailureIsNotReported) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members.push_back(stored_member("PCI_A.ROM", pattern_bytes(0x200, 1), 0x4086));
    recipe.members.push_back(stored_member("PCI_C.ROM", pattern_bytes(0x200, 2), 0x4088));
    const Bytes image = build_image(recipe);
    write_file("ISA.LZH", stored_member("ISA.ROM", option_rom(1, 0x1234, 0x5678), 0x7000));
    write_file("LOGO.LZH", stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000));
    const std::string pci_menu = "PCI ROM - - - [A] : PCI_A.ROM\nPCI ROM - - - [C] : PCI_C.ROM\nEnter a choice:";
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{"/other", "80g0:0"}, "", "Input parameter 80g0:0 error."},
        {{"/isa", "ISA.LZH", "c8z0"}, "", "Input parameter c8z0 error."},
        {{"/KBC"}, "", "The BIN file is 1Mb ROM, not add KBC ROM\n"},
        {{"/pci", "release"}, "7", pci_menu},
    };
    for (const Case& c : cases) {
        write_file("img.bin", image);
        std::vector<std::string> args = {"pakex", "/err", "img.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"/logo", "LOGO.LZH"});
        const RunResult r = run_pakex_in_process(args, {}, c.input);
        EXPECT_EQ(r.out, kBanner + c.out) << c.options[0];
        EXPECT_EQ(r.err, "") << c.options[0];
        EXPECT_EQ(r.status, 0) << c.options[0];
        EXPECT_EQ(read_file("img.bin"), image) << c.options[0];
    }
}

TEST(OptionLoop, ErrReportFollowsTheCodesAndCoversEveryKind) {
    TempDir dir;
    write_file("img.bin", build_image(ImageRecipe{}));
    // "/hpc" (code 15) fails before "/ncr" (code 2): the report lists NCR first.
    const RunResult r = run_pakex_in_process({"pakex", "/err", "img.bin", "/hpc", "/ncr"});
    EXPECT_EQ(r.status, 1);
    const auto ncr = r.err.find("!!! Combine NCR have some error.\n");
    const auto hpc = r.err.find("!!! Combine HPC have some error.\n");
    ASSERT_NE(ncr, std::string::npos) << r.err;
    ASSERT_NE(hpc, std::string::npos) << r.err;
    EXPECT_LT(ncr, hpc);
    EXPECT_EQ(r.out.substr(r.out.size() - 1), "\n");

    // Codes above 32 are reported and counted too.
    for (const char* option : {"/oem4", "/oem5", "/oem7"}) {
        const RunResult oem = run_pakex_in_process({"pakex", "/err", "img.bin", option, "missing.bin"});
        EXPECT_EQ(oem.status, 1) << option;
        const std::string line = std::string("!!! Combine OEM") + option[4] + " have some error.\n";
        EXPECT_NE(oem.err.find(line), std::string::npos) << oem.err;
        // Without "/err" the same failure leaves the status 0.
        EXPECT_EQ(run_pakex_in_process({"pakex", "img.bin", option, "missing.bin"}).status, 0);
    }
}

TEST(OptionLoop, SecondWindowIsStoredBetweenOptions) {
    TempDir dir;
    // A 2 Mbit image whose chain ends in the second window: adding a module leaves the second
    // window loaded; the next option must see the first window again and the first change kept.
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x4000;
    recipe.members.push_back(stored_member("BIG.BIN", pattern_bytes(0xF000, 1), 0x4012));
    recipe.members.push_back(stored_member("LOW.BIN", pattern_bytes(0x2000, 2), 0x4013));
    write_file("img.bin", build_image(recipe));
    write_file("one.bin", pattern_bytes(3000, 3));
    write_file("two.bin", pattern_bytes(3000, 4));
    const RunResult r = run_pakex_in_process({"pakex", "img.bin", "/oem2", "one.bin", "/oem3", "two.bin"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult list = run_pakex_in_process({"pakex", "img.bin", "/d"});
    for (const char* name : {"BIG.BIN", "LOW.BIN", "one.bin", "two.bin"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
    for (const char* name : {"one.bin", "two.bin"}) {
        const std::string option = name == std::string("one.bin") ? "/oem2" : "/oem3";
        const RunResult x = run_pakex_in_process({"pakex", "img.bin", option, "extract"}, {}, std::string("out_") + name + "\n");
        ASSERT_EQ(x.status, 0);
        EXPECT_EQ(read_file(std::string("out_") + name), read_file(name));
    }
}
