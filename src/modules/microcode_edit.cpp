// The CPU microcode module's updates added and removed: the module is read back as updates,
// changed, and written as the DOS command line's "/cpucode" writes it.
#include <algorithm>

#include "session_state.h"
#include "pakex/image_facts.h"
#include "pakex/member_header.h"

namespace pakex::edit {

namespace {

namespace mc = microcode;

// The name the module's member carries: the file "/cpucode" takes by default.
constexpr const char* kModuleName = "CPUCODE.BIN";

// Where the boot block's updates lie, as file offsets, and their bytes as they stand.
struct BootBlockUpdates {
    std::vector<std::uint32_t> offsets;
    std::vector<std::vector<std::uint8_t>> bytes;
};

BootBlockUpdates boot_block_updates(const ImageState& image) {
    BootBlockUpdates found;
    const std::uint32_t top = image.image_base + kTopOfImage;
    const std::uint32_t length = image.file.length();
    if (top >= length) return found;
    const std::size_t count = std::min<std::size_t>(kWindowSize, length - top);
    const std::uint8_t* bytes = image.file.data() + top;
    for (const std::uint32_t at : boot_block_update_offsets(bytes, count, image.is_2mbit())) {
        if (!read_microcode_update(bytes + at)) continue;
        found.offsets.push_back(top + at);
        found.bytes.emplace_back(bytes + at, bytes + at + microcode::kBlockSize);
    }
    return found;
}

}  // namespace

// The updates of every microcode member, in chain order; refused when one cannot be read back.
static EditOutcome current_updates(EditSession& session, std::vector<mc::Update>& updates) {
    for (const ChainEntry& entry : session.chain().entries) {
        const WalkMember& m = entry.walked;
        if (m.is_kbc_rom || m.type_word != kMicrocodeType) continue;
        const lzh::MemberDecode decoded = session.decode(session.area_bytes(m.place(), m.footprint), member::kLargestModule);
        EditOutcome outcome;
        outcome.position = m.row;
        if (!decoded.decoded()) {
            outcome.refusal = EditRefusal::decode_failed;
            outcome.detail = decoded.status == lzh::DecodeStatus::too_large ? "its original size is too large"
                                                                             : decoded.message("the module");
            return outcome;
        }
        const mc::ParsedFile parsed = mc::parse_module_content(decoded.data.data(), decoded.data.size());
        if (!parsed.error.empty()) {
            outcome.refusal = EditRefusal::microcode_damaged;
            outcome.detail = parsed.error;
            return outcome;
        }
        updates.insert(updates.end(), parsed.updates.begin(), parsed.updates.end());
    }
    return {};
}

// Writes the module's new updates (releasing it when none is left) and checks that the boot
// block's updates stayed where they are; any refusal puts the image back as it was.
static EditOutcome write_updates(EditSession& session, EditSession::State& state, const std::vector<mc::Update>& updates,
                                 MicrocodeChange& change) {
    const BootBlockUpdates boot_block = boot_block_updates(state.image);
    const AreaCopy before = copy_area(state.image);
    EditOutcome outcome;
    if (updates.empty()) {
        change.released = true;
        const std::optional<FoundMember> module = session.find_kind(kCpucode, std::nullopt, outcome);
        if (module) session.release(*module);
    } else {
        const std::vector<std::uint8_t> content = mc::module_content(updates);
        MemorySource source(content);
        AddRequest request;
        request.kind = kCpucode;
        request.name = kModuleName;
        request.source = &source;
        QuietEvents quiet;
        outcome = session.add(request, quiet);
    }
    if (!outcome.done()) return outcome;
    // A compressed area that reaches over the boot block's updates would move or overwrite them
    // as the module changes: they are never written.
    for (std::size_t i = 0; i < boot_block.offsets.size(); ++i) {
        const std::uint8_t* now = state.image.file.data() + boot_block.offsets[i];
        if (!std::equal(boot_block.bytes[i].begin(), boot_block.bytes[i].end(), now)) {
            restore_area(state.image, before);
            outcome.refusal = EditRefusal::boot_block_moved;
            outcome.position = boot_block.offsets[i];
            return outcome;
        }
    }
    change.changed = true;
    return outcome;
}

EditOutcome EditSession::add_microcode(const std::vector<mc::Update>& added, bool force, MicrocodeChange& change) {
    change = {};
    std::vector<mc::Update> updates;
    if (EditOutcome read = current_updates(*this, updates); !read.done()) return read;
    change.merged = mc::merge_updates(updates, added, force);
    const bool any = std::any_of(change.merged.begin(), change.merged.end(),
                                 [](const mc::MergeNote& n) { return n.action != mc::MergeAction::kept; });
    if (!any) return {};
    return write_updates(*this, *state_, updates, change);
}

EditOutcome EditSession::remove_microcode(std::uint32_t signature, std::optional<std::uint32_t> flags,
                                          MicrocodeChange& change) {
    change = {};
    std::vector<mc::Update> updates;
    if (EditOutcome read = current_updates(*this, updates); !read.done()) return read;
    change.removed = mc::remove_updates(updates, signature, flags);
    if (change.removed.empty()) return EditOutcome::refused(EditRefusal::no_such_update);
    return write_updates(*this, *state_, updates, change);
}

}  // namespace pakex::edit
