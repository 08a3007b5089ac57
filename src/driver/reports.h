#pragma once
// The reports of the listing: the space report, and the microcode report that ends it (the
// updates carried in the data of the 0x4001 member and those kept uncompressed in the boot
// block, four entries to a line).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pakex/image_facts.h"

namespace pakex {
struct OptionRun;
struct WalkMember;
namespace platform { class Console; }
namespace edit { struct ChainView; }


// Total, used and remaining compressed code space.
void print_space_report(OptionRun& run, const edit::ChainView& chain);

struct MicrocodeReport {
    std::uint32_t microcode_size = 0;      // original size of the 0x4001 member visited; 0: none
    std::uint64_t microcode_position = 0;  // wide, so a position computed from the record cannot wrap
    int microcode_column = 19;             // where the separator after the next entry goes
    std::vector<std::uint8_t> microcode_data;  // what copy_out_microcode put into "CPU_FILE.STV"
};

// Copies the 0x4001 member visited by the walk out of the image into "CPU_FILE.STV" (its
// original data), through "FILE_BUF.BIN" and, for a compressed member, the decoder.
void copy_out_microcode(OptionRun& run, const WalkMember& member, MicrocodeReport& report);

// The heading, the member's updates (then "CPU_FILE.STV" is deleted) and the boot block's.
void print_microcode_report(OptionRun& run, MicrocodeReport& report);

// Prints the block at report.microcode_position of buffer[0, size) when it is a valid update
// and always advances the position by one block. A block that does not fit whole in the
// buffer is not read.
void print_microcode_entry(platform::Console& console, const std::uint8_t* buffer, std::size_t size,
                           MicrocodeReport& report);

}  // namespace pakex
