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
//   - the image changed where the flow changes nothing (a listing, which must leave every
//     byte), or anywhere but at the checksum bytes where the flow only recomputes the checksum
//     (an extraction);
//   - the image changed, apart from its recomputed checksum, although its one option reported a
//     failure (a status other than 0, or a message on the console channel other than the
//     warnings in kWarnings), or although the option found nothing to act on;
//   - the checksum changed anywhere but at the two bytes the boot-block record places (at the
//     end of its checksum page), or to other values than the sum of the bytes before it and the
//     second byte moved by as much as the first;
//   - a successful option did something else to the chain than it said (chain_contents.h, the
//     members before and after the run): a release that removed other members than the ones it
//     reported, or changed the decoded bytes of any other; an add that removed more than the
//     member it replaced, added more than one, or changed the decoded bytes of any other; an
//     extraction whose file holds other bytes than some member's decoded data (or the keyboard
//     ROM's), or that wrote a file although it found nothing;
//   - an input file (the ROM, the archive, ...) changed;
//   - a failed run left "original.tmp" behind (unless the extraction kept it aside on purpose);
//   - a file in the directory grew past kLargestFile (work bounded by a size field), or a file
//     appeared that is neither an input, a scratch file of the program nor a name the flow
//     may write.
// Crashes, sanitizer reports, leaks and hangs are libFuzzer's to catch.
//
// Inputs keep their length: the mutator (mutate_keeping_length, with the aimed changes of
// image_mutator.h) overwrites bytes, words and dwords of member headers (sizes, method, type
// word, name length), of the data behind them, of the boot-block record and anywhere, moves
// stretches of the chain, lets libFuzzer mutate a small region in place, and changes the
// control bytes.
//
// Adding a target (e.g. another front end's command):
//   1. Write a function returning a WholeRunFlow in fuzz/whole_run_flows.h (or your own header):
//      name, command line from the control bytes, script, the input files it needs, what it
//      may do to the image and what a successful option does to the chain, and for another
//      front end its program name and `runner` (an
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
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "chain_contents.h"
#include "image_mutator.h"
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

// What a flow may do to the image's bytes.
enum class ImageChange {
    nothing,        // a listing (a preview): every byte stays
    checksum_only,  // an extraction: at most the checksum is recomputed
    edits,          // a release or an add
};

// What a successful option of the flow does to the chain (see the checks at the top).
enum class ChainEffect { none, release, extract, add };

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
    ImageChange image_change = ImageChange::edits;
    ChainEffect effect = ChainEffect::none;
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

// True when `after` differs from `before` at most in the two checksum bytes that the record of
// `before` places, recomputed: the first the sum of all bytes before it, the second changed by
// as much as the first. Every run but a preview recomputes the checksum, a failed one too, so
// an image whose checksum was wrong may change there and only there.
inline bool only_checksum_recomputed(const std::uint8_t* before, const Bytes& after) {
    const std::size_t first = first_difference(before, after.data(), after.size());
    if (first == after.size()) return true;
    const std::optional<std::size_t> at = checksum_offset(before, after.size());
    if (!at || first < *at || *at + 2 > after.size()) return false;
    if (first_difference(before + *at + 2, after.data() + *at + 2, after.size() - *at - 2) != after.size() - *at - 2)
        return false;
    const std::uint8_t sum = byte_sum(after.data(), *at);
    return after[*at] == sum && after[*at + 1] == static_cast<std::uint8_t>(before[*at + 1] + sum - before[*at]);
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// What a run did to the image and the files beside it, for the checks.
struct RunFacts {
    const WholeRunFlow& flow;
    const Control& control;
    const std::uint8_t* before;  // the image as the input held it
    const Bytes& after;          // the image file after the run
    const RunOutput& run;
    bool unchanged = false;
    bool failed = false;
};

// A release that reported its modules removed took those from the chain and nothing else:
// every other member is there with its decoded bytes, and no whole member came in. One that
// found nothing left the image as it was.
inline std::string release_fault(const RunFacts& facts) {
    const std::size_t released = count_of(facts.run.out, "ROM is release");
    if (released == 0) {
        if (facts.unchanged || only_checksum_recomputed(facts.before, facts.after)) return "";
        return "the image changed, though the release found nothing to release";
    }
    const Bytes before(facts.before, facts.before + facts.after.size());
    bool cut_off = false;
    std::optional<ChainEntry> cut_member;
    const std::vector<ChainEntry> old_chain = chain_contents(before, &cut_off, &cut_member);
    const std::vector<ChainEntry> new_chain = chain_contents(facts.after);
    std::vector<ChainEntry> came_in = whole_entries(entries_missing_from(new_chain, old_chain));
    // The member the end of the area cut off was in the image all along: moved up, it may now
    // stand in the area whole.
    if (cut_member) {
        const auto brought = std::find(came_in.begin(), came_in.end(), *cut_member);
        if (brought != came_in.end()) came_in.erase(brought);
    }
    if (!came_in.empty()) return "after the release the chain holds a member, or member data, it did not hold before";
    const std::size_t removed = entries_missing_from(old_chain, new_chain).size();
    // A release moves the chain up; a later option of the same run may release the member
    // that it brought into the area, which the chain before did not count.
    const bool later_release = cut_off && removed < released && facts.flow.several_options &&
                               facts.flow.several_options(facts.control);
    if (removed != released && !later_release)
        return "the release reported " + std::to_string(released) + " module(s) released, but " + std::to_string(removed) +
               " left the chain";
    return "";
}

// The type word of the LZH archive the command line names, if it names one of the flow's files
// that is an archive: an add puts such an archive in as it is, with its own type word (only the
// slot series stamp their slot's), in place of the module of the option's kind.
inline std::optional<std::uint16_t> named_archive_type_word(const RunFacts& facts) {
    for (const std::string& argument : facts.flow.arguments(facts.control))
        for (const auto& [name, bytes] : facts.flow.files)
            if (argument == name && bytes.size() >= 19 && std::memcmp(bytes.data() + 2, "-lh", 3) == 0)
                return static_cast<std::uint16_t>(bytes[17] | bytes[18] << 8);
    return std::nullopt;
}

// An add put one whole member in (the keyboard ROM counts as one) and took out only members of
// one type word, which the chain holds again: the ones it replaced (or, from an archive put in
// as it is, the archive's member in their place). Every other member is there with its decoded
// bytes.
inline std::string add_fault(const RunFacts& facts) {
    const Bytes before(facts.before, facts.before + facts.after.size());
    const std::vector<ChainEntry> old_chain = chain_contents(before);
    const std::vector<ChainEntry> new_chain = chain_contents(facts.after);
    const std::vector<ChainEntry> added = whole_entries(entries_missing_from(new_chain, old_chain));
    const std::vector<ChainEntry> lost = entries_missing_from(old_chain, new_chain);
    if (added.size() > 1) return "the add put " + std::to_string(added.size()) + " members into the chain";
    if (lost.empty()) return "";
    // The member that replaced them: the one added, or (an add of what the chain held already)
    // a whole member of theirs that is still there.
    const std::uint16_t replaced = lost.front().type_word;
    const std::optional<std::uint16_t> archive_type = named_archive_type_word(facts);
    const auto replaces = [&](const ChainEntry& e) {
        return e.role == ChainEntry::Role::member && e.is_whole() &&
               (e.type_word == replaced || e.type_word == archive_type);
    };
    const bool held_again = added.empty() ? std::any_of(new_chain.begin(), new_chain.end(), replaces) : replaces(added.front());
    for (const ChainEntry& entry : lost) {
        if (entry.role != ChainEntry::Role::member || entry.type_word != replaced || !held_again)
            return "the add changed or removed a member it did not replace";
    }
    return "";
}

// An extraction that reported its module wrote the decoded data of a member of the image (or
// the keyboard ROM's bytes) into its file; one that found nothing wrote no file.
inline std::string extract_fault(const RunFacts& facts) {
    const std::size_t extracted = count_of(facts.run.out, "ROM is extract");
    std::optional<Bytes> written;
    for (const std::string& name : facts.flow.outputs(facts.control))
        if (std::filesystem::exists(name)) written = read_bytes(name);
    if (extracted == 0) return written ? "the extraction wrote a file, though it found nothing to extract" : "";
    if (!written) return "the extraction reported its module extracted, but wrote no file";
    const Bytes before(facts.before, facts.before + facts.after.size());
    for (const ChainEntry& entry : chain_contents(before)) {
        if ((entry.is_whole() && entry.bytes == *written) || entry.readable == *written) return "";
    }
    return "the extracted file holds " + std::to_string(written->size()) +
           " bytes that are no member's decoded data and not the keyboard ROM";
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
    RunFacts facts{flow, control, data, after, run};
    facts.unchanged = same_size && changes.empty();
    context += "\nchanged bytes:" + changes;
    const std::vector<std::string> failures = failure_lines(run.err);
    facts.failed = run.status != 0 || !failures.empty();
    if (after.size() != image_size)
        return "the image is " + std::to_string(after.size()) + " bytes long after the run" + context;
    if (!facts.unchanged && flow.image_change == ImageChange::nothing)
        return "the image changed, though the flow changes nothing" + context;
    const bool checksum_only = facts.unchanged || only_checksum_recomputed(data, after);
    if (!checksum_only && flow.image_change == ImageChange::checksum_only)
        return "the image changed beyond its checksum, though the flow only recomputes it" + context;
    const bool one_option = !flow.several_options || !flow.several_options(control);
    if (facts.failed && one_option && !checksum_only)
        return "the image changed, though the run reported a failure" + context;
    for (const auto& [name, bytes] : flow.files)
        if (read_bytes(name) != bytes) return "the run changed its input file " + name + context;
    const bool kept_aside = run.err.find("fails its CRC check") != std::string::npos;
    if (facts.failed && !kept_aside && std::filesystem::exists(kDecodedFile))
        return std::string("a failed run left ") + kDecodedFile + " behind" + context;
    if (!facts.failed) {
        std::string wrong;
        switch (flow.effect) {
            case ChainEffect::release: wrong = release_fault(facts); break;
            case ChainEffect::add: wrong = add_fault(facts); break;
            case ChainEffect::extract: wrong = extract_fault(facts); break;
            case ChainEffect::none: break;
        }
        if (!wrong.empty()) return wrong + context;
    }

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

// Up to four changes, each an aimed change to the image (image_mutator.h) or, one time in ten,
// a control byte.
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
        if (rng() % 10 == 0)
            data[image_size + rng() % kControlBytes] = static_cast<std::uint8_t>(rng());
        else
            mutate_image_once(rng, data, image_size, headers, region_mutator);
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
