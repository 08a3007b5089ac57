// Members and archives written by many LHA programs: every -lh0-/-lh4-/-lh5- member decodes to
// the size and CRC its maker recorded, through the extraction path the image code uses and
// through `pakex-lzh unpack` for the original archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lzh_harness.h"
#include "pakex/fatal.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

struct ManifestRow {
    std::string id, archive;
    int member = 0;
    std::string method;
    std::uint32_t original_size = 0;
    std::uint16_t crc = 0;
};

std::string corpus(const std::string& rest) { return std::string(PAKEX_CORPUS_DIR) + "/" + rest; }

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
        std::getline(fields, compressed, '\t');
        std::getline(fields, crc, '\t');
        row.member = std::stoi(member);
        row.original_size = static_cast<std::uint32_t>(std::stoul(size));
        row.crc = static_cast<std::uint16_t>(std::stoul(crc, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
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
        h.codec.archive_name = corpus("members/" + row.id + ".lzh");
        try {
            lzh::extract_scratch_member(h.codec);
        } catch (const FatalError& e) {
            ADD_FAILURE() << "fatal: " << e.message;
            continue;
        }
        const Bytes out = read_file("original.tmp");
        EXPECT_EQ(out.size(), row.original_size);
        EXPECT_EQ(lzh::crc16(out.data(), out.size()), row.crc);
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
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus("archives")))
        if (entry.is_regular_file())
            archives.push_back(std::filesystem::relative(entry.path(), corpus("archives")).string());
    std::sort(archives.begin(), archives.end());
    ASSERT_GT(archives.size(), 100u);
    TempDir dir;
    int decoded = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        const auto first = std::find_if(rows.begin(), rows.end(), [&](const ManifestRow& row) {
            return row.archive == archive && row.member == 0;
        });
        const RunResult r = run_process({PAKEX_LZH_BINARY, "unpack", corpus("archives/" + archive), "out.bin"});
        if (first == rows.end()) {
            // The first member is a directory or a symbolic link (-lhd-).
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Unknown method: 100\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Bytes out = read_file("out.bin");
        EXPECT_EQ(out.size(), first->original_size);
        EXPECT_EQ(lzh::crc16(out.data(), out.size()), first->crc);
        ++decoded;
    }
    EXPECT_GT(decoded, 100);
}
