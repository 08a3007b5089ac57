// The member writer: exact scratch archives, console output, failures and their effects, and
// round trips of a varied corpus through lhasa.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack_harness.h"
#include "image_builder.h"
#include "lzh/encoder_state.h"
#include "pakex/bytes.h"
#include "pakex/member_header.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the characters are taken, without a terminating zero, so "abc" gives three bytes of
// content.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The directory holds only what the test put there: no temporary archive is left.
void expect_only(const std::vector<std::string>& names) {
    // The vectors are compared element by element, so the wanted names are sorted in a copy and a
    // caller may list them in any order. An extra file fails the comparison just as a missing one
    // does.
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_entries(), expected);
}

// One source and the whole result expected from it. An empty archive does not mean an empty file:
// it tells the loop to check that case field by field instead of comparing all bytes.
struct ExactCase {
    const char* label;
    Bytes content;
    const char* name;
    const char* address;
    Bytes archive;
    const char* out;
};

// Pins the archive format byte for byte. With the name X.BIN the header takes 32 bytes: 22 up to
// the name, 5 of name, then CRC (2), OS id (1) and next-header size (2). The first byte counts all
// but itself and the checksum, so it is 30 (0x1E). The checksum is the low byte of the sum of
// those 30 bytes: 1096 gives 0x48. Three data bytes and the end byte make 36.
TEST(MemberWriter, WritesTheExactScratchArchive) {
    const ExactCase cases[] = {
        {"abc stored", text_bytes("abc"), "X.BIN", "7000:0",
         {0x1E, 0x48, 0x2D, 0x6C, 0x68, 0x30, 0x2D, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x70, 0x20, 0x01, 0x05, 0x58, 0x2E, 0x42, 0x49, 0x4E, 0x38, 0x97, 0x20, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00},
         "Adding X.BIN  100.0%\n"},
        {"100 equal bytes", Bytes(100, 'A'), "H", "4086:0",
         // Data: 00 02 20 04 36 10 B6 85 40 10; CRC 0xBCF1.
         {0x1A, 0xCE, 0x2D, 0x6C, 0x68, 0x35, 0x2D, 0x0A, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86,
          0x40, 0x20, 0x01, 0x01, 0x48, 0xF1, 0xBC, 0x20, 0x00, 0x00, 0x00, 0x02, 0x20, 0x04, 0x36, 0x10, 0xB6, 0x85,
          0x40, 0x10, 0x00},
         "Adding H  10.0%\n"},
        {"empty", {}, "E.BIN", "1234", {}, "Adding E.BIN  0.0%\n"},
    };
    // Each case gets its own directory and its own harness, so neither files nor encoder state
    // carry over from the case before.
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file("src.bin", c.content);
        PackHarness harness;
        std::string source = "src.bin";
        const std::string name = c.name;
        // An empty string from pack() means only that no fatal error stopped it. Whether an
        // archive was made is a separate question, which packed() answers below.
        ASSERT_EQ(harness.pack(source, &name, c.address), "");
        // The exit handlers run before the directory is listed, so the listing shows what would
        // remain after the program has ended.
        harness.run_exit_handlers();
        EXPECT_TRUE(harness.packed());
        // The archive the harness reports must be the same bytes that reached the disk.
        EXPECT_EQ(harness.packed_archive(), read_file("bios.rom"));
        EXPECT_EQ(harness.out(), c.out);
        EXPECT_EQ(harness.err(), "");
        const Bytes archive = read_file("bios.rom");
        if (!c.archive.empty()) {
            EXPECT_EQ(archive, c.archive);
        } else {
            // Empty source: stored, both sizes 0, CRC 0, load address 1234 as offset only.
            ASSERT_EQ(archive.size(), 5u + 28u);
            // With no input there is nothing to gain by packing, so the member is marked stored.
            // The ratio of 0 to 0 is defined as 0, hence the 0.0% in the expected output.
            EXPECT_TRUE(member::is_lh0(archive.data()));
            EXPECT_EQ(member::compressed_size(archive.data()), 0u);
            EXPECT_EQ(member::original_size(archive.data()), 0u);
            EXPECT_EQ(member::type_word(archive.data()), 0);
            // An address without a colon is all offset: "1234" gives offset 0x1234 and leaves the
            // type word, which otherwise holds the segment, at 0.
            EXPECT_EQ(member::load_offset(archive.data()), 0x1234);
            // The CRC follows the name directly, so its place moves with the name length: 22 + 5
            // is byte 27 here.
            EXPECT_EQ(read_u16(archive.data() + 22 + 5), 0);
            EXPECT_EQ(archive.back(), 0);
            EXPECT_EQ(archive[1], member::header_checksum(archive.data()));
        }
        expect_only({"bios.rom", "src.bin"});
    }
}

TEST(MemberWriter, HeaderHoldsTheMemberNameWithItsOwnLength) {
    // A name of 7 bytes: header_size 32, CRC at 29 and 30, OS id at 31, next-header size at
    // 32 and 33, data from 34; "Adding" shows the member name.
    TempDir dir;
    // At 5000 bytes the input stays below the first window slide at 8192, so no progress dot is
    // written and the error output can be expected empty at the end.
    const Bytes content = pattern_bytes(5000, 11);
    write_file("a_rather_long_source_name.bin", content);
    PackHarness harness;
    std::string source = "a_rather_long_source_name.bin";
    const std::string name = "VGA.ROM";
    ASSERT_EQ(harness.pack(source, &name, "4080:0"), "");
    const Bytes archive = read_file("bios.rom");
    ASSERT_GE(archive.size(), 35u);
    // The size byte is 25 plus the name length, so 7 bytes of name give 32.
    EXPECT_EQ(archive[0], 32);
    EXPECT_EQ(archive[21], 7);
    EXPECT_EQ(std::string(archive.begin() + 22, archive.begin() + 29), "VGA.ROM");
    EXPECT_EQ(read_u16(archive.data() + 29), lzh::crc16(content.data(), content.size()));
    EXPECT_EQ(archive[31], 0x20);
    EXPECT_EQ(read_u16(archive.data() + 32), 0);
    // The part of the address before the colon is read as hexadecimal and lands in the type word.
    EXPECT_EQ(member::type_word(archive.data()), 0x4080);
    EXPECT_EQ(archive[19], 0x20);
    EXPECT_EQ(archive[20], 0x01);
    EXPECT_EQ(archive[1], member::header_checksum(archive.data()));
    // Random data does not pack: stored, and the data is the file itself.
    EXPECT_TRUE(member::is_lh0(archive.data()));
    // An archive is 28 bytes longer than its name and data together: 27 fixed header bytes and one
    // end byte. Here that is 7 + 28 + 5000 = 5035.
    EXPECT_EQ(archive.size(), 7u + 28u + content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), archive.begin() + 34));
    EXPECT_EQ(harness.out(), "Adding VGA.ROM  100.0%\n");
    EXPECT_EQ(harness.err(), "");
}

// Covers both defaults of pack(): without a name the source path goes into the header, and without
// an address the type word is 0x7000.
TEST(MemberWriter, NoNameGivenMeansTheSourcePathIsTheName) {
    TempDir dir;
    write_file("SRC.BIN", Bytes(300, 0x11));
    PackHarness harness;
    std::string source = "SRC.BIN";
    ASSERT_EQ(harness.pack(source), "");
    const Bytes archive = read_file("bios.rom");
    EXPECT_EQ(archive[21], 7);
    EXPECT_EQ(std::string(archive.begin() + 22, archive.begin() + 29), "SRC.BIN");
    EXPECT_TRUE(member::is_lh5(archive.data()));
    EXPECT_EQ(member::type_word(archive.data()), 0x7000);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The ratio is left open because this test is not about how well the data packs. Of the two
    // spaces, one ends the "Adding" text and the other begins the ratio text.
    EXPECT_EQ(harness.out().rfind("Adding SRC.BIN  ", 0), 0u);
}

TEST(MemberWriter, ArchiveIsHeaderDataAndOneEndByte) {
    // The placeholder and the final header have the same length, so the data is never moved.
    TempDir dir;
    for (const CorpusFile& file : encoder_corpus()) {
        SCOPED_TRACE(file.label);
        write_file("in.bin", file.bytes);
        PackHarness harness;
        std::string source = "in.bin";
        const std::string name = "MEMBER.BIN";
        ASSERT_EQ(harness.pack(source, &name), "");
        const Bytes archive = read_file("bios.rom");
        // 38 bytes is the smallest archive possible with a 10-byte name, reached when the data is
        // empty. Checking it first keeps the fixed offsets read below inside the vector.
        ASSERT_GE(archive.size(), 38u);
        const std::uint32_t packed = member::compressed_size(archive.data());
        EXPECT_EQ(archive.size(), 10u + 28u + packed);
        EXPECT_EQ(archive.back(), 0);
        EXPECT_EQ(member::original_size(archive.data()), file.bytes.size());
        // The CRC stands at 22 + 10 = 32 and is taken over the original bytes, so the expected
        // value is the same whether the member was packed or stored.
        EXPECT_EQ(read_u16(archive.data() + 32), lzh::crc16(file.bytes.data(), file.bytes.size()));
        EXPECT_EQ(archive[1], member::header_checksum(archive.data()));
        // Packed data is kept only when it is shorter than the input.
        if (member::is_lh5(archive.data())) EXPECT_LE(packed, file.bytes.size());
        else EXPECT_TRUE(member::is_lh0(archive.data()));
        // The ratio counts tenths of a percent, so it is split into whole and tenth: 77945 of
        // 300000 gives 260, printed as " 26.0%". The sizes come from the header, which ties the
        // printed line to what was really written.
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, " %u.%u%%\n", lzh::packing_ratio(packed, member::original_size(archive.data())) / 10,
                      lzh::packing_ratio(packed, member::original_size(archive.data())) % 10);
        const std::string out = harness.out();
        // The whole line is compared, so a progress dot on standard output would fail here; the
        // dots belong on the error channel.
        EXPECT_EQ(out, "Adding MEMBER.BIN " + std::string(ratio));
    }
}

TEST(MemberWriter, SameInputGivesTheSameArchive) {
    TempDir dir;
    const CorpusFile file = encoder_corpus()[3];
    write_file("in.bin", file.bytes);
    Bytes first;
    // A fresh harness for each run means the second starts with no state from the first. The
    // second run also finds the first one's bios.rom in place and must replace it.
    for (int run = 0; run < 2; ++run) {
        PackHarness harness;
        std::string source = "in.bin";
        ASSERT_EQ(harness.pack(source), "");
        if (run == 0) first = read_file("bios.rom");
        else EXPECT_EQ(read_file("bios.rom"), first);
    }
}

// Both calls share one harness. A long run of equal bytes comes first and a tiny stored member
// second, so sizes, flags or data kept from the first call would show in the second archive.
TEST(MemberWriter, SecondCallReplacesTheFirstArchive) {
    TempDir dir;
    write_file("one.bin", Bytes(1000, 1));
    write_file("two.bin", text_bytes("abc"));
    PackHarness harness;
    std::string one = "one.bin", two = "two.bin";
    ASSERT_EQ(harness.pack(one), "");
    ASSERT_EQ(harness.pack(two), "");
    harness.run_exit_handlers();
    const Bytes archive = read_file("bios.rom");
    // "two.bin" has 7 characters, so the size is 7 + 28 + 3 = 38. Any tail left from the first
    // archive would make it larger.
    EXPECT_EQ(archive.size(), 7u + 28u + 3u);
    EXPECT_TRUE(member::is_lh0(archive.data()));
    expect_only({"bios.rom", "one.bin", "two.bin"});
}

TEST(MemberWriter, UnopenableSourceLeavesTheOldArchiveAndNoTemporaryFile) {
    TempDir dir;
    write_file("bios.rom", text_bytes("old archive"));
    PackHarness harness;
    std::string source = "missing.bin";
    const std::string name = "NAME.BIN";
    // A source that cannot be opened is not a fatal error: pack() still returns an empty string,
    // and the failure shows in packed() and in the message on the error channel. Nothing is
    // printed as "Adding", so the source is opened before that text is written.
    ASSERT_EQ(harness.pack(source, &name), "");
    EXPECT_FALSE(harness.packed());
    EXPECT_EQ(harness.out(), "");
    EXPECT_EQ(harness.err(), "Can't open missing.bin\n");
    EXPECT_EQ(read_file("bios.rom"), text_bytes("old archive"));
    harness.run_exit_handlers();
    expect_only({"bios.rom"});
}

// Each refusal must come before anything is written: no "Adding" text, the old archive intact and
// no temporary file. The name limit follows from the format, because the header size byte is 25
// plus the name length: 230 gives 255, and 231 would need 256, which a byte cannot hold.
TEST(MemberWriter, RefusesWhatDoesNotFitItsBuffers) {
    struct Case {
        const char* label;
        std::string source;
        std::string name;
        std::string address;
        std::string message;
    };
    const std::string long_path = std::string(80, 'p');
    const std::string long_name = std::string(231, 'n');
    const Case cases[] = {
        {"path of 80", long_path, "N.BIN", "7000:0", long_path + " path is too long (at most 79 characters)\n"},
        {"name of 231", "src.bin", long_name, "7000:0", long_name + " member name is too long (at most 230 bytes)\n"},
        {"address of 10", "src.bin", "N.BIN", "ABCD:12345", "ABCD:12345 load address is too long (at most 9 characters)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file("src.bin", Bytes(100, 'A'));
        // The file with the 80-character path really exists, so the refusal can only be due to its
        // length and not to a failed open. In the other cases this just writes src.bin again.
        write_file(c.source, Bytes(100, 'A'));
        write_file("bios.rom", text_bytes("old archive"));
        PackHarness harness;
        std::string source = c.source;
        ASSERT_EQ(harness.pack(source, &c.name, c.address), "");
        EXPECT_FALSE(harness.packed());
        EXPECT_EQ(harness.out(), "");
        EXPECT_EQ(harness.err(), c.message);
        EXPECT_EQ(read_file("bios.rom"), text_bytes("old archive"));
        harness.run_exit_handlers();
        // The long-named source is an extra file in the first case only, so the expected listing
        // depends on the case.
        expect_only(c.source == "src.bin" ? std::vector<std::string>{"bios.rom", "src.bin"}
                                          : std::vector<std::string>{"bios.rom", "src.bin", c.source});
    }
    // The limits themselves are accepted.
    TempDir dir;
    const std::string path79 = std::string(79, 'p');
    const std::string name230 = std::string(230, 'n');
    write_file(path79, Bytes(100, 'A'));
    PackHarness harness;
    std::string source = path79;
    // All three limits are reached in one call: a path of 79, a name of 230 and an address of 9
    // characters.
    ASSERT_EQ(harness.pack(source, &name230, "ABCD:1234"), "");
    const Bytes archive = read_file("bios.rom");
    // 25 + 230 = 255, the largest value the header size byte can take.
    EXPECT_EQ(archive[0], 255);
    EXPECT_EQ(archive[21], 230);
    EXPECT_EQ(member::type_word(archive.data()), 0xABCD);
    EXPECT_EQ(member::load_offset(archive.data()), 0x1234);
}

TEST(MemberWriter, TemporaryFileThatCannotBeCreatedIsFatal) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps a process's working directory from being removed, and has no other way "
                    "to make a directory refuse new files to its owner";
#endif
    // The temporary file goes beside the archive, here "bios.rom" in the working directory as
    // pakex names it; a working directory that no longer exists refuses new files, even to root.
    TempDir dir;
    write_file("src.bin", Bytes(100, 'A'));
    // The source is named by its full path because the working directory is about to disappear,
    // and a relative name would then fail before the temporary file is tried.
    const std::string base = dir.path();
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(base + "/gone");
    PackHarness harness;
    std::string source = base + "/src.bin";
    // Unlike an unopenable source, this failure is fatal, so the message is what pack() returns.
    EXPECT_EQ(harness.pack(source, nullptr, "7000:0", "bios.rom"), "Can't open temporary file");
    harness.run_exit_handlers();
    EXPECT_EQ(harness.out(), "");
    // The working directory has to be valid again before the listing, which looks at the current
    // directory, and before the temporary directory is cleaned up.
    std::filesystem::current_path(base);
    expect_only({"src.bin"});
}

// The limit is the largest file, in bytes, that the child process may write. The message is
// compared with the end of the child's output, since the "Adding" text comes before it.
struct FullDiskCase {
    const char* label;
    Bytes content;
    long limit;
    const char* message;
};

TEST(MemberWriter, FullDiskIsFatalAndLeavesTheOldArchive) {
    if (!kCanLimitFileSize) GTEST_SKIP() << "a full disk is a file-size limit on the child, which Windows has not";
    const FullDiskCase cases[] = {
        // Stored data: a block write comes up short.
        {"stored", pattern_bytes(200000, 21), 50000, "Unable to write\n"},
        // Packed data: the stream's error state shows when the archive is closed, after the
        // ratio line.
        {"packed", Bytes(400000, 'z'), 100, "Can't write\n"},
        {"packed text", de_bruijn_text(21, 300000), 60000, "Can't write\n"},
    };
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file("src.bin", c.content);
        write_file("out.lzh", text_bytes("old archive"));
        // The limit is set on a child process, so the test's own writes are not affected. No
        // member name is passed, so the output shows the source path, src.bin.
        const RunResult result = run_process({PAKEX_LZH_BINARY, "pack", "src.bin", "out.lzh"}, "", c.limit);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.rfind("Adding src.bin ", 0), 0u) << result.out;
        const std::string message = c.message;
        // The length is checked first because the subtraction below is unsigned and would wrap to
        // a huge position if the output were shorter than the message.
        ASSERT_GE(result.out.size(), message.size());
        EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message) << result.out;
        // The old archive is replaced only once the new one is complete, so a failed write leaves
        // its bytes untouched and, by the listing below, no temporary file beside it.
        EXPECT_EQ(read_file("out.lzh"), text_bytes("old archive"));
        expect_only({"out.lzh", "src.bin"});
    }
}

// The unpack tool writes the data as it decodes it: a write that comes up short, or a stream
// that turns out damaged half-way, must still leave no partial target behind.
TEST(UnpackTool, AShortWriteOrADamagedStreamLeavesNoTarget) {
    TempDir dir;
    const Bytes text = de_bruijn_text(21, 300000);
    write_file("src.bin", text);
    ASSERT_EQ(run_process({PAKEX_LZH_BINARY, "pack", "src.bin", "whole.lzh"}).status, 0);
    const Bytes whole = read_file("whole.lzh");
    // Keeping a third of the archive leaves the header whole and ends the packed data early, so
    // decoding starts normally and fails on the way.
    write_file("cut.lzh", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3)));

    // The whole archive is unpacked first, to show that the failures below come from the cut and
    // from the size limit and not from the archive itself.
    const RunResult sound = run_process({PAKEX_LZH_BINARY, "unpack", "whole.lzh", "out.bin"});
    ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
    EXPECT_EQ(read_file("out.bin"), text);
    // The good output must go, or the checks below that out.bin does not exist would find this
    // copy.
    std::filesystem::remove("out.bin");

    const RunResult cut = run_process({PAKEX_LZH_BINARY, "unpack", "cut.lzh", "out.bin"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "Bad table\n");
    EXPECT_FALSE(std::filesystem::exists("out.bin"));

    // The skip stands here and not at the top so that the damaged-stream half still runs where
    // file sizes cannot be limited.
    if (!kCanLimitFileSize) GTEST_SKIP() << "a full disk is a file-size limit on the child, which Windows has not";
    // The limit of 70000 is well below the 300000 decoded bytes, so the write fails part-way with
    // some output already produced.
    const RunResult full = run_process({PAKEX_LZH_BINARY, "unpack", "whole.lzh", "out.bin"}, "", 70000);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "Unable to write\n");
    EXPECT_FALSE(std::filesystem::exists("out.bin"));
}

// The command-line tool and the member writer must agree in archive bytes and in both output
// channels. The rest covers the tool's defaults and its failures.
TEST(PackTool, WritesWhatTheMemberWriterWrites) {
    TempDir dir;
    const CorpusFile file = encoder_corpus()[4];  // x86 code
    write_file("code.bin", file.bytes);
    const RunResult tool = run_process({PAKEX_LZH_BINARY, "pack", "code.bin", "tool.lzh", "CODE.ROM", "4086:0"});
    ASSERT_EQ(tool.status, 0) << tool.err;
    PackHarness harness;
    std::string source = "code.bin";
    const std::string name = "CODE.ROM";
    ASSERT_EQ(harness.pack(source, &name, "4086:0"), "");
    EXPECT_EQ(read_file("tool.lzh"), read_file("bios.rom"));
    EXPECT_EQ(tool.out, harness.out());
    EXPECT_EQ(tool.err, harness.err());
    // One dot stands for each full 8192 bytes of input, and the integer division drops the rest:
    // 20000 bytes would give 2 dots.
    EXPECT_EQ(tool.err, std::string(file.bytes.size() / 8192, '.'));

    const RunResult defaults = run_process({PAKEX_LZH_BINARY, "pack", "code.bin", "plain.lzh"});
    ASSERT_EQ(defaults.status, 0);
    const Bytes plain = read_file("plain.lzh");
    // The name is read by its own length byte at 21, so the check does not depend on how long the
    // default name is.
    EXPECT_EQ(std::string(plain.begin() + 22, plain.begin() + 22 + plain[21]), "code.bin");
    EXPECT_EQ(member::type_word(plain.data()), 0x7000);
    EXPECT_EQ(member::load_offset(plain.data()), 0);

    const RunResult missing = run_process({PAKEX_LZH_BINARY, "pack", "nothing.bin", "x.lzh"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Can't open nothing.bin\n");
    EXPECT_FALSE(exists("x.lzh"));

    // An archive name that cannot be replaced (here a directory) is reported, not passed over
    // in silence: the caller would otherwise take the old archive for the new one.
    std::filesystem::create_directory("taken");
    const RunResult blocked = run_process({PAKEX_LZH_BINARY, "pack", "code.bin", "taken"});
    EXPECT_EQ(blocked.status, 1);
    // The message is searched for and not compared whole, because the progress dots of the packing
    // that came before it are on the same channel.
    EXPECT_NE(blocked.err.find("Can't replace taken file\n"), std::string::npos) << blocked.err;
    // The directory is still there and no temporary archive lies beside it; bios.rom comes from
    // the harness run above.
    expect_only({"bios.rom", "code.bin", "plain.lzh", "taken", "tool.lzh"});
}

// The source is read as the packing goes. A read that fails part-way must not leave an archive
// of what came before the failure, which would look whole, CRC and all. A directory opens as a
// file on POSIX systems and fails at the first read; Windows refuses to open it at all.
TEST(PackTool, ASourceThatCannotBeReadWholeLeavesNoArchive) {
    TempDir dir;
    std::filesystem::create_directory("folder");
    const RunResult run = run_process({PAKEX_LZH_BINARY, "pack", "folder", "x.lzh"});
    EXPECT_EQ(run.status, 1);
#ifdef _WIN32
    EXPECT_EQ(run.err, "Can't open folder\n");
#else
    // The "Adding" text is written before the first read, so it appears even though the read
    // fails. No ratio follows, because the packing never finishes.
    EXPECT_EQ(run.out, "Adding folder ");
    EXPECT_EQ(run.err, "Can't read folder file\n");
#endif
    expect_only({"folder"});
}

bool have_lhasa() { return have_host_tool("/usr/bin/lhasa"); }

// Checks the archives against an independent reader, which would catch an error that the encoder
// and the project's own decoder had in common.
TEST(MemberWriter, CorpusRoundTripsThroughLhasa) {
    if (!have_lhasa()) GTEST_SKIP() << host_tool_skip_reason("lhasa", "lhasa");
    TempDir dir;
    PackHarness harness;  // one codec for all: later members reuse the encoder's arrays
    for (const CorpusFile& file : encoder_corpus()) {
        SCOPED_TRACE(file.label);
        write_file("in.bin", file.bytes);
        std::string source = "in.bin";
        const std::string name = "OUT.BIN";
        ASSERT_EQ(harness.pack(source, &name), "");
        const RunResult test = run_process({"/usr/bin/lhasa", "t", "bios.rom"});
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        EXPECT_NE(test.out.find("Tested"), std::string::npos) << test.out;
        // The member is extracted under the name in its header, so finding OUT.BIN also proves
        // that lhasa read the name correctly.
        const RunResult extract = run_process({"/usr/bin/lhasa", "-xqf", "bios.rom"});
        ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
        EXPECT_EQ(read_file("OUT.BIN"), file.bytes);
        // Each extraction has to create the file itself; a copy left from the member before could
        // otherwise be read in its place.
        std::filesystem::remove("OUT.BIN");
    }
}

}  // namespace

namespace {

// Compared with the lhasa round trip, this one needs no outside tool and shares one codec between
// packing and decoding, so state that either side left behind for the other would show as wrong
// bytes in a later member.
TEST(MemberWriter, CorpusRoundTripsThroughTheDecoder) {
    // Packing and decoding alternate in one run's codec, as the members of a run do.
    TempDir dir;
    PackHarness harness;
    for (const CorpusFile& file : encoder_corpus()) {
        SCOPED_TRACE(file.label);
        write_file("in.bin", file.bytes);
        std::string source = "in.bin";
        ASSERT_EQ(harness.pack(source), "");
        ASSERT_TRUE(harness.packed());
        // Declared outside the macro so that the result, assigned within it, can still be checked
        // afterwards.
        lzh::MemberDecode decoded;
        ASSERT_NO_THROW(decoded = lzh::extract_file_to_decoded_file(harness.codec(), "bios.rom", UINT32_MAX));
        EXPECT_EQ(read_file("original.tmp"), file.bytes);
        // Two separate checks: the CRC computed while decoding must equal that of the input, and
        // crc_ok() must also accept the decoded member.
        EXPECT_EQ(decoded.crc, lzh::crc16(file.bytes.data(), file.bytes.size()));
        EXPECT_TRUE(decoded.crc_ok());
    }
}

}  // namespace

namespace {

// What an encoder says, kept apart by channel.
struct RecordedDiagnostics final : lzh::Diagnostics {
    std::string progress_text;
    std::string remarks;
    void progress(std::string_view text) override { progress_text += text; }
    void remark(std::string_view text) override { remarks += text; }
};

}  // namespace

// check() and encode() get the same request and must give the same verdict. A refused member comes
// back with the problem set and no bytes. The messages carry no line end here, while the console
// output of the member writer has one.
TEST(Encoder, RefusesANameOrLoadAddressThatDoesNotFitAndPacksNothing) {
    const std::string name230(230, 'n'), name231(231, 'n');
    struct Case {
        const char* label;
        std::string name;
        std::string address;
        std::optional<lzh::EncodeRefusal> refusal;
        std::string message;
    };
    const Case cases[] = {
        {"name of 231", name231, "7000:0", lzh::EncodeRefusal::name_too_long,
         name231 + " member name is too long (at most 230 bytes)"},
        {"address of 10", "N.BIN", "ABCD:12345", lzh::EncodeRefusal::load_address_too_long,
         "ABCD:12345 load address is too long (at most 9 characters)"},
        // The name is looked at first.
        {"both", name231, "ABCD:12345", lzh::EncodeRefusal::name_too_long,
         name231 + " member name is too long (at most 230 bytes)"},
        {"both at their limits", name230, "ABCD:1234", std::nullopt, ""},
    };
    // One recorder and one encoder serve all the cases, so the last check sees everything said
    // during the whole test, and a refusal must not spoil the member packed after it.
    RecordedDiagnostics said;
    lzh::Encoder encoder(said);
    const Bytes data(100, 'A');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const lzh::MemberSpec wanted{c.name, c.address, true};
        const std::optional<lzh::EncodeProblem> problem = encoder.check(wanted);
        const lzh::EncodedArchive archive = encoder.encode(data, wanted);
        // These two stop the test on a mismatch, because the optionals are dereferenced right
        // after.
        ASSERT_EQ(problem.has_value(), c.refusal.has_value());
        ASSERT_EQ(archive.problem.has_value(), c.refusal.has_value());
        if (c.refusal) {
            EXPECT_EQ(problem->refusal, *c.refusal);
            EXPECT_EQ(problem->message, c.message);
            EXPECT_EQ(archive.problem->message, c.message);
            EXPECT_TRUE(archive.bytes.empty());
        } else {
            // The one case without a refusal is the one with the 230-byte name, so that number can
            // be fixed here.
            EXPECT_EQ(member::name_length(archive.bytes.data()), 230u);
            EXPECT_EQ(member::original_size(archive.bytes.data()), data.size());
        }
    }
    // Only the packed member said anything.
    EXPECT_EQ(said.progress_text, "Adding " + name230 + " ");
}

TEST(Encoder, SaysItsProgressThroughItsDiagnosticsAndDescribesTheArchive) {
    const Bytes text = de_bruijn_text(21, 30000);
    const Bytes random = pattern_bytes(30000, 9);
    for (const Bytes* data : {&text, &random}) {
        // The two inputs are told apart by address, so the expected outcome needs no table of its
        // own.
        const bool incompressible = data == &random;
        SCOPED_TRACE(incompressible ? "random" : "text");
        RecordedDiagnostics said;
        lzh::Encoder encoder(said);
        const lzh::EncodedArchive archive = encoder.encode(*data, {"X.BIN", "7000:0", true});
        ASSERT_FALSE(archive.problem);
        // The ratio line is left to whoever writes the archive.
        EXPECT_EQ(said.progress_text, "Adding X.BIN ");
        // Only the presence of dots and the absence of anything else are checked. A fallback to
        // stored ends the parse early, so the random input need not reach the 3 dots that 30000
        // bytes would otherwise give.
        EXPECT_FALSE(said.remarks.empty());
        EXPECT_EQ(said.remarks.find_first_not_of('.'), std::string::npos) << said.remarks;

        const std::uint8_t* m = archive.bytes.data();
        EXPECT_EQ(archive.stored, incompressible);
        EXPECT_EQ(archive.stored, member::is_lh0(m));
        // The size byte in the header does not count the lead bytes before the part it measures,
        // so they are added back. For X.BIN the size byte is 30 and the full header 32.
        EXPECT_EQ(archive.header_bytes, member::kLeadBytes + member::header_size(m));
        EXPECT_EQ(archive.data_bytes, member::compressed_size(m));
        // The last 1 is the end byte, which belongs to neither the header nor the data count.
        EXPECT_EQ(archive.bytes.size(), archive.header_bytes + archive.data_bytes + 1);
        EXPECT_EQ(archive.bytes.back(), 0);
        EXPECT_EQ(archive.ratio, lzh::packing_ratio(member::compressed_size(m), member::original_size(m)));
        if (incompressible) {
            // Stored data starts right after the header and is the input unchanged.
            EXPECT_TRUE(std::equal(data->begin(), data->end(), archive.bytes.begin() + archive.header_bytes));
        }
        // Without progress nothing is said.
        RecordedDiagnostics quiet;
        lzh::Encoder quiet_encoder(quiet);
        // The progress flag may change only what is said: the archive must be identical, although
        // this encoder is a fresh one.
        EXPECT_EQ(quiet_encoder.encode(*data, {"X.BIN", "7000:0", false}).bytes, archive.bytes);
        EXPECT_EQ(quiet.progress_text, "");
        EXPECT_EQ(quiet.remarks, "");
    }
}
