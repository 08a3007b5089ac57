// In-process throughput of the codec: packing a file into the scratch archive, extracting it
// again, and the CRC-16. Whole-run figures against other LHA programs come from the
// side-by-side scripts beside this file.
#include <benchmark/benchmark.h>

#include <string>

#include "pack_harness.h"
#include "pakex/codec.h"
#include "run_helpers.h"

namespace {

using namespace pakex::testing;
using Bytes = std::vector<std::uint8_t>;

// About 1 MB of the encoder corpus (text, x86 code, bitmaps, runs and noise), end to end.
const Bytes& sample_input() {
    static const Bytes input = [] {
        Bytes all;
        while (all.size() < (1u << 20)) {
            for (const CorpusFile& file : encoder_corpus()) all.insert(all.end(), file.bytes.begin(), file.bytes.end());
        }
        all.resize(1u << 20);
        return all;
    }();
    return input;
}

void BM_PackMember(benchmark::State& state) {
    TempDir dir;
    write_file("input.bin", sample_input());
    PackHarness harness;
    for (auto _ : state) {
        std::string source = "input.bin";
        const std::string fatal = harness.pack(source);
        if (!fatal.empty()) state.SkipWithError(fatal.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_input().size()));
}
BENCHMARK(BM_PackMember)->Unit(benchmark::kMillisecond);

void BM_ExtractMember(benchmark::State& state) {
    TempDir dir;
    write_file("input.bin", sample_input());
    PackHarness harness;
    harness.pack("input.bin");
    if (!harness.packed()) state.SkipWithError("the input did not pack");
    for (auto _ : state) pakex::lzh::extract_file_to_decoded_file(harness.codec(), "bios.rom", UINT32_MAX);
    if (read_file("original.tmp") != sample_input()) state.SkipWithError("extraction differs from the input");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_input().size()));
}
BENCHMARK(BM_ExtractMember)->Unit(benchmark::kMillisecond);

void BM_Crc16(benchmark::State& state) {
    pakex::lzh::Codec codec(nullptr);
    const Bytes& input = sample_input();
    for (auto _ : state) {
        codec.running_crc = 0;
        codec.update_crc(input.data(), input.size());
        benchmark::DoNotOptimize(codec.running_crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Crc16);

}  // namespace

BENCHMARK_MAIN();
