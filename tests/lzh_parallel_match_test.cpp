// The match search of large inputs on several threads: whatever the number of threads, the cut
// into shares and the length of the warm-ups (short enough that they miss and shares are
// searched again), the encoder writes what the one-thread path writes, prints the same dots,
// counts the same input and leaves the same window for the next member; its archives unpack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_builder.h"
#include "lzh/encoder_state.h"
#include "pack_harness.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Setting {
    const char* label;
    unsigned max_threads;
    std::size_t warm_up;
    std::size_t min_share;
    bool start_threads = true;
};

constexpr std::size_t kOneThread = SIZE_MAX;  // min_input that keeps every input on one thread

const Setting kSettings[] = {
    {"as shipped", 16, lzh::ParallelMatching{}.warm_up, lzh::ParallelMatching{}.min_share},
    {"8 threads, 8 KiB warm-ups and shares", 8, 8192, 8192},
    {"5 threads, 24 KiB warm-ups, 40 KiB shares", 5, 24576, 40960},
    {"2 threads, 1 KiB warm-up rounded up", 2, 1024, 65536},
    {"1 thread", 1, 65536, 65536},
    {"no thread to be had", 6, 16384, 16384, false},
};

// What one member's encoding leaves that anything after it can see.
struct Outcome {
    Bytes packed;
    std::string dots;
    std::uint32_t original_size = 0;
    std::uint32_t compressed_size = 0;
    std::uint16_t crc = 0;
    bool store_fallback = false;
    Bytes window;
    Bytes next_packed;  // a short member packed after it by the same codec
    lzh::ParallelReport report;
};

// Encodes `input` alone, then `next` in the same codec, whose window still holds the end of
// `input`.
Outcome encode(const Bytes& input, const Bytes& next, std::size_t min_input, const Setting& s) {
    TempDir dir;
    PackHarness harness;
    lzh::EncoderState& es = lzh::encoder_state(harness.codec().encoder);
    const lzh::Codec& codec = harness.core();
    es.parallel.min_input = min_input;
    es.parallel.max_threads = s.max_threads;
    es.parallel.processors = s.max_threads;
    es.parallel.warm_up = s.warm_up;
    es.parallel.min_share = s.min_share;
    es.parallel.start_threads = s.start_threads;
    Outcome o;
    o.packed = harness.encode(input, true);
    o.dots = harness.err();
    o.original_size = codec.original_size;
    o.compressed_size = codec.compressed_size;
    o.crc = codec.running_crc;
    o.store_fallback = es.store_fallback;
    o.window.assign(es.matcher.text_window.begin(), es.matcher.text_window.end());
    o.report = es.parallel_report;
    o.next_packed = harness.encode(next, true);
    return o;
}

Bytes concatenated(const std::vector<CorpusFile>& files) {
    Bytes all;
    for (const CorpusFile& f : files) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    return all;
}

Bytes repeated(const Bytes& block, std::size_t length, std::size_t flip_every) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = block[i % block.size()];
    for (std::size_t i = flip_every; i < length; i += flip_every) b[i] = static_cast<std::uint8_t>(b[i] ^ 0x5A);
    return b;
}

struct Input {
    std::string label;
    Bytes bytes;
    // Made from the build's own executables: its bytes, and so how its shares turn out,
    // change with every build.
    bool from_the_build = false;
};

// The encoder corpus without its executable part, so that the same bytes are encoded on every
// build and machine.
const Bytes& corpus_bytes() {
    static const Bytes all = [] {
        std::vector<CorpusFile> files = encoder_corpus();
        std::erase_if(files, [](const CorpusFile& f) { return f.label.rfind("x86", 0) == 0; });
        return concatenated(files);
    }();
    return all;
}

std::vector<Input> large_inputs() {
    const Bytes& all = corpus_bytes();
    std::vector<Input> in;
    in.push_back({"corpus end to end", all});
    Bytes code = read_file(PAKEX_LZH_BINARY);
    const Bytes more = read_file(PAKEX_BINARY);
    code.insert(code.end(), more.begin(), more.end());
    code.resize(std::min<std::size_t>(code.size(), 3u << 20));
    in.push_back({"x86 code", code, true});
    in.push_back({"zeros 2 MiB", Bytes(2u << 20, 0)});
    // Packs to more than it is: the fallback to stored ends the parse long before the tail.
    in.push_back({"random 1.5 MiB", pattern_bytes(3u << 19, 11)});
    // Matches of full length across every cut, and leaves forwarded all the time.
    in.push_back({"random 3000-byte block repeated, a byte changed every 50000", repeated(pattern_bytes(3000, 5), 2u << 20, 50000)});
    // A tree shaped by one kind of input meets another at cuts that warm-ups see only half of.
    Bytes mix = pattern_bytes(300000, 7);
    for (int i = 0; i < 3; ++i) {
        mix.insert(mix.end(), all.begin(), all.begin() + static_cast<long>(std::min<std::size_t>(all.size(), 400000)));
        const Bytes z(70000, static_cast<std::uint8_t>(i));
        mix.insert(mix.end(), z.begin(), z.end());
    }
    in.push_back({"random, corpus and runs in turn", mix});
    // Lengths around where the tail starts and the last slide falls.
    for (const std::size_t n : {(std::size_t{1} << 20) + 8191, (std::size_t{1} << 20) + 16639,
                                (std::size_t{1} << 20) + 16640, (std::size_t{1} << 20) + 16641})
        in.push_back({"corpus cut to " + std::to_string(n), Bytes(all.begin(), all.begin() + static_cast<long>(std::min(n, all.size())))});
    return in;
}

// A member short enough that its last match can come from the window bytes left behind.
Bytes short_member() { return Bytes(corpus_bytes().begin(), corpus_bytes().begin() + 3000); }

void expect_same(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(many.packed, one.packed);
    EXPECT_EQ(many.dots, one.dots);
    EXPECT_EQ(many.original_size, one.original_size);
    EXPECT_EQ(many.compressed_size, one.compressed_size);
    EXPECT_EQ(many.crc, one.crc);
    EXPECT_EQ(many.store_fallback, one.store_fallback);
    EXPECT_EQ(many.window, one.window);
    EXPECT_EQ(many.next_packed, one.next_packed);
}

TEST(ParallelMatchSearch, WritesWhatOneThreadWritesWhateverTheCuts) {
    unsigned accepted = 0;
    unsigned caught_up = 0;
    unsigned redone_whole = 0;
    for (const Input& input : large_inputs()) {
        SCOPED_TRACE(input.label);
        const Outcome one = encode(input.bytes, short_member(), kOneThread, kSettings[0]);
        EXPECT_EQ(one.report.shares, 0u);
        // A fallback to stored ends the reading too.
        if (!one.store_fallback) {
            ASSERT_EQ(one.original_size, input.bytes.size());
        }
        for (const Setting& s : kSettings) {
            SCOPED_TRACE(s.label);
            const Outcome many = encode(input.bytes, short_member(), 0, s);
            expect_same(one, many);
            // One thread takes the one-thread path: its search could only run ahead of a
            // parse that waits for it.
            if (s.max_threads > 1) {
                EXPECT_GE(many.report.shares, 2u);
            } else {
                EXPECT_EQ(many.report.shares, 0u);
            }
            // Shares searched on the calling thread count as neither.
            if (many.report.shares > 0 && s.start_threads && !input.from_the_build) {
                accepted += many.report.shares - 1 - many.report.redone;
                caught_up += many.report.caught_up;
                redone_whole += many.report.redone - many.report.caught_up;
            }
        }
    }
    // Every way of making a share final was taken: its warm-up right, or searched again up to
    // where its own search is right again, or to its end. Counted over the inputs that are the
    // same on every build, so that this holds wherever the tests run.
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(caught_up, 0u);
    EXPECT_GT(redone_whole, 0u);
}

TEST(ParallelMatchSearch, SmallInputsFromTheOneThreadPathOrNot) {
    // Forced onto the threaded path, inputs too short for any share run from the bytes read
    // ahead; a little longer, they are cut into shares of one slide.
    const Bytes& text = corpus_bytes();
    const Setting tiny{"8 KiB shares", 8, 8192, 8192};
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{8191},
                                std::size_t{8448}, std::size_t{16639}, std::size_t{16640}, std::size_t{24832},
                                std::size_t{24833}, std::size_t{33000}, std::size_t{50000}, std::size_t{300000}}) {
        SCOPED_TRACE(n);
        const Bytes input(text.begin(), text.begin() + static_cast<long>(n));
        const Outcome one = encode(input, short_member(), kOneThread, tiny);
        const Outcome many = encode(input, short_member(), 0, tiny);
        expect_same(one, many);
        if (n >= 24832 + 8192) {
            EXPECT_GE(many.report.shares, 2u);
        }
    }
}

TEST(ParallelMatchSearch, TakenOnlyFromTheThresholdUp) {
    const Bytes& text = corpus_bytes();
    const Setting s{"4 threads", 4, 16384, 16384};
    const std::size_t threshold = 200000;
    for (const std::size_t n : {threshold - 1, threshold}) {
        SCOPED_TRACE(n);
        const Bytes input(text.begin(), text.begin() + static_cast<long>(n));
        const Outcome o = encode(input, short_member(), threshold, s);
        EXPECT_EQ(o.report.shares > 0, n >= threshold);
        expect_same(encode(input, short_member(), kOneThread, s), o);
    }
}

bool have_lhasa() { return have_host_tool("/usr/bin/lhasa"); }

TEST(ParallelMatchSearch, ArchivesUnpackWithLhasaAndTheDecoder) {
    TempDir dir;
    PackHarness harness;
    lzh::EncoderState& es = lzh::encoder_state(harness.codec().encoder);
    es.parallel.min_input = 0;
    es.parallel.max_threads = 6;
    // Planned for as many processors as threads, so that the input is shared out on a machine
    // (or under a taskset) that lets the process use one processor only.
    es.parallel.processors = 6;
    es.parallel.warm_up = 16384;
    es.parallel.min_share = 32768;
    for (const Input& input : large_inputs()) {
        SCOPED_TRACE(input.label);
        write_file("in.bin", input.bytes);
        std::string source = "in.bin";
        const std::string name = "OUT.BIN";
        ASSERT_EQ(harness.pack(source, &name), "");
        EXPECT_GT(es.parallel_report.shares, 0u);
        ASSERT_NO_THROW(lzh::extract_file_to_decoded_file(harness.codec(), "bios.rom", UINT32_MAX));
        EXPECT_EQ(read_file("original.tmp"), input.bytes);
        if (have_lhasa()) {
            const RunResult test = run_process({"/usr/bin/lhasa", "t", "bios.rom"});
            EXPECT_EQ(test.status, 0) << test.out << test.err;
            const RunResult extract = run_process({"/usr/bin/lhasa", "-xqf", "bios.rom"});
            ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
            EXPECT_EQ(read_file("OUT.BIN"), input.bytes);
            std::filesystem::remove("OUT.BIN");
        }
    }
}

}  // namespace
