// encode-golden OUTDIR [FILE...]: packs a fixed, varied set of inputs and writes every archive
// into OUTDIR, so that a change to the encoder can be checked to give the same bytes for all of
// them (bench/encode_golden.sh keeps and compares their SHA-256 sums).
//
// Each input is packed twice: once in a fresh codec, and once in a codec shared by the whole
// sequence in a fixed order, as pakex does for several options in one run; the shared codec
// keeps its text window between members, and its stale bytes steer the final matches.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pack_harness.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

struct Input {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        const std::size_t take = std::min(n - out.size(), bytes.size());
        if (take == 0) break;
        out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
    }
    return out;
}

std::vector<Input> inputs(const std::vector<std::string>& extra_files) {
    std::vector<Input> all;
    const std::vector<CorpusFile> corpus = encoder_corpus();
    for (std::size_t i = 0; i < corpus.size(); ++i)
        all.push_back({"corpus" + std::to_string(i), corpus[i].bytes});

    // Lengths around the window fill and slide boundaries, for several kinds of content.
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 100, 255, 256, 257, 1000};
    for (std::size_t k = 1; k <= 8; ++k)
        for (long d : {-257L, -256L, -1L, 0L, 1L, 255L, 256L, 257L}) {
            const long n = static_cast<long>(k * 8192) + d;
            if (n <= 70000) sizes.push_back(static_cast<std::size_t>(n));
        }
    sizes.push_back(70000);
    const struct {
        const char* kind;
        std::size_t corpus_index;
    } kinds[] = {{"text", 3}, {"code", 4}, {"zeros", 5}, {"random", 6}, {"mixed", 10}, {"repeats", 9}};
    for (const auto& k : kinds)
        for (std::size_t n : sizes)
            all.push_back({std::string(k.kind) + std::to_string(n), prefix(corpus[k.corpus_index].bytes, n)});
    for (std::size_t n : {3000u, 20000u, 70000u})
        all.push_back({"debruijn" + std::to_string(n), de_bruijn_text(21, n)});
    for (std::size_t i = 0; i < extra_files.size(); ++i)
        all.push_back({"file" + std::to_string(i), read_file(extra_files[i])});
    return all;
}

void pack_into(PackHarness& harness, const Input& input, const std::string& archive) {
    write_file("in.bin", input.bytes);
    const std::string name = "IN.BIN";
    const std::string fatal = harness.pack("in.bin", &name, "4080:0", archive);
    if (!fatal.empty() || !harness.packed()) {
        std::fprintf(stderr, "packing %s failed: %s\n", input.name.c_str(), fatal.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: encode-golden OUTDIR [FILE...]\n");
        return 2;
    }
    std::vector<std::string> extra(argv + 2, argv + argc);
    for (std::string& f : extra) f = std::filesystem::absolute(f).string();
    const std::vector<Input> all = inputs(extra);
    std::filesystem::create_directories(argv[1]);
    std::filesystem::current_path(argv[1]);
    {
        PackHarness shared;
        for (const Input& input : all) pack_into(shared, input, "shared-" + input.name + ".lzh");
    }
    for (const Input& input : all) {
        PackHarness fresh;
        pack_into(fresh, input, "fresh-" + input.name + ".lzh");
    }
    std::filesystem::remove("in.bin");
    std::printf("%zu inputs, %zu archives\n", all.size(), 2 * all.size());
    return 0;
}
