#include "reports.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "option_flows.h"
#include "pakex/archive_files.h"
#include "pakex/chain_walk.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/files.h"
#include "pakex/image_facts.h"
#include "pakex/member_header.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

constexpr int kFirstColumn = 19;
constexpr int kColumnStep = 21;
constexpr int kLastSeparatorColumn = 62;

// Removes a scratch file when the step that made it is left, also by a fatal error.
class ScratchFile {
public:
    explicit ScratchFile(const char* name) : name_(name) {}
    ~ScratchFile() { platform::remove_file(name_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

private:
    const char* name_;
};

}  // namespace

void copy_out_microcode(OptionRun& run, const WalkMember& member, MicrocodeReport& report) {
    edit::EditSession& session = run.session;
    platform::Console& console = run.console;
    report.microcode_size = member.original_size;
    // Data left by an earlier run must never be reported as this image's.
    platform::remove_file(kMicrocodeData);

    const bool stored = member::is_lh0(session.image().at(member.window) + member.position);
    const std::uint32_t start = stored ? member.position + member.header_size + 2u : member.position;
    const std::uint32_t count = stored ? member.length : member.footprint;
    // The copy stops where the area does; what it holds is what the report reads.
    const std::vector<std::uint8_t> bytes = session.area_bytes({member.window, start}, count);

    ScratchFile copy_guard(kMemberCopy);
    platform::Stream copy = platform::Stream::open(kMemberCopy, "w+b");
    if (!copy) {
        console.messagef("Can't create %s file", kMemberCopy);
        report.microcode_size = 0;
        return;
    }
    const bool written = bytes.size() == count && copy.write(bytes.data(), bytes.size()) == bytes.size();
    if (!copy.close() || !written) {
        console.messagef("Can't write %s file", kMemberCopy);
        report.microcode_size = 0;
        return;
    }
    // The data file is left as it always has been; the report reads the bytes from memory.
    if (stored) {
        if (platform::rename_file(kMemberCopy, kMicrocodeData)) report.microcode_data = bytes;
    } else {
        lzh::MemberDecode decoded = session.decode(bytes, member::kLargestModule);
        lzh::write_decoded_file(console, decoded, kMemberCopy);
        if (platform::rename_file(kDecodedFile, kMicrocodeData)) report.microcode_data = std::move(decoded.data);
    }
}

void print_microcode_entry(platform::Console& console, const std::uint8_t* buffer, std::size_t size,
                           MicrocodeReport& report) {
    const std::uint64_t position = report.microcode_position;
    report.microcode_position += microcode::kBlockSize;
    if (position + microcode::kBlockSize > size) return;
    const std::optional<MicrocodeUpdate> update = read_microcode_update(buffer + position);
    if (!update || !update->checksum_ok) return;

    console.printf("%-5s", update->package);
    console.printf("  %02X   %04X", update->revision & 0xFFu, update->signature & 0xFFFFu);
    console.move_to_column(report.microcode_column);
    if (report.microcode_column > kLastSeparatorColumn) {
        console.print("\n");
        report.microcode_column = kFirstColumn;
    } else {
        console.print("|  ");
        report.microcode_column += kColumnStep;
    }
}

void print_microcode_report(OptionRun& run, MicrocodeReport& report) {
    platform::Console& console = run.console;
    console.print("\n                      ** Micro Code Information **\n");
    console.print("Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n");
    console.print_rule("------------------+--------------------+--------------------+-------------------");
    report.microcode_column = kFirstColumn;

    if (report.microcode_size != 0) {
        // Only the bytes that were really copied out count, in whole blocks.
        std::vector<std::uint8_t> data = std::move(report.microcode_data);
        data.resize(std::min<std::size_t>(data.size(), report.microcode_size));
        report.microcode_position = 0;
        while (report.microcode_position + microcode::kBlockSize <= data.size())
            print_microcode_entry(console, data.data(), data.size(), report);
        platform::remove_file(kMicrocodeData);
    }

    // The boot block: the top 64 KB of the image.
    std::vector<std::uint8_t> top = run.session.top_as_written();
    const std::size_t got = top.size();
    top.resize(kWindowSize, 0);
    for (const std::uint32_t offset : boot_block_update_offsets(top.data(), got, run.session.is_2mbit())) {
        report.microcode_position = offset;
        print_microcode_entry(console, top.data(), got, report);
    }
}

}  // namespace pakex
