// The microcode blocks: an update's header, and where the boot block keeps its own updates.
#include <optional>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/image_facts.h"
#include "pakex/microcode_update.h"
#include "pakex/probe.h"

namespace pakex {

std::optional<MicrocodeUpdate> read_microcode_update(const std::uint8_t* block) {
    for (std::uint32_t field = 0; field <= 20; field += 4) {
        if (read_u32(block + field) == 0) return std::nullopt;
    }
    const microcode::Header h = microcode::read_header(block);
    return MicrocodeUpdate{h, microcode::package_name(h.processor_flags),
                           microcode::word_sum(block, microcode::kBlockSize) == 0};
}

std::vector<std::uint32_t> boot_block_update_offsets(const std::uint8_t* top, std::size_t count, bool two_mbit) {
    std::vector<std::uint32_t> offsets;
    const long record = find_boot_block_record(top, count);
    if (record < 0 || static_cast<std::size_t>(record) + BootBlockRecord::kMicrocodeField + 2 > count) return offsets;
    const std::uint32_t updates = read_u16(top + record + BootBlockRecord::kMicrocodeField);
    // The record points behind the first block; a 1 Mbit boot block keeps its blocks 4 KB apart.
    const std::uint32_t back = two_mbit ? 0x1000 : 0x800;
    const std::uint32_t step = two_mbit ? microcode::kBlockSize : 2 * microcode::kBlockSize;
    if (updates < back) return offsets;  // the first block would begin before the buffer
    for (std::uint64_t at = updates - back; at + microcode::kBlockSize <= count && read_u16(top + at + 4) != 0xFFFF;
         at += step)
        offsets.push_back(static_cast<std::uint32_t>(at));
    return offsets;
}

}  // namespace pakex
