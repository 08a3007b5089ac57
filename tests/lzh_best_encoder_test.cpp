// The optimising encoder (Packing::best): every archive it makes decodes to its input, in the
// codec's decoder and in the LHA programs of the system; it is never larger than the standard
// archive, smaller where the input repeats itself, and the standard encoder's own output is
// untouched by it. Also its length-limited codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <queue>
#include <string>
#include <vector>

#include "image_builder.h"
#include "lzh/code_lengths.h"
#include "lzh/format.h"
#include "lzh/optimal_parse.h"
#include "pack_harness.h"
#include "pakex/bytes.h"
#include "pakex/member_header.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

struct QuietDiagnostics final : lzh::Diagnostics {
    void progress(std::string_view) override {}
    void remark(std::string_view) override {}
};

Bytes pack(const Bytes& input, lzh::Packing packing, const std::string& name = "IN.BIN",
           const std::string& address = "4080:0") {
    QuietDiagnostics quiet;
    lzh::Encoder encoder(quiet);
    lzh::MemberSpec wanted{name, address};
    wanted.packing = packing;
    return encoder.encode(input, wanted).bytes;
}

Bytes decode(const Bytes& archive) {
    lzh::Decoder decoder;
    const lzh::MemberDecode decoded = decoder.decode_member(archive);
    EXPECT_TRUE(decoded.decoded()) << decoded.message("archive");
    EXPECT_TRUE(decoded.crc_ok());
    return decoded.data;
}

// Bytes drawn from 16 values with falling odds and no structure: literals beat matches, so a
// parse of 200 KB has far more symbols than one block may count.
Bytes skewed_literals(std::size_t n) {
    const Bytes noise = pattern_bytes(n, 11);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(__builtin_ctz(noise[i] | 0x8000u) & 15u);
    return out;
}

std::vector<CorpusFile> inputs() {
    std::vector<CorpusFile> all = encoder_corpus();
    all.push_back({"skewed literals 200000", skewed_literals(200000)});
    return all;
}

// The header of `best` is the standard one but for the method, the packed size and the
// checksum: the same name, load address, original size and CRC.
void expect_same_header_but_the_data(const Bytes& best, const Bytes& standard) {
    ASSERT_GE(best.size(), 2u);
    ASSERT_EQ(best[0], standard[0]);
    Bytes patched(best.begin(), best.begin() + member::kLeadBytes + best[0]);
    patched[member::kMethod + 3] = standard[member::kMethod + 3];
    write_u32(patched.data() + member::kCompressedSize, member::compressed_size(standard.data()));
    patched[member::kHeaderChecksum] = member::header_checksum(patched.data());
    EXPECT_TRUE(std::equal(patched.begin(), patched.end(), standard.begin()));
}

TEST(BestEncoder, EveryArchiveDecodesToItsInputAndIsNeverLargerThanTheStandardOne) {
    for (const CorpusFile& file : inputs()) {
        SCOPED_TRACE(file.label);
        const Bytes standard = pack(file.bytes, lzh::Packing::standard);
        const Bytes best = pack(file.bytes, lzh::Packing::best);
        EXPECT_EQ(decode(best), file.bytes);
        EXPECT_LE(best.size(), standard.size());
        expect_same_header_but_the_data(best, standard);
        const lzh::OptimalEncoding encoding = lzh::encode_optimal(file.bytes);
        for (const std::uint32_t symbols : encoding.block_symbols) {
            EXPECT_GE(symbols, 1u);
            EXPECT_LE(symbols, 65535u);
        }
        if (best != standard) {
            EXPECT_TRUE(member::is_lh5(best.data()));
            EXPECT_TRUE(std::equal(encoding.data.begin(), encoding.data.end(), best.begin() + 2 + best[0]));
        }
    }
}

TEST(BestEncoder, PacksRepetitiveInputsSmallerThanTheStandardEncoder) {
    for (const CorpusFile& file : encoder_corpus()) {
        if (file.label != "text 300K" && file.label != "x86 code 400K") continue;
        SCOPED_TRACE(file.label);
        const std::size_t standard = pack(file.bytes, lzh::Packing::standard).size();
        const std::size_t best = pack(file.bytes, lzh::Packing::best).size();
        EXPECT_LT(best, standard - standard / 100) << "standard " << standard << ", best " << best;
    }
}

TEST(BestEncoder, SameInputGivesTheSameBytes) {
    const Bytes input = skewed_literals(30000);
    EXPECT_EQ(pack(input, lzh::Packing::best), pack(input, lzh::Packing::best));
}

TEST(BestEncoder, RefusesANameThatDoesNotFitBeforeReadingTheInput) {
    struct CountingSource final : lzh::PackSource {
        std::size_t reads = 0;
        std::size_t read(std::uint8_t*, std::size_t) override { return ++reads, 0; }
        void rewind() override {}
        std::optional<std::uint64_t> length() const override { return 0; }
    } source;
    QuietDiagnostics quiet;
    lzh::Encoder encoder(quiet);
    lzh::MemberSpec wanted{std::string(300, 'N'), "7000:0"};
    wanted.packing = lzh::Packing::best;
    const lzh::EncodedArchive archive = encoder.encode(source, wanted);
    ASSERT_TRUE(archive.problem);
    EXPECT_EQ(archive.problem->refusal, lzh::EncodeRefusal::name_too_long);
    EXPECT_TRUE(archive.bytes.empty());
    EXPECT_EQ(source.reads, 0u);
}

TEST(BestEncoder, LeavesTheEncoderAsTheStandardEncoderWouldForTheMembersAfter) {
    // The standard encoder's window keeps stale bytes from the member before, which steer the
    // end of a short member: a member packed with `best` must leave the same behind.
    const Bytes first = pattern_bytes(20000, 3);
    const Bytes second = Bytes(40, 'a');
    const auto second_archive = [&](lzh::Packing first_packing) {
        QuietDiagnostics quiet;
        lzh::Encoder encoder(quiet);
        lzh::MemberSpec wanted{"A.BIN", "7000:0"};
        wanted.packing = first_packing;
        encoder.encode(first, wanted);
        return encoder.encode(second, lzh::MemberSpec{"B.BIN", "7000:0"}).bytes;
    };
    EXPECT_EQ(second_archive(lzh::Packing::best), second_archive(lzh::Packing::standard));
}

// The path of a program on PATH, or "" when there is none (always on Windows: the oracles
// are Linux programs).
std::string program_path(const char* name) {
    if (!have_host_tool("/bin/sh")) return "";
    const RunResult r = run_process({"/bin/sh", "-c", std::string("command -v ") + name});
    if (r.status != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}

// An LHA program that extracts every member of the archive all.lzh into the current directory.
struct Peer {
    std::string name;
    std::vector<std::string> extract;  // the command, its path first; empty when not installed
};

Peer peer_named(const std::string& name) {
    const std::string path = program_path(name.c_str());
    if (path.empty()) return {name, {}};
    if (name == "lhasa") return {name, {path, "xqf", "all.lzh"}};
    if (name == "jlha") return {name, {path, "xq", "all.lzh"}};
    if (name == "bsdtar") return {name, {path, "-xf", "all.lzh"}};
    return {name, {path, "x", "-y", "all.lzh"}};  // 7z
}

// The Debian package of a peer, for the message of a test that cannot run it.
const char* package_of(const std::string& name) {
    if (name == "jlha") return "jlha-utils";
    if (name == "bsdtar") return "libarchive-tools";
    if (name == "7z") return "p7zip-full";
    return "lhasa";
}

// The data of the LZH corpus's members (those of up to 128 KB) and, where Debian's seabios
// package is installed, its VGA BIOS images and a system BIOS.
std::vector<CorpusFile> real_inputs() {
    std::vector<CorpusFile> all;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PAKEX_CORPUS_DIR) + "/members")) {
        lzh::Decoder decoder;
        const lzh::MemberDecode decoded = decoder.decode_member(read_file(entry.path().string()), 128u << 10);
        if (decoded.decoded()) all.push_back({entry.path().filename().string(), decoded.data});
    }
    for (const char* rom : {"vgabios-stdvga.bin", "vgabios-cirrus.bin", "vgabios-ramfb.bin", "bios.bin"}) {
        const std::string path = std::string("/usr/share/seabios/") + rom;
        if (exists(path)) all.push_back({rom, read_file(path)});
    }
    std::sort(all.begin(), all.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.label < b.label; });
    return all;
}

// The --best archives of the inputs and of the real data, as the members of one archive, all
// extracted by `name` (one test per decoder, so that they run side by side).
void expect_decoded_by(const std::string& name) {
    const Peer peer = peer_named(name);
    if (peer.extract.empty()) GTEST_SKIP() << host_tool_skip_reason(name.c_str(), package_of(name));
    TempDir dir;
    std::vector<CorpusFile> files = real_inputs();
    for (CorpusFile& file : inputs()) files.push_back(std::move(file));
    Bytes all;
    std::vector<std::pair<std::string, const Bytes*>> members;
    for (const CorpusFile& file : files) {
        char member[16];
        std::snprintf(member, sizeof member, "F%zu.BIN", members.size());
        const Bytes best = pack(file.bytes, lzh::Packing::best, member);
        EXPECT_LE(best.size(), pack(file.bytes, lzh::Packing::standard, member).size()) << file.label;
        if (!member::is_lh5(best.data())) continue;  // stored: nothing for the decoder to do
        EXPECT_EQ(decode(best), file.bytes) << file.label;
        all.insert(all.end(), best.begin(), best.end() - 1);  // without the end byte
        members.push_back({member, &file.bytes});
    }
    all.push_back(0);
    write_file("all.lzh", all);
    const RunResult r = run_process(peer.extract);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& [member, bytes] : members) {
        SCOPED_TRACE(member);
        ASSERT_TRUE(exists(member));
        EXPECT_TRUE(read_file(member) == *bytes);
    }
    EXPECT_GT(members.size(), 50u);  // the decoder saw most of the inputs
}

TEST(BestEncoder, ArchivesDecodeInLhasa) { expect_decoded_by("lhasa"); }
TEST(BestEncoder, ArchivesDecodeInJlha) { expect_decoded_by("jlha"); }
TEST(BestEncoder, ArchivesDecodeInBsdtar) { expect_decoded_by("bsdtar"); }
TEST(BestEncoder, ArchivesDecodeIn7z) { expect_decoded_by("7z"); }

// The plain Huffman cost of `freq` (the sum of every merge), without a length limit.
std::uint64_t huffman_cost(const std::vector<std::uint32_t>& freq) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap;
    for (const std::uint32_t f : freq)
        if (f != 0) heap.push(f);
    std::uint64_t cost = 0;
    while (heap.size() > 1) {
        const std::uint64_t a = heap.top();
        heap.pop();
        const std::uint64_t b = heap.top();
        heap.pop();
        cost += a + b;
        heap.push(a + b);
    }
    return cost;
}

// The cheapest complete prefix code of at most `limit` bits, found another way: the leaves, heaviest
// first, take the levels from the top down; at each level some of the free slots become
// leaves and the others split into two slots of the level below.
std::uint64_t cheapest_limited_cost(const std::vector<std::uint32_t>& freq, unsigned limit) {
    std::vector<std::uint64_t> w;
    for (const std::uint32_t f : freq)
        if (f != 0) w.push_back(f);
    std::sort(w.rbegin(), w.rend());
    const std::size_t n = w.size();
    if (n < 2) return 0;
    constexpr std::uint64_t kNone = UINT64_MAX / 2;
    std::vector<std::uint64_t> memo((limit + 1) * (n + 1) * (n + 1), UINT64_MAX);
    std::function<std::uint64_t(unsigned, std::size_t, std::size_t)> rest = [&](unsigned level, std::size_t placed,
                                                                                std::size_t slots) {
        if (placed == n) return slots == 0 ? std::uint64_t{0} : kNone;
        if (level > limit || slots > n - placed) return kNone;
        std::uint64_t& m = memo[(level * (n + 1) + placed) * (n + 1) + slots];
        if (m != UINT64_MAX) return m;
        m = kNone;
        std::uint64_t here = 0;
        for (std::size_t k = 0; k <= slots && placed + k <= n; ++k) {
            if (k > 0) here += w[placed + k - 1] * level;
            m = std::min(m, here + rest(level + 1, placed + k, 2 * (slots - k)));
        }
        return m;
    };
    return rest(1, 0, 2);
}

TEST(CodeLengths, OptimalWithinTheLimitAndComplete) {
    std::vector<std::uint32_t> fibonacci = {1, 1};
    while (fibonacci.size() < 26) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    std::vector<std::uint32_t> skewed(510, 0);
    for (unsigned s = 0; s < 510; s += 3) skewed[s] = 1 + (s == 0 ? 60000 : s % 7);
    struct Case {
        const char* label;
        std::vector<std::uint32_t> freq;
        bool limited;  // Huffman's code would be deeper than the limit
        unsigned limit = 16;
    };
    const std::vector<Case> cases = {
        {"two equal", {5, 5}, false},
        {"one of four occurs twice", {2, 1, 1, 1}, false},
        {"gaps of unused symbols", {0, 9, 0, 0, 3, 3, 0, 1}, false},
        {"skewed over 510 symbols", skewed, false},
        {"Fibonacci, 26 symbols", fibonacci, true},
        {"Fibonacci, 19 symbols, a few unused", [&] {
             std::vector<std::uint32_t> f(fibonacci.begin(), fibonacci.begin() + 19);
             f.insert(f.begin() + 5, 3, 0);
             return f;
         }(), true},
        {"skewed over 510 symbols, at most 9 bits", skewed, true, 9},
        {"Fibonacci, 26 symbols, at most 5 bits", fibonacci, true, 5},
        {"two equal, at most 1 bit", {5, 5}, false, 1},
        {"gaps of unused symbols, at most 3 bits", {0, 9, 0, 0, 3, 3, 0, 1}, false, 3},
        {"gaps of unused symbols, at most 2 bits", {0, 9, 0, 0, 3, 3, 0, 1}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> len(c.freq.size());
        lzh::limited_code_lengths(c.freq.data(), static_cast<unsigned>(c.freq.size()), len.data(), c.limit);
        std::uint64_t kraft = 0;
        std::uint64_t cost = 0;
        for (std::size_t s = 0; s < c.freq.size(); ++s) {
            EXPECT_EQ(len[s] == 0, c.freq[s] == 0) << s;
            EXPECT_LE(len[s], c.limit);
            if (len[s] != 0) kraft += std::uint64_t{1} << (16 - len[s]);
            cost += std::uint64_t{c.freq[s]} * len[s];
        }
        EXPECT_EQ(kraft, std::uint64_t{1} << 16);
        EXPECT_EQ(cost, cheapest_limited_cost(c.freq, c.limit));
        // The cases with a limit are those where it costs something.
        if (c.limited)
            EXPECT_GT(cost, huffman_cost(c.freq));
        else
            EXPECT_EQ(cost, huffman_cost(c.freq));
    }
}

TEST(CodeLengths, CanonicalCodesAreAssignedShortestFirstInSymbolOrder) {
    const std::uint8_t len[] = {2, 1, 3, 0, 3};
    std::uint16_t code[5];
    lzh::canonical_codes(len, 5, code);
    EXPECT_EQ(code[1], 0b0);
    EXPECT_EQ(code[0], 0b10);
    EXPECT_EQ(code[2], 0b110);
    EXPECT_EQ(code[4], 0b111);
}

TEST(PackTool, BestPacksSmallerAndTheWordElsewhereIsAName) {
    TempDir dir;
    const Bytes input = encoder_corpus()[3].bytes;  // text 300K
    write_file("in.bin", input);
    const RunResult best = run_process({PAKEX_LZH_BINARY, "pack", "--best", "in.bin", "best.lzh", "IN.BIN"});
    ASSERT_EQ(best.status, 0) << best.err;
    const RunResult standard = run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "std.lzh", "IN.BIN"});
    ASSERT_EQ(standard.status, 0) << standard.err;
    EXPECT_EQ(best.err, standard.err);  // the dots of the standard pass
    EXPECT_EQ(best.out.substr(0, 14), "Adding IN.BIN ");
    EXPECT_LT(read_file("best.lzh").size(), read_file("std.lzh").size());
    const RunResult unpacked = run_process({PAKEX_LZH_BINARY, "unpack", "best.lzh", "out.bin"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.out << unpacked.err;
    EXPECT_EQ(read_file("out.bin"), input);
    // After IN and OUT the word is the member's name, as before: the standard archive.
    const RunResult named = run_process({PAKEX_LZH_BINARY, "pack", "in.bin", "named.lzh", "--best"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(read_file("named.lzh"), pack(input, lzh::Packing::standard, "--best", "7000:0"));
    EXPECT_EQ(run_process({PAKEX_LZH_BINARY, "pack", "--best", "in.bin"}).status, 2);
}

}  // namespace
