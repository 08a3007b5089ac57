// Members and archives written by many LHA programs: every -lh0-/-lh4-/-lh5- member decodes to
// the size and CRC its maker recorded, through the extraction path the image code uses and
// through `pakex-lzh unpack` for the original archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lzh_harness.h"
#include "pakex/fatal.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// One line of manifest.tsv. `member` counts from 0 within its archive, and the archive test looks
// up member 0.
struct ManifestRow {
    std::string id, archive;
    int member = 0;
    std::string method;
    std::uint32_t original_size = 0;
    std::uint16_t crc = 0;
};

std::string corpus(const std::string& rest) { return std::string(PAKEX_CORPUS_DIR) + "/" + rest; }

// An unreadable manifest gives no rows rather than an error, so both callers assert a minimum
// count; without that their checks would pass over nothing.
std::vector<ManifestRow> manifest() {
    std::vector<ManifestRow> rows;
    std::ifstream in(corpus("manifest.tsv"));
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ManifestRow row;
        std::string member, size, compressed, crc;
        std::getline(fields, row.id, '\t');
        std::getline(fields, row.archive, '\t');
        std::getline(fields, member, '\t');
        std::getline(fields, row.method, '\t');
        std::getline(fields, size, '\t');
        // The compressed size is read only to step over its column, so that the next field is the
        // CRC.
        std::getline(fields, compressed, '\t');
        std::getline(fields, crc, '\t');
        // std::stoi throws on an empty field, so the manifest may not contain blank lines.
        row.member = std::stoi(member);
        row.original_size = static_cast<std::uint32_t>(std::stoul(size));
        row.crc = static_cast<std::uint16_t>(std::stoul(crc, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

// Size and CRC-16 of a file, read in pieces: one corpus member decodes to 400 MB.
std::pair<std::uint64_t, std::uint16_t> size_and_crc(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t size = 0;
    std::uint16_t crc = 0;
    // The last read is usually short and sets the stream's fail state, but gcount still reports
    // its bytes. They are counted before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            crc ^= static_cast<std::uint8_t>(buffer[i]);
            // Reflected CRC, low bit first. From a CRC of 0, the byte 0x80 is shifted down to 1 in
            // seven steps, and the eighth gives 0xA001.
            for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1);
        }
        size += got;
    }
    return {size, crc};
}

}  // namespace

TEST(LzhCorpus, EveryMemberDecodesThroughTheExtraction) {
    const std::vector<ManifestRow> rows = manifest();
    ASSERT_GT(rows.size(), 100u) << "corpus missing at " << PAKEX_CORPUS_DIR;
    TempDir dir;
    CodecHarness h;  // one codec for all: tables and window carry over as in a run
    int lh4 = 0, lh5 = 0, lh0 = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.id + " " + row.archive + " " + row.method);
        try {
            // UINT32_MAX as the largest original size means that no member is refused for its
            // size.
            lzh::extract_file_to_decoded_file(h.codec, corpus("members/" + row.id + ".lzh"), UINT32_MAX);
        } catch (const FatalError& e) {
            ADD_FAILURE() << "fatal: " << e.message;
            // A member that fails in its header leaves the previous original.tmp in place, so the
            // file must not be compared here. The remaining members are still tried.
            continue;
        }
        const auto [size, crc] = size_and_crc("original.tmp");
        EXPECT_EQ(size, row.original_size);
        EXPECT_EQ(crc, row.crc);
        // Each comparison adds 0 or 1. The totals checked after the loop show that the corpus
        // really exercised all three methods.
        lh0 += row.method == "-lh0-";
        lh4 += row.method == "-lh4-";
        lh5 += row.method == "-lh5-";
    }
    EXPECT_GT(lh0, 0);
    EXPECT_GT(lh4, 0);
    EXPECT_GT(lh5, 0);
    // Every member carries the right CRC, so none was reported.
    EXPECT_EQ(h.err_text(), "");
}

TEST(LzhCorpus, EveryArchiveUnpacksWithTheTool) {
    const std::vector<ManifestRow> rows = manifest();
    ASSERT_GT(rows.size(), 100u);
    std::vector<std::string> archives;
    // Paths are made relative with forward slashes, because they are compared as text with the
    // manifest's archive column.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus("archives")))
        if (entry.is_regular_file())
            archives.push_back(std::filesystem::relative(entry.path(), corpus("archives")).generic_string());
    // Directory iteration has no specified order; sorting keeps the order of runs and failures the
    // same everywhere.
    std::sort(archives.begin(), archives.end());
    ASSERT_GT(archives.size(), 100u);
    TempDir dir;
    int decoded = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        // `unpack` is checked against the archive's first member, so only the row with member 0
        // will do.
        const auto first = std::find_if(rows.begin(), rows.end(), [&](const ManifestRow& row) {
            return row.archive == archive && row.member == 0;
        });
        const RunResult r = run_process({PAKEX_LZH_BINARY, "unpack", corpus("archives/" + archive), "out.bin"});
        if (first == rows.end()) {
            // The first member is a directory or a symbolic link (-lhd-).
            EXPECT_EQ(r.status, 1);
            // The number is the character code of the method's fourth character: 'd' is 100.
            EXPECT_EQ(r.err, "Unknown method: 100\n");
            continue;
        }
        // This stops the whole test, since out.bin is shared by all archives and could still hold
        // an earlier one's output.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto [size, crc] = size_and_crc("out.bin");
        EXPECT_EQ(size, first->original_size);
        EXPECT_EQ(crc, first->crc);
        ++decoded;
    }
    // Keeps the test from passing when nearly all archives take the unknown-method branch.
    EXPECT_GT(decoded, 100);
}

namespace {

// The path of a program on PATH, or "" when there is none (always on Windows: the oracles
// are Linux programs).
std::string program_path(const char* name) {
    if (!have_host_tool("/bin/sh")) return "";
    // `name` goes into the shell command unquoted, so it must be a plain command name.
    const RunResult r = run_process({"/bin/sh", "-c", std::string("command -v ") + name});
    if (r.status != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

TEST(LzhCorpus, ArchivesMadeByJlhaRoundTrip) {
    const std::string jlha = program_path("jlha");
    if (jlha.empty()) GTEST_SKIP() << host_tool_skip_reason("jlha", "jlha-utils");
    // The fixed seed makes the data repeatable. The generators below share this one engine, so
    // adding or moving a case changes the data of those after it.
    std::mt19937 random(2024);
    const auto noise = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(random());
        return b;
    };
    const auto text = [&](std::size_t n) {
        static const char* words[] = {"decoder ", "window ", "match ", "literal ", "block ", "\r\n", "table "};
        Bytes b;
        while (b.size() < n) {
            // The 7 is the number of entries in `words` and must change with it.
            const char* w = words[random() % 7];
            b.insert(b.end(), w, w + std::strlen(w));
        }
        b.resize(n);
        return b;
    };
    const auto binary = [&](std::size_t n) {  // structured, with repeats at all distances
        Bytes b;
        while (b.size() < n) {
            // The first 65 bytes are always single values, so that a repeat has something to copy.
            if (b.size() > 64 && random() % 3 == 0) {
                // Distances go up to 9000, so some repeats lie beyond the 8192-byte window and
                // cannot be coded as one match to that source.
                const std::size_t back = 1 + random() % std::min<std::size_t>(b.size(), 9000);
                const std::size_t len = 3 + random() % 300;
                // The source index moves on as `b` grows, so a repeat may overlap itself: with
                // `back` 2, "ab" continues as "abab".
                for (std::size_t k = 0; k < len; ++k) b.push_back(b[b.size() - back]);
            } else {
                b.push_back(static_cast<std::uint8_t>(random() % 40));
            }
        }
        b.resize(n);
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", text(5000)},
        {"binary", binary(40000)},
        {"incompressible", noise(30000)},
        {"zeros", Bytes(200000, 0)},
    };
    // One below, at and one above the 8192-byte window and 65536, the largest symbol count of a
    // block.
    for (std::size_t n : {8191u, 8192u, 8193u, 65535u, 65536u, 65537u}) cases.push_back({"around a boundary", binary(n)});
    cases.push_back({"a few hundred KB", binary(400000)});
    TempDir dir;
    for (const Case& c : cases) {
        // The boundary cases share one name, so the size tells them apart.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.data.size()));
        write_file("in.bin", c.data);
        // Each case must start a new archive instead of meeting the last one's. Removing a file
        // that does not exist is no error, which the first round relies on.
        std::filesystem::remove("a.lzh");
        const RunResult packed = run_process({jlha, "co5q", "a.lzh", "in.bin"});
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        const RunResult r = run_process({PAKEX_LZH_BINARY, "unpack", "a.lzh", "out.bin"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file("out.bin"), c.data);
    }
}
