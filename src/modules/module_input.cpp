// Turning an add's content into the one-member archive that goes into the chain: read, converted
// where its form asks for it, packed, and tested as an option ROM where its kind is one.
#include <algorithm>
#include <cstring>

#include "module_input.h"
#include "session_state.h"
#include "pakex/bytes.h"
#include "pakex/converters.h"
#include "pakex/files.h"
#include "pakex/kbc_rom.h"
#include "pakex/member_header.h"

namespace pakex::edit {

namespace {

// An executable's header must reach past its header-size word (bytes 8 and 9).
constexpr std::size_t kExecutableHeaderSizeEnd = 10;
// The head of an executable read before its payload: what the BIOS's copy buffer holds.
constexpr std::size_t kExecutableHead = 0x8000;
// The BMP's file and information headers and its colour table.
constexpr std::size_t kBitmapHeadBytes = 118;
// What the classification of the content looks at.
constexpr std::size_t kFirstBytes = 64;
// A keyboard-controller ROM's length mark lies in its first 32 KB.
constexpr std::size_t kKbcHead = 0x8000;

EditOutcome refusal(EditRefusal why) { return EditOutcome::refused(why); }

bool is_option_rom_kind(std::uint8_t kind_code) { return kind(kind_code).series != Series::none; }

Placement placement_for(const AddRequest& request, bool old_bios) {
    if (request.placement) return *request.placement;
    if (request.kind == kIsa) return isa_placement(request.isa_segment);
    return placement_of(request.kind, old_bios);
}

}  // namespace

std::vector<std::uint8_t> read_up_to(ModuleSource& source, std::size_t limit) {
    source.rewind();
    return platform::read_growing(source, std::min<std::size_t>(limit, 1u << 16), limit);
}

std::optional<std::array<std::uint8_t, 4>> pci_ids(const std::uint8_t* rom, std::size_t count) {
    if (count < 0x1A) return std::nullopt;
    const std::size_t data = read_u16(rom + 0x18);
    if (data + 8 > count) return std::nullopt;
    return std::array<std::uint8_t, 4>{rom[data + 4], rom[data + 5], rom[data + 6], rom[data + 7]};
}

void take_rom_head(PreparedModule& module, std::vector<std::uint8_t> head) {
    if (head.size() > kRomHeadSize) head.resize(kRomHeadSize);
    module.rom_head_length = static_cast<std::uint16_t>(head.size());
    head.resize(kRomHeadSize, 0);
    module.rom_head = std::move(head);
    module.pci_ids = pci_ids(module.rom_head.data(), module.rom_head_length);
}

CutPayload cut_payload(ModuleSource& source) {
    CutPayload cut;
    const std::vector<std::uint8_t> head = read_up_to(source, kExecutableHead);
    if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') {
        cut.outcome = refusal(EditRefusal::not_executable);
        return cut;
    }
    if (head.size() < kExecutableHeaderSizeEnd) {
        cut.outcome = refusal(EditRefusal::executable_too_short);
        cut.outcome.size = head.size();
        return cut;
    }
    // The header's size, in paragraphs, says where the payload starts.
    const std::size_t payload_at = read_u16(head.data() + 8) * 16u;
    std::vector<std::uint8_t> whole = read_up_to(source, payload_at + member::kLargestModule + 1);
    if (whole.size() > payload_at + member::kLargestModule) {
        cut.outcome = refusal(EditRefusal::module_too_large);
        cut.outcome.size = whole.size() - payload_at;
        return cut;
    }
    if (whole.size() > payload_at) cut.payload.assign(whole.begin() + static_cast<long>(payload_at), whole.end());
    return cut;
}

std::uint32_t kbc_length_of(ModuleSource& source) {
    const std::vector<std::uint8_t> head = read_up_to(source, kKbcHead);
    return kbc_rom_length(head.data(), head.size());
}

std::optional<PreparedModule> EditSession::take_archive(const AddRequest& request, std::vector<std::uint8_t> bytes,
                                                        EditOutcome& outcome) {
    outcome = {};
    const std::uint8_t* m = bytes.data();
    if (bytes.size() < member::kFixedFields || !(member::is_lh5(m) || member::is_lh0(m)) ||
        member::header_size(m) + 2u < member::kFixedFields || member::compressed_size(m) == member::kEndMark ||
        (member::is_lh0(m) && member::compressed_size(m) != member::original_size(m))) {
        outcome.refusal = EditRefusal::not_an_archive;
        return std::nullopt;
    }
    const std::uint32_t header_bytes = member::header_size(m) + 2u;
    if (header_bytes > kHeaderRoom) {
        outcome.refusal = EditRefusal::header_too_long;
        outcome.size = header_bytes;
        return std::nullopt;
    }
    const std::uint64_t footprint = member::footprint(m);
    if (footprint >= kMemberLimit) {
        outcome.refusal = EditRefusal::member_too_large;
        outcome.size = footprint;
        return std::nullopt;
    }
    // The end byte behind the data may be missing from an archive written without it.
    if (bytes.size() + 1 < footprint) {
        outcome.refusal = EditRefusal::archive_cut_short;
        outcome.have = bytes.size();
        outcome.size = footprint;
        return std::nullopt;
    }
    if (member::original_size(m) == 0) {
        outcome.refusal = EditRefusal::empty_module;
        return std::nullopt;
    }
    // A member that claims more than any module decodes to could never be taken out again.
    if (member::original_size(m) > member::kLargestModule) {
        outcome.refusal = EditRefusal::module_too_large;
        outcome.size = member::original_size(m);
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(footprint), 0);
    PreparedModule module;
    module.kind = request.kind;
    module.form = InputForm::archive;
    module.name = request.name;
    module.placement = placement_for(request, old_bios());
    module.isa_segment = request.isa_segment;
    module.archive = std::move(bytes);
    return module;
}

void EditSession::read_rom_head_from_archive(PreparedModule& module, std::span<const std::uint8_t> archive,
                                             EditEvents& events) {
    const lzh::MemberDecode decoded = decode(archive, member::kLargestModule);
    events.rom_decoded(decoded);
    take_rom_head(module, decoded.data);
}

EditOutcome EditSession::test_option_rom(const PreparedModule& module) const {
    const std::uint8_t* rom = module.rom_head.data();
    bool valid = module.rom_head_length >= 2 && rom[0] == 0x55 && rom[1] == 0xAA;
    if (valid && module.kind == kIsa) {
        // The count is a signed 16-bit product: from byte 2 = 64 on it is not positive and
        // nothing is summed. Bytes the file does not have are not summed.
        if (rom[2] < 64) {
            const std::size_t count = std::min<std::size_t>(rom[2] * 512u, module.rom_head_length);
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
            valid = sum == 0;
        }
    }
    return valid ? EditOutcome{} : refusal(EditRefusal::not_option_rom);
}

// The steps of one add, in the order the DOS tool took them; each tells the caller's events.
class Preparation {
public:
    Preparation(EditSession& session, const AddRequest& request, EditEvents& events, EditOutcome& outcome)
        : session_(session), request_(request), source_(*request.source), events_(events), outcome_(outcome) {}

    std::optional<PreparedModule> run();

private:
    std::optional<PreparedModule> keyboard_rom();
    std::optional<PreparedModule> archive();
    std::optional<PreparedModule> packed(InputForm form, ModuleSource& content);
    std::optional<PreparedModule> converted_and_packed(InputForm form);
    std::optional<PreparedModule> payload();
    // The option-ROM tests of a module whose head is read.
    std::optional<PreparedModule> tested(PreparedModule module);
    std::optional<PreparedModule> refused(EditRefusal why) {
        outcome_.refusal = why;
        return std::nullopt;
    }
    PackPlan plan(InputForm form) const {
        PackPlan p;
        p.form = form;
        p.source_name = request_.name;
        p.member_name = request_.name;
        p.load_address_text = placement().load_address_text;
        p.packing = request_.packing;
        return p;
    }
    Placement placement() const { return placement_for(request_, session_.old_bios()); }
    bool rom_test() const { return is_option_rom_kind(request_.kind) && !session_.old_bios(); }

    EditSession& session_;
    const AddRequest& request_;
    ModuleSource& source_;
    EditEvents& events_;
    EditOutcome& outcome_;
};

std::optional<PreparedModule> Preparation::run() {
    outcome_ = {};
    if (request_.kind == kPci && session_.old_bios()) return refused(EditRefusal::pci_on_old_bios);
    if (request_.kind == kKbc) return keyboard_rom();
    const std::vector<std::uint8_t> first = read_up_to(source_, kFirstBytes);
    auto starts_with = [&](const char* text, std::size_t at) {
        const std::size_t n = std::strlen(text);
        return first.size() >= at + n && std::memcmp(first.data() + at, text, n) == 0;
    };
    const InputForm form = first.size() >= 5 && starts_with("-lh", 2) ? InputForm::archive
                           : request_.kind == kMib                  ? InputForm::mib_text
                           : starts_with("BM", 0)                   ? InputForm::bitmap
                           : starts_with("MZ", 0)                   ? InputForm::executable
                                                                    : InputForm::raw;
    events_.reading_as(form);
    switch (form) {
        case InputForm::archive: return archive();
        case InputForm::mib_text:
        case InputForm::bitmap: return converted_and_packed(form);
        case InputForm::executable: return payload();
        case InputForm::raw:
        case InputForm::kbc_rom: break;
    }
    std::optional<PreparedModule> module = packed(InputForm::raw, source_);
    if (!module || !rom_test()) return module;
    take_rom_head(*module, read_up_to(source_, kRomHeadSize));
    return tested(std::move(*module));
}

std::optional<PreparedModule> Preparation::keyboard_rom() {
    if (!session_.is_2mbit()) return refused(EditRefusal::kbc_needs_2mbit);
    events_.reading_as(InputForm::kbc_rom);
    const std::uint32_t length = kbc_length_of(source_);
    if (length == 0) return refused(EditRefusal::not_kbc_rom);
    std::vector<std::uint8_t> rom = read_up_to(source_, length);
    if (rom.size() < length) return refused(EditRefusal::not_kbc_rom);
    PreparedModule module;
    module.kind = kKbc;
    module.form = InputForm::kbc_rom;
    module.name = request_.name;
    module.kbc_length = length;
    module.archive = std::move(rom);
    events_.module_ready(InputForm::kbc_rom);
    return module;
}

std::optional<PreparedModule> Preparation::archive() {
    std::vector<std::uint8_t> bytes = read_up_to(source_, kArchiveReadLimit);
    std::optional<PreparedModule> module = session_.take_archive(request_, std::move(bytes), outcome_);
    if (!module) return module;
    events_.module_ready(InputForm::archive);
    if (!rom_test()) return module;
    const std::vector<std::uint8_t> archive = module->archive;
    session_.read_rom_head_from_archive(*module, archive, events_);
    return tested(std::move(*module));
}

std::optional<PreparedModule> Preparation::packed(InputForm form, ModuleSource& content) {
    const std::optional<lzh::EncodedArchive> archive = session_.pack(content, plan(form), events_, outcome_);
    if (!archive) return std::nullopt;
    // What was just packed, as far as a read of the archive file would take.
    std::vector<std::uint8_t> bytes = archive->bytes;
    if (bytes.size() > kArchiveReadLimit) bytes.resize(kArchiveReadLimit);
    std::optional<PreparedModule> module = session_.take_archive(request_, std::move(bytes), outcome_);
    if (module) {
        module->form = form;
        events_.module_ready(form);
    }
    return module;
}

std::optional<PreparedModule> Preparation::converted_and_packed(InputForm form) {
    Conversion conversion;
    conversion.form = form;
    if (form == InputForm::mib_text) {
        source_.rewind();
        std::uint8_t buffer[4096];
        std::size_t have = 0, at = 0;
        conversion.bytes = convert::mib_document([&]() -> int {
            if (at == have) {
                have = source_.read(buffer, sizeof buffer);
                at = 0;
                if (have == 0) return -1;
            }
            return buffer[at++];
        });
        // A text that could not be read whole makes no document; the converter had its
        // document under way by then.
        if (source_.failed()) {
            conversion.bytes.clear();
            conversion.refusal = refusal(EditRefusal::no_source);
            conversion.refused_while_writing = true;
        }
    } else {
        const bool epa = request_.kind == kEpa;
        const int first_flag = epa ? 0 : 1;
        const int second_flag = epa ? 0 : session_.image().logo_palette_flag;
        // The headers alone tell a picture too large for a module, before its rows are read.
        const std::vector<std::uint8_t> head = read_up_to(source_, kBitmapHeadBytes);
        convert::PlanarBitmap planar = convert::logo_bitmap(head, first_flag, second_flag, member::kLargestModule);
        if (planar.ok() || planar.while_writing) {
            const std::vector<std::uint8_t> bmp = read_up_to(source_, convert::kLargestBitmapFile);
            planar = convert::logo_bitmap(bmp, first_flag, second_flag, member::kLargestModule);
        }
        if (source_.failed()) {
            conversion.refusal = refusal(EditRefusal::no_source);
            conversion.refused_while_writing = true;
        } else if (planar.ok()) {
            conversion.bytes = std::move(planar.bytes);
        } else {
            EditOutcome why = refusal(EditRefusal::conversion_failed);
            why.detail = convert::refusal_text(planar, request_.name);
            conversion.refusal = why;
            conversion.refused_while_writing = planar.while_writing;
        }
    }
    if (!events_.converted(plan(form), conversion)) return refused(EditRefusal::stopped);
    if (conversion.refusal) {
        outcome_ = *conversion.refusal;
        return std::nullopt;
    }
    MemorySource content(conversion.bytes);
    std::optional<PreparedModule> module = packed(form, content);
    if (!module || !rom_test()) return module;
    take_rom_head(*module, read_up_to(source_, kRomHeadSize));
    return tested(std::move(*module));
}

std::optional<PreparedModule> Preparation::payload() {
    CutPayload cut = cut_payload(source_);
    if (!cut.outcome.done()) {
        outcome_ = cut.outcome;
        return std::nullopt;
    }
    if (!events_.payload_cut(cut.payload)) return refused(EditRefusal::stopped);
    // What was copied before a read failed is not the whole payload.
    if (source_.failed()) return refused(EditRefusal::no_source);
    if (cut.payload.empty()) return refused(EditRefusal::no_payload);
    MemorySource content(cut.payload);
    // The payload is packed under the executable's own name.
    std::optional<PreparedModule> module = packed(InputForm::executable, content);
    if (!module || !rom_test()) return module;
    take_rom_head(*module, read_up_to(source_, kRomHeadSize));
    return tested(std::move(*module));
}

std::optional<PreparedModule> Preparation::tested(PreparedModule module) {
    outcome_ = session_.test_option_rom(module);
    if (!outcome_.done()) return std::nullopt;
    return module;
}

std::optional<PreparedModule> EditSession::prepare(const AddRequest& request, EditEvents& events, EditOutcome& outcome) {
    Preparation preparation(*this, request, events, outcome);
    return preparation.run();
}

EditOutcome EditSession::add(const AddRequest& request, EditEvents& events) {
    EditOutcome outcome;
    std::optional<PreparedModule> module = prepare(request, events, outcome);
    if (!module) return outcome;
    return put(*module, events);
}

}  // namespace pakex::edit
