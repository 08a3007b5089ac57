// The session itself: opening, what the image holds, the codec and writing back.
#include <algorithm>
#include <cstring>

#include "session_state.h"
#include "pakex/chain_walk.h"
#include "pakex/image_facts.h"
#include "pakex/load_address.h"
#include "pakex/member_header.h"
#include "pakex/probe.h"

namespace pakex::edit {

namespace {

EditOutcome probe_refusal(const ProbeOutcome& probe) {
    EditOutcome outcome;
    outcome.detail = probe.detail;
    switch (probe.result) {
        case ProbeResult::ok: break;
        case ProbeResult::not_found: outcome.refusal = EditRefusal::not_found; break;
        case ProbeResult::cannot_open: outcome.refusal = EditRefusal::cannot_open; break;
        case ProbeResult::too_short: outcome.refusal = EditRefusal::too_short; break;
        case ProbeResult::damaged: outcome.refusal = EditRefusal::damaged; break;
    }
    return outcome;
}

ChainEntry entry_of(const ImageState& image, const WalkMember& m) {
    ChainEntry entry;
    entry.walked = m;
    entry.file_offset = m.file_offset();
    // The name is read in place, as far as the window holds it.
    if (!m.is_kbc_rom)
        entry.stored_name = stored_name(image.at(m.window) + m.position, kWindowSize - m.position, kMemberNameMax);
    return entry;
}

// A source of unknown length (a pipe, a device) read no further than a module can be: what
// lies beyond refuses the module, and the encoder is given no more of it.
class BoundedSource final : public lzh::PackSource {
public:
    BoundedSource(ModuleSource& source, std::uint64_t limit) : source_(source), limit_(limit) {}
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        if (count_ > limit_) return 0;
        const std::size_t got = source_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ + 1 - count_)));
        count_ += got;
        return count_ > limit_ ? 0 : got;
    }
    void rewind() override {
        source_.rewind();
        count_ = 0;
    }
    std::optional<std::uint64_t> length() const override { return source_.length(); }
    bool too_large() const { return count_ > limit_; }
    std::uint64_t count() const { return count_; }

private:
    ModuleSource& source_;
    const std::uint64_t limit_;
    std::uint64_t count_ = 0;
};

}  // namespace

std::optional<std::uint8_t> kind_named(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string option;
    if (name.front() != '/') option = "/";
    option.append(name);
    const std::uint8_t code = find_option_code(option);
    if (code == 0) return std::nullopt;
    return code;
}

Placement placement_of(std::uint8_t kind_code, bool old_bios) {
    const Kind& row = kind(kind_code);
    Placement placement;
    placement.type_word = row.type_word;
    placement.load_address_text = "7000:0";
    if (!row.load_address) return placement;
    if (old_bios && row.old_load_address) {
        placement.load_address_text = row.old_load_address;
        placement.type_word = row.old_type_word;
    } else {
        placement.load_address_text = row.load_address;
    }
    return placement;
}

std::optional<Placement> other_placement(std::string_view address) {
    if (address.size() > kMaxLoadAddressText) return std::nullopt;
    const std::optional<std::uint16_t> segment = hex_field(address, ":");
    if (!segment) return std::nullopt;
    return Placement{std::string(address), *segment};
}

AddressUse address_use(std::uint8_t kind_code) {
    return kind_code == kOther ? AddressUse::required : kind_code == kIsa ? AddressUse::optional : AddressUse::none;
}

bool take_address(AddRequest& request, std::string_view address) {
    if (request.kind == kOther) {
        request.placement = other_placement(address);
        return request.placement.has_value();
    }
    const std::optional<std::uint16_t> segment = hex_field(address, ":/");
    if (segment) request.isa_segment = *segment;
    return segment.has_value();
}

const char* refusal_name(EditRefusal refusal) {
    switch (refusal) {
        case EditRefusal::none: return "none";
        case EditRefusal::stopped: return "stopped";
        case EditRefusal::not_found: return "not_found";
        case EditRefusal::cannot_open: return "cannot_open";
        case EditRefusal::too_short: return "too_short";
        case EditRefusal::damaged: return "damaged";
        case EditRefusal::no_source: return "no_source";
        case EditRefusal::module_too_large: return "module_too_large";
        case EditRefusal::not_an_archive: return "not_an_archive";
        case EditRefusal::header_too_long: return "header_too_long";
        case EditRefusal::member_too_large: return "member_too_large";
        case EditRefusal::archive_cut_short: return "archive_cut_short";
        case EditRefusal::empty_module: return "empty_module";
        case EditRefusal::not_kbc_rom: return "not_kbc_rom";
        case EditRefusal::not_executable: return "not_executable";
        case EditRefusal::executable_too_short: return "executable_too_short";
        case EditRefusal::no_payload: return "no_payload";
        case EditRefusal::conversion_failed: return "conversion_failed";
        case EditRefusal::encode_refused: return "encode_refused";
        case EditRefusal::out_of_memory: return "out_of_memory";
        case EditRefusal::not_option_rom: return "not_option_rom";
        case EditRefusal::pci_on_old_bios: return "pci_on_old_bios";
        case EditRefusal::no_space: return "no_space";
        case EditRefusal::slot_limit: return "slot_limit";
        case EditRefusal::isa_rom_exists: return "isa_rom_exists";
        case EditRefusal::runs_past_area: return "runs_past_area";
        case EditRefusal::no_end_mark: return "no_end_mark";
        case EditRefusal::kbc_present: return "kbc_present";
        case EditRefusal::kbc_needs_2mbit: return "kbc_needs_2mbit";
        case EditRefusal::chain_damaged: return "chain_damaged";
        case EditRefusal::not_found_in_chain: return "not_found_in_chain";
        case EditRefusal::no_such_update: return "no_such_update";
        case EditRefusal::microcode_damaged: return "microcode_damaged";
        case EditRefusal::boot_block_moved: return "boot_block_moved";
        case EditRefusal::several_slots: return "several_slots";
        case EditRefusal::decode_failed: return "decode_failed";
        case EditRefusal::crc_failed: return "crc_failed";
        case EditRefusal::cannot_write: return "cannot_write";
    }
    return "unknown";
}

Placement isa_placement(std::uint16_t segment) {
    const Kind& row = kind(kIsa);
    if (segment != 0) return {row.load_address, row.type_word};
    return {row.unaddressed_load_address, row.unaddressed_type_word};
}

std::size_t MemorySource::read(std::uint8_t* buffer, std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - at_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
}

EditSession::EditSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
EditSession::~EditSession() = default;

std::unique_ptr<EditSession> EditSession::open(const std::string& path, const OpenOptions& options,
                                               EditOutcome& outcome) {
    auto state = std::make_unique<State>();
    const ProbeOutcome probe = probe_image(state->image, path, options.on_wait);
    outcome = probe_refusal(probe);
    // A session that could not be probed still holds the lock (if it was taken), so that the
    // caller can tell about it; it is fit for nothing else.
    return std::unique_ptr<EditSession>(new EditSession(std::move(state)));
}

std::unique_ptr<EditSession> EditSession::from_bytes(std::vector<std::uint8_t> bytes, const std::string& name,
                                                     EditOutcome& outcome) {
    auto state = std::make_unique<State>();
    state->read_by_caller = true;
    state->image.file.adopt(name, std::move(bytes));
    outcome = probe_refusal(probe_open_image(state->image));
    return std::unique_ptr<EditSession>(new EditSession(std::move(state)));
}

const ImageState& EditSession::image() const { return state_->image; }
const platform::FileLock& EditSession::lock() const { return state_->image.file.lock(); }
bool EditSession::is_2mbit() const { return state_->image.is_2mbit(); }
bool EditSession::old_bios() const { return state_->image.old_bios; }

ChainView EditSession::chain() const {
    const ImageState& image = state_->image;
    ChainView view;
    if (image.first_window.index == 1) {
        view.has_system_bios = true;
        std::uint8_t header[kSystemBiosHeaderRead] = {};
        const std::uint32_t length = image.file.length();
        const std::size_t got =
            image.image_base < length ? std::min<std::size_t>(sizeof header, length - image.image_base) : 0;
        std::memcpy(header, image.file.data() + image.image_base, got);
        view.system_bios_original = member::original_size(header);
        view.system_bios_footprint = system_bios_footprint(header);
        view.system_bios_name = stored_name(header, got, kSystemBiosNameMax);
        view.used_total = view.system_bios_footprint;
    }
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        view.entries.push_back(entry_of(image, m));
        view.used_total += m.footprint;
        return WalkStep::next;
    };
    hooks.on_damage = [&](const WalkMember& m) { view.damaged = entry_of(image, m); };
    hooks.on_end_mark = [&](const WalkPlace& end) { view.end_mark = end; };
    view.end = walk_chain(image, hooks);
    view.space = code_space(image, view.system_bios_footprint, view.used_total);
    return view;
}

std::vector<std::uint8_t> EditSession::top_as_written() const { return top_of_image_as_written(state_->image); }

std::vector<std::uint8_t> EditSession::member_bytes(const WalkPlace& place, std::uint32_t footprint) const {
    // A member that runs past the end of the first window of a 2 Mbit image continues at the
    // start of the second. In an over-full area a member may end past area_limit but still
    // inside the window: its bytes there are its own.
    const ImageState& image = state_->image;
    std::vector<std::uint8_t> bytes(footprint, 0xFF);
    const std::uint32_t here = place.position < kWindowSize ? std::min(footprint, kWindowSize - place.position) : 0;
    std::memcpy(bytes.data(), image.at(place.window) + place.position, here);
    if (here < footprint && image.is_2mbit() && !place.window.is_second())
        std::memcpy(bytes.data() + here, image.at(kSecondWindow), footprint - here);
    return bytes;
}

std::vector<std::uint8_t> EditSession::area_bytes(const WalkPlace& from, std::uint32_t count) const {
    // On the first window of a 2 Mbit image the area runs on into the second window; elsewhere
    // the walk guarantees that the bytes lie in the window, and what does not is left out.
    const ImageState& image = state_->image;
    const std::uint32_t start = from.position;
    const bool straddles = image.area_runs_on(from.window);
    const std::uint32_t limit = straddles ? image.area_limit : kWindowSize;
    const std::uint32_t first = start < limit ? std::min(count, limit - start) : 0;
    const std::uint8_t* window = image.at(from.window);
    std::vector<std::uint8_t> bytes(window + start, window + start + first);
    const std::uint32_t rest = count - first;
    if (rest != 0 && straddles) {
        const std::uint8_t* second = image.at(kSecondWindow) + (start + first - limit);
        bytes.insert(bytes.end(), second, second + rest);
    }
    return bytes;
}

std::vector<std::uint8_t> EditSession::bytes() const { return state_->image.file.bytes(); }
bool EditSession::modified() const { return state_->image.file.modified(); }

lzh::MemberDecode EditSession::decode(std::span<const std::uint8_t> archive, std::uint32_t limit) {
    return state_->decoder.decode_member(archive, limit);
}

std::optional<lzh::EncodedArchive> EditSession::pack(ModuleSource& source, const PackPlan& plan, EditEvents& events,
                                                     EditOutcome& outcome) {
    outcome = {};
    if (!events.packing_allowed(plan)) {
        outcome.refusal = EditRefusal::stopped;
        return std::nullopt;
    }
    const lzh::MemberSpec wanted{plan.member_name, plan.load_address_text, plan.show_progress, plan.packing};
    auto refused_by_encoder = [&](const lzh::EncodeProblem& problem) {
        outcome.refusal = problem.refusal == lzh::EncodeRefusal::out_of_memory ? EditRefusal::out_of_memory
                                                                                : EditRefusal::encode_refused;
        outcome.detail = problem.message;
        return std::nullopt;
    };
    if (const std::optional<lzh::EncodeProblem> problem = state_->encoder.check(wanted)) return refused_by_encoder(*problem);
    auto too_large = [&](std::uint64_t size) {
        outcome.refusal = EditRefusal::module_too_large;
        outcome.size = size;
        return std::nullopt;
    };
    if (const std::optional<std::uint64_t> length = source.length(); length && *length > member::kLargestModule)
        return too_large(*length);
    if (!events.packing_begins(plan)) {
        outcome.refusal = EditRefusal::stopped;
        return std::nullopt;
    }
    // The content is packed from its first byte, whatever was read of it to judge it.
    BoundedSource bounded(source, member::kLargestModule);
    bounded.rewind();
    state_->diagnostics.events = &events;
    lzh::EncodedArchive archive = state_->encoder.encode(bounded, wanted);
    state_->diagnostics.events = nullptr;
    if (archive.problem) return refused_by_encoder(*archive.problem);
    if (source.failed()) {
        // Packing what came before the failure would give a module cut short, with its own CRC
        // to match: nothing would tell it from the whole one.
        outcome.refusal = EditRefusal::no_source;
        return std::nullopt;
    }
    if (bounded.too_large()) return too_large(bounded.count());
    if (!events.packed(plan, archive)) {
        outcome.refusal = EditRefusal::stopped;
        return std::nullopt;
    }
    return archive;
}

void EditSession::update_checksum() { pakex::update_checksum(state_->image); }

EditOutcome EditSession::commit() {
    EditOutcome outcome;
    if (state_->read_by_caller) {
        // The caller writes the bytes where they belong; nothing here knows the file.
        return outcome;
    }
    std::string why;
    if (!state_->image.file.commit(&why)) {
        outcome.refusal = EditRefusal::cannot_write;
        outcome.detail = why;
    }
    return outcome;
}

void EditSession::close() { state_->image.file.close(); }

}  // namespace pakex::edit
