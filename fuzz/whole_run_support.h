#pragma once
// Whole runs of pakex in-process on damaged images, for the libFuzzer targets and for the CTest
// replay of their corpora (which must run the same checks).
//
// An input is an image of one of the two lengths the family has (0x20000 or 0x40000 bytes)
// followed by kControlBytes control bytes, which the target reads to choose its option, the
// character typed at a slot menu and the like. A target (a WholeRunFlow) turns the control bytes
// into a command line and the text on standard input; check_whole_run writes the image and the
// flow's input files into a private scratch directory, runs run_pakex there with that text as
// standard input (end of input after it) and returns what the run did wrong, "" when nothing:
//   - the image file changed length;
//   - the image changed although its one option reported a failure (a status other than 0, or
//     a message on the console channel other than the warnings in kWarnings), apart from the
//     checksum that every run but a preview recomputes, or although the flow changes nothing
//     (a listing, which must leave every byte);
//   - a failed run left "original.tmp" behind (unless the extraction kept it aside on purpose);
//   - a file in the directory grew past kLargestFile (work bounded by a size field), or a file
//     appeared that is neither an input, a scratch file of the program nor a name the flow
//     may write.
// Crashes, sanitizer reports, leaks and hangs are libFuzzer's to catch.
//
// Inputs keep their length: the mutator (mutate_keeping_length) overwrites bytes, words and
// dwords of member headers (sizes, method, type word, name length), of the data behind them, of
// the boot-block record and anywhere, moves stretches of the chain, and lets libFuzzer mutate a
// small region in place.
//
// Adding a target (e.g. another front end's command):
//   1. Write a function returning a WholeRunFlow in fuzz/whole_run_flows.h (or your own header):
//      name, command line from the control bytes, script, the input files it needs, whether it
//      may change the image, and for another front end its program name and `runner` (an
//      in-process run of its main with captured streams; the default is pakex's run_pakex).
//   2. fuzz/<name>_fuzz.cpp: #include "whole_run_flows.h" and
//      PAKEX_WHOLE_RUN_FUZZ_TARGET(pakex::fuzz::your_flow()).
//   3. Add <name>_fuzz to the list in fuzz/whole_run.cmake and to fuzz/run.sh.
//   4. Seeds: add the flow to tools/make_fuzz_seeds.cpp (make-fuzz-seeds fuzz/corpus) and commit
//      fuzz/corpus/<name>/; tests/whole_run_corpus_test.cpp replays every flow of
//      all_whole_run_flows() over its corpus and fuzz/regressions/<name>/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "pakex/scratch_files.h"
#include "run_helpers.h"

namespace pakex::fuzz {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kOneMbit = 0x20000;
constexpr std::size_t kTwoMbit = 0x40000;
constexpr std::size_t kControlBytes = 4;
// No output of a run may come near this: a module decodes to at most 1 MiB.
constexpr std::uintmax_t kLargestFile = 2u << 20;
constexpr const char* kImageName = "IMG.BIN";

// Console lines that warn but do not report a failure: the data of a member fails its CRC (the
// caller decides what that is worth), a member of a method the extraction does not know.
constexpr const char* kWarnings[] = {"CRC error in ", "Unknown method: "};

struct Control {
    std::uint8_t option = 0;  // which option of the flow's list
    std::uint8_t choice = 0;  // the character typed at a menu
    std::uint8_t variant = 0; // which input file, a second option, ...
    std::uint8_t extra = 0;
};

struct WholeRunFlow {
    std::string name;
    // The program name the command line starts with, and the run of a whole command line in
    // the current directory with the script as standard input; empty: pakex's run_pakex.
    std::string program = "pakex";
    std::function<testing::RunResult(const std::vector<std::string>& args, const std::string& script)> runner;
    // The command line after the program name, from the control bytes; empty: skip the input.
    std::function<std::vector<std::string>(const Control&)> arguments;
    // What standard input holds (end of input after it).
    std::function<std::string(const Control&)> script;
    // Input files written next to the image before each run.
    std::vector<std::pair<std::string, Bytes>> files;
    // Files the flow may write besides the image and the program's scratch files.
    std::function<std::vector<std::string>(const Control&)> outputs;
    bool changes_nothing = false;  // a listing: the image must stay byte-identical
    // True for a command line of several options: one may fail and the others change the image.
    // Otherwise a reported failure is the one option's, and the image must stay as it was.
    std::function<bool(const Control&)> several_options;
};

inline bool is_image_input(std::size_t size) {
    return size == kOneMbit + kControlBytes || size == kTwoMbit + kControlBytes;
}

inline Control control_of(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* c = data + size - kControlBytes;
    return {c[0], c[1], c[2], c[3]};
}

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

inline Bytes read_bytes(const std::string& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// The harness's own loops over whole images are kept out of the coverage and comparison
// tracing: traced, they cost more than the run they check, and their comparisons mean nothing
// to the fuzzer.
#if defined(__clang__)
#define PAKEX_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define PAKEX_UNTRACED
#endif

// The first offset below `size` where `a` and `b` differ, or `size`.
PAKEX_UNTRACED inline std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x, y;
        __builtin_memcpy(&x, a + i, 8);
        __builtin_memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    for (; i < size; ++i)
        if (a[i] != b[i]) return i;
    return size;
}

PAKEX_UNTRACED inline std::uint8_t byte_sum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

// A private directory for the scratch files of the runs (the program writes them into the
// current directory), in /dev/shm when there is one: each run writes and replaces an image.
// Made on first use and removed at exit.
class ScratchDirectory {
public:
    static const ScratchDirectory& get() {
        static const ScratchDirectory dir;
        return dir;
    }
    const std::filesystem::path& path() const { return path_; }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    ScratchDirectory() {
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            ::access(shm.c_str(), W_OK) == 0 ? shm : std::filesystem::temp_directory_path();
        std::string pattern = (base / "pakex-whole-run-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    std::filesystem::path path_;
};

// Works in the scratch directory, emptied of what the last run left, while it lives; the
// process's own directory is current again afterwards (libFuzzer writes corpus files and
// artifacts by relative names).
class InScratchDirectory {
public:
    InScratchDirectory() : previous_(std::filesystem::current_path()) {
        const std::filesystem::path& dir = ScratchDirectory::get().path();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
        std::filesystem::current_path(dir);
    }
    ~InScratchDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

using RunOutput = testing::RunResult;

// The console lines of `err` that report a failure.
inline std::vector<std::string> failure_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const bool warning = std::any_of(std::begin(kWarnings), std::end(kWarnings),
                                         [&](const char* w) { return line.rfind(w, 0) == 0; });
        if (!warning) lines.push_back(line);
    }
    return lines;
}

// True when `after` differs from `before` at most in the two checksum bytes at the end of a
// 4 KB page, recomputed: the first the sum of all bytes before it, the second changed by as
// much as the first. Every run but a preview recomputes the checksum, a failed one too, so an
// image whose checksum was wrong may change there and only there.
inline bool only_checksum_recomputed(const std::uint8_t* before, const Bytes& after) {
    const std::size_t first = first_difference(before, after.data(), after.size());
    if (first == after.size()) return true;
    const std::size_t at = (first % 0x1000 == 0xFFF) ? first - 1 : first;
    if (at % 0x1000 != 0xFFE || at + 2 > after.size()) return false;
    if (first_difference(before + at + 2, after.data() + at + 2, after.size() - at - 2) != after.size() - at - 2)
        return false;
    const std::uint8_t sum = byte_sum(after.data(), at);
    return after[at] == sum && after[at + 1] == static_cast<std::uint8_t>(before[at + 1] + sum - before[at]);
}

// The run of `args` on the image in `data`, and what it did wrong.
inline std::string find_fault(const WholeRunFlow& flow, const Control& control, const std::vector<std::string>& args,
                              const std::uint8_t* data, std::size_t size, RunOutput& run, Bytes& after) {
    const InScratchDirectory in_scratch;
    const std::size_t image_size = size - kControlBytes;
    write_bytes(kImageName, data, image_size);
    for (const auto& [name, bytes] : flow.files) write_bytes(name, bytes.data(), bytes.size());
    const std::string script = flow.script(control);
    run = flow.runner ? flow.runner(args, script) : testing::run_pakex_in_process(args, {}, script);
    after = read_bytes(kImageName);

    std::string command;
    for (const std::string& a : args) command += a + " ";
    std::string context = "\ncommand line: " + command + "\nstatus " + std::to_string(run.status) +
                                "\nstandard output:\n" + run.out + "\nconsole channel:\n" + run.err;
    const bool same_size = after.size() == image_size;
    std::string changes;
    for (std::size_t i = 0, shown = 0; same_size && i < image_size; ++i, ++shown) {
        i += first_difference(data + i, after.data() + i, image_size - i);
        if (i == image_size) break;
        if (shown == 8) {
            changes += " ...";
            break;
        }
        char text[40];
        std::snprintf(text, sizeof text, " %05zX:%02X>%02X", i, data[i], after[i]);
        changes += text;
    }
    const bool unchanged = same_size && changes.empty();
    context += "\nchanged bytes:" + changes;
    const std::vector<std::string> failures = failure_lines(run.err);
    const bool failed = run.status != 0 || !failures.empty();
    if (after.size() != image_size)
        return "the image is " + std::to_string(after.size()) + " bytes long after the run" + context;
    if (!unchanged && flow.changes_nothing) return "the image changed, though the flow changes nothing" + context;
    const bool one_option = !flow.several_options || !flow.several_options(control);
    if (failed && one_option && !unchanged && !only_checksum_recomputed(data, after))
        return "the image changed, though the run reported a failure" + context;
    const bool kept_aside = run.err.find("fails its CRC check") != std::string::npos;
    if (failed && !kept_aside && std::filesystem::exists(kDecodedFile))
        return std::string("a failed run left ") + kDecodedFile + " behind" + context;

    std::set<std::string> allowed = {kImageName};
    for (const auto& file : flow.files) allowed.insert(file.first);
    for (const char* scratch : kWorkingFiles) allowed.insert(scratch);
    if (flow.outputs)
        for (const std::string& name : flow.outputs(control)) allowed.insert(name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (!allowed.count(name)) return "the run left the file " + name + " behind" + context;
        if (entry.is_regular_file() && entry.file_size() > kLargestFile)
            return "the run wrote " + std::to_string(entry.file_size()) + " bytes into " + name + context;
    }
    return "";
}

struct WholeRunReport {
    bool ran = false;
    RunOutput run;
    Bytes image_after;  // the image file after the run
    std::string wrong;  // what the run did wrong, "" when nothing (see the top)
};

// Runs the flow on one input in the scratch directory and checks what it did.
inline WholeRunReport inspect_whole_run(const WholeRunFlow& flow, const std::uint8_t* data, std::size_t size) {
    WholeRunReport report;
    if (!is_image_input(size)) return report;
    const Control control = control_of(data, size);
    std::vector<std::string> args = flow.arguments(control);
    if (args.empty()) return report;
    args.insert(args.begin(), flow.program);
    report.ran = true;
    report.wrong = find_fault(flow, control, args, data, size, report.run, report.image_after);
    return report;
}

inline std::string check_whole_run(const WholeRunFlow& flow, const std::uint8_t* data, std::size_t size) {
    return inspect_whole_run(flow, data, size).wrong;
}

// ---- The length-keeping mutator ----

// Mutates `size` bytes in place and returns how many it produced (at most `size`).
using RegionMutator = std::size_t (*)(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Offsets of the member headers in the image: where "-lh?-" stands at offset 2.
PAKEX_UNTRACED inline std::vector<std::size_t> member_headers(const std::uint8_t* image, std::size_t size) {
    std::vector<std::size_t> found;
    for (std::size_t p = 2; p + 5 <= size && found.size() < 128; ++p) {
        const void* hit = std::memchr(image + p, '-', size - 5 - p + 1);
        if (!hit) break;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - image);
        if (p + 5 <= size && image[p + 1] == 'l' && image[p + 2] == 'h' && image[p + 4] == '-') found.push_back(p - 2);
    }
    return found;
}

inline std::uint32_t interesting_value(std::minstd_rand& rng, std::uint32_t old, unsigned width) {
    static constexpr std::uint32_t kValues[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                                0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x10001,
                                                0x20000,    0x40000,    0x100000,   0x7FFFFFFF, 0x80000000, 0x8500FEDC,
                                                0xFFFFFFFE, 0xFFFFFFFF, 0x4000,     0x4001,     0x4080,     0x4086,
                                                0x40A0,     0x40A4,     0x7000,     0xB000,     0xE000,     0xF000};
    const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    switch (rng() % 4) {
        case 0: return kValues[rng() % std::size(kValues)] & mask;
        case 1: return (old + 1 + rng() % 64) & mask;
        case 2: return (old - 1 - rng() % 64) & mask;
        default: return static_cast<std::uint32_t>(rng()) & mask;
    }
}

inline void put_value(std::uint8_t* image, std::size_t size, std::size_t at, std::uint32_t value, unsigned width) {
    for (unsigned k = 0; k < width && at + k < size; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::uint32_t get_value(const std::uint8_t* image, std::size_t size, std::size_t at, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < width && at + k < size; ++k) v |= std::uint32_t{image[at + k]} << (8 * k);
    return v;
}

// One field of one member header (or the first bytes of its data) overwritten; the header sum
// is made right again half the time, so that damage behind it is reached too.
inline void mutate_member_field(std::minstd_rand& rng, std::uint8_t* image, std::size_t size,
                                const std::vector<std::size_t>& headers) {
    const std::size_t h = headers[rng() % headers.size()];
    struct Field {
        unsigned offset, width;
    };
    static constexpr Field kFields[] = {{0, 1},  {1, 1},  {2, 1},  {5, 1},  {6, 1},  {7, 4},  {7, 1},  {11, 4},
                                        {11, 2}, {13, 2}, {15, 2}, {17, 2}, {19, 1}, {20, 1}, {21, 1}, {9, 2}};
    if (rng() % 5 == 0) {
        // The stream: block size and code tables at the start of the data.
        const std::size_t data = h + 2 + image[h] + rng() % 16;
        const unsigned width = 1u << (rng() % 3);
        put_value(image, size, data, interesting_value(rng, get_value(image, size, data, width), width), width);
    } else {
        const Field f = kFields[rng() % std::size(kFields)];
        put_value(image, size, h + f.offset, interesting_value(rng, get_value(image, size, h + f.offset, f.width), f.width),
                  f.width);
    }
    if (rng() % 2 == 0 && h + 2 + image[h] <= size) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < image[h]; ++i) sum = static_cast<std::uint8_t>(sum + image[h + 2 + i]);
        image[h + 1] = sum;
    }
}

// Up to four changes, each: a member field, the boot-block record, any byte/word/dword, a
// stretch of the chain moved, a small region through libFuzzer, or a control byte.
inline std::size_t mutate_keeping_length(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                                         RegionMutator region_mutator) {
    if (!is_image_input(size)) {
        // An input from elsewhere is made an erased 1 Mbit image, which the mutations build on.
        const std::size_t want = kOneMbit + kControlBytes;
        if (max_size < want) return size;
        std::memset(data, 0xFF, want);
        return want;
    }
    std::minstd_rand rng(seed);
    const std::size_t image_size = size - kControlBytes;
    const std::vector<std::size_t> headers = member_headers(data, image_size);
    const unsigned rounds = 1 + rng() % 4;
    for (unsigned round = 0; round < rounds; ++round) {
        switch (rng() % 10) {
            case 0: case 1: case 2: case 3:
                if (!headers.empty()) {
                    mutate_member_field(rng, data, image_size, headers);
                    break;
                }
                [[fallthrough]];
            case 4: {
                // The boot-block record: area limit, decompression header and microcode offsets.
                const std::uint8_t* top = data + image_size - 0x10000;
                const void* hit = memmem(top, 0x10000, "*BBSS*", 6);
                if (hit) {
                    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) +
                                           6 + rng() % 10;
                    put_value(data, image_size, at, interesting_value(rng, get_value(data, image_size, at, 2), 2), 2);
                    break;
                }
                [[fallthrough]];
            }
            case 5: case 6: {
                // A small region, near a header two times in three.
                const std::size_t length = 1 + rng() % 64;
                std::size_t at = rng() % (image_size - length);
                if (!headers.empty() && rng() % 3 != 0)
                    at = std::min(headers[rng() % headers.size()] + rng() % 48, image_size - length);
                std::uint8_t region[64];
                std::memcpy(region, data + at, length);
                const std::size_t got = region_mutator(region, length, length);
                std::memcpy(data + at, region, std::min(got, length));
                break;
            }
            case 7:
                data[image_size + rng() % kControlBytes] = static_cast<std::uint8_t>(rng());
                break;
            case 8: {
                const unsigned width = 1u << (rng() % 3);
                const std::size_t at = rng() % (image_size - width);
                put_value(data, image_size, at, interesting_value(rng, get_value(data, image_size, at, width), width), width);
                break;
            }
            default: {
                // A stretch moved a little: a chain whose members overlap or leave gaps.
                const std::size_t length = 16 + rng() % 4096;
                const std::size_t from = headers.empty() ? rng() % (image_size - length)
                                                         : std::min(headers[rng() % headers.size()], image_size - length);
                const std::size_t shift = 1 + rng() % 64;
                const std::size_t to = rng() % 2 ? std::min(from + shift, image_size - length) : (from >= shift ? from - shift : 0);
                std::memmove(data + to, data + from, length);
                break;
            }
        }
    }
    return size;
}

// A stretch of the second input over the first at the same place, when their lengths agree.
inline std::size_t cross_over_keeping_length(const std::uint8_t* data1, std::size_t size1, const std::uint8_t* data2,
                                             std::size_t size2, std::uint8_t* out, std::size_t max_out, unsigned seed) {
    if (size1 > max_out) return 0;
    std::memcpy(out, data1, size1);
    if (size1 != size2 || !is_image_input(size1)) return size1;
    std::minstd_rand rng(seed);
    const std::size_t length = 1 + rng() % 8192;
    const std::size_t at = rng() % (size1 - length);
    std::memcpy(out + at, data2 + at, length);
    return size1;
}

}  // namespace pakex::fuzz

// Defines the libFuzzer entry points of a target that runs `flow_expression` (a WholeRunFlow).
#define PAKEX_WHOLE_RUN_FUZZ_TARGET(flow_expression)                                                          \
    extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);     \
    static const pakex::fuzz::WholeRunFlow& pakex_fuzz_flow() {                                                \
        static const pakex::fuzz::WholeRunFlow flow = (flow_expression);                                       \
        return flow;                                                                                           \
    }                                                                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                        \
        const std::string wrong = pakex::fuzz::check_whole_run(pakex_fuzz_flow(), data, size);                 \
        if (!wrong.empty()) {                                                                                  \
            std::fprintf(stderr, "\n%s: %s\n", pakex_fuzz_flow().name.c_str(), wrong.c_str());               \
            std::abort();                                                                                      \
        }                                                                                                      \
        return 0;                                                                                              \
    }                                                                                                          \
    extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size, \
                                                   unsigned int seed) {                                        \
        return pakex::fuzz::mutate_keeping_length(data, size, max_size, seed, LLVMFuzzerMutate);               \
    }                                                                                                          \
    extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,            \
                                                     const std::uint8_t* data2, std::size_t size2,            \
                                                     std::uint8_t* out, std::size_t max_out, unsigned int seed) { \
        return pakex::fuzz::cross_over_keeping_length(data1, size1, data2, size2, out, max_out, seed);          \
    }
