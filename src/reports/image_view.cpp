/*
 * Turns the raw bytes of a BIOS image into an ImageView that the reports can print without reading
 * the file again. read_image_bytes drives the work: it probes the bytes, fixes the layout, walks
 * the chain of members and then adds checksum, microcode and boot-block marks to the same view.
 * The order matters, since the walk starts and measures against the area set by the layout, and
 * the microcode search reads the data the walk has decoded. On failure the result carries a
 * problem and a message in place of an image.
 */
#include "pakex/reports/image_view.h"

#include "pakex/reports/boot_block.h"
#include <algorithm>

#include "pakex/image_facts.h"
#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/files.h"
#include "pakex/kbc_rom.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/microcode_update.h"
#include "pakex/probe.h"

namespace pakex::reports {

namespace {

// Text of blanks only, or empty text, finds nothing: npos + 1 wraps to 0 and the whole string is
// erased. "AB  " finds index 1 and keeps two characters.
std::string without_trailing_blanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The file offset just past the member, where the walk looks next.
std::uint32_t file_end_of(const MemberView& view) { return view.offset + view.footprint; }

// The decoder over the image's own bytes; nothing reaches a file.
class MemberDecoder {
public:
    // Needs view.offset to lie within `bytes`, or the subtraction wraps. A footprint that runs
    // past the end of the file is cut to what is there, so a truncated member is still tried. A
    // view marked too_large keeps its initial decode result.
    void decode(std::span<const std::uint8_t> bytes, MemberView& view) {
        if (view.too_large) return;
        const std::size_t available = std::min<std::size_t>(view.footprint, bytes.size() - view.offset);
        view.decode = decoder_.decode_member(bytes.subspan(view.offset, available), kMaxOriginalSize, lzh::Oversize::cut);
    }

private:
    lzh::Decoder decoder_;
};

// The header fields every member view takes from the bytes at `header` (`available` readable).
void read_header_fields(const std::uint8_t* header, std::size_t available, MemberView& view) {
    // The fixed fields are read without a look at `available`, so the caller must have them
    // readable; the length is tested just for the CRC and the header checksum, whose places depend
    // on the header's own contents.
    view.header_size = member::header_size(header);
    view.method.assign(reinterpret_cast<const char*>(header + member::kMethod), 5);
    view.data_size = member::compressed_size(header);
    view.original_size = member::original_size(header);
    view.load_offset = member::load_offset(header);
    view.type_word = member::type_word(header);
    // The CRC stands behind the name, so its place moves with the name's length. One that ends
    // exactly at the last readable byte is still read.
    const std::size_t crc_at = member::data_crc_offset(member::name_length(header));
    if (crc_at + 2 <= available) view.crc = read_u16(header + crc_at);
    // The header checksum covers HS bytes from offset 2.
    if (std::size_t{view.header_size} + 2 <= available) view.header_checksum_ok = header[member::kHeaderChecksum] == member::header_checksum(header);
    view.too_large = view.original_size > kMaxOriginalSize;
}

// Builds member 0 from the bytes at the image base, which must not lie past the end of the file.
// The shown compressed size and the footprint come from different functions and may differ.
MemberView system_bios_view(const ImageView& image) {
    const std::span<const std::uint8_t> bytes = image.bytes();
    const std::uint32_t base = image.state.image_base;
    // Zero-filled, so that a file ending inside the header gives zeros for the rest instead of
    // stray memory.
    std::uint8_t header[kSystemBiosHeaderRead] = {};
    const std::size_t got = std::min<std::size_t>(sizeof header, bytes.size() - base);
    std::copy_n(bytes.begin() + base, got, header);
    MemberView view;
    view.index = 0;
    view.role = MemberRole::system_bios;
    view.offset = base;
    view.item = "System BIOS";
    view.name = stored_name(header, got, kSystemBiosNameMax);
    view.shown_original = member::original_size(header);
    view.shown_compressed = system_bios_footprint(header);
    // Kept in 64 bits until it is cut to the file. With 20000h bytes left, a claimed 30000h is
    // stored as 20000h, and ends_in_file becomes false to record the cut.
    const std::uint64_t footprint = member::footprint(bytes.data() + base);
    view.footprint = static_cast<std::uint32_t>(std::min<std::uint64_t>(footprint, bytes.size() - base));
    view.ends_in_file = footprint <= bytes.size() - base;
    read_header_fields(bytes.data() + base, bytes.size() - base, view);
    return view;
}

// Serves both the members the walk accepts and the one it refuses. It does not decode; the caller
// does that where it is wanted.
MemberView walked_view(const ImageView& image, const WalkMember& m) {
    const ImageState& state = image.state;
    MemberView view;
    view.index = m.row;
    view.offset = m.file_offset();
    view.footprint = m.footprint;
    view.shown_compressed = m.footprint;
    // Widened before the addition: FFFFFFF0h + 20h would wrap to 10h in 32 bits and seem to fit.
    view.ends_past_area = std::uint64_t{view.offset} + m.footprint > image.area_end;
    view.ends_in_file = std::uint64_t{view.offset} + m.footprint <= image.bytes().size();
    if (m.is_kbc_rom) {
        view.role = MemberRole::kbc_rom;
        view.item = "Keyboard ROM";
        view.kind = kind(kKbc).short_name;
        // Shows the low 16 bits alone, so a length of 12000h is shown as 2000h; data_size and
        // original_size keep the full value.
        view.shown_original = m.length & 0xFFFFu;
        view.data_size = m.length;
        view.original_size = m.length;
        return view;
    }
    // The name is read from the window buffer, and in_window stops it at the window's end.
    const std::uint8_t* header = state.at(m.window) + m.position;
    const std::size_t in_window = kWindowSize - m.position;
    view.item = without_trailing_blanks(listing_name(m.type_word, m.load_offset));
    view.name = stored_name(header, in_window, kMemberNameMax);
    view.kind = kind_short_name_of(m.type_word);
    view.shown_original = m.original_size;
    // The header is read from the file: a header may run on into the second window.
    const std::span<const std::uint8_t> bytes = image.bytes();
    read_header_fields(bytes.data() + view.offset, bytes.size() - view.offset, view);
    return view;
}

// Lists updates from decoded microcode modules first, then from the boot block. The entry's offset
// counts from the start of the decoded module in the first case and from the start of the file in
// the second.
void add_microcode(ImageView& image) {
    for (const MemberView& m : image.members) {
        if (m.role != MemberRole::module || m.type_word != kMicrocodeType || !m.decode.decoded()) continue;
        const std::vector<std::uint8_t>& data = m.decode.data;
        for (microcode::Listed& l : microcode::list_module_updates(data.data(), data.size()))
            image.microcode.push_back({false, m.index, static_cast<std::uint32_t>(l.offset), std::move(l)});
    }
    const std::span<const std::uint8_t> bytes = image.bytes();
    // The boot block is sought 10000h past the image base: a base of 20000h gives 30000h. A file
    // that ends there or earlier has none, and returning then keeps the next subtraction from
    // wrapping.
    const std::size_t top = image.state.image_base + 0x10000u;
    if (top >= bytes.size()) return;
    const std::size_t count = std::min<std::size_t>(kWindowSize, bytes.size() - top);
    for (const std::uint32_t at : boot_block_update_offsets(bytes.data() + top, count, image.state.is_2mbit())) {
        const std::uint8_t* block = bytes.data() + top + at;
        std::optional<microcode::Listed> l = microcode::examine_update(block, microcode::kBlockSize);
        // The scan passes over what the BIOS's report takes for no update at all; whatever it
        // or the update's own header claims to be one is judged.
        if (!l || (!l->is_update && !read_microcode_update(block))) continue;
        // The update keeps its offset within the scanned block, the entry its file offset: 800h in
        // a block at 30000h is stored as 800h and 30800h. The member index -1 stands for no
        // module.
        l->offset = at;
        image.microcode.push_back({true, -1, static_cast<std::uint32_t>(top + at), std::move(*l)});
    }
}

// Turns the window-relative limits of the state into file offsets. Window index 0 is tested first,
// so it decides the layout even where is_2mbit would hold.
void set_layout(ImageView& image) {
    const ImageState& s = image.state;
    const std::uint32_t window_offset = s.first_window.offset;
    if (s.first_window.index == 0) {
        image.layout = Layout::no_header;
        image.windows = {{window_offset, kWindowSize}};
        image.area_end = window_offset + s.area_limit;
    } else if (s.is_2mbit()) {
        image.layout = Layout::two_mbit;
        image.windows = {{0, kWindowSize}, {kSecondWindowOffset, kWindowSize}};
        // The area runs on through the second window.
        image.area_end = kSecondWindowOffset + s.area_limit;
    } else {
        image.layout = Layout::one_mbit;
        image.windows = {{window_offset, kWindowSize}};
        image.area_end = window_offset + s.area_limit;
    }
    // The start is relative to the first window in every layout, while a 2 Mbit area ends relative
    // to the second.
    image.area_start = window_offset + s.area_start;
}

// Fills the members in chain order, after the system BIOS when the first window has index 1. The
// hooks write into the locals here, so the end offset and the free space can be taken only after
// walk_chain returns.
void walk(ImageView& image, MemberDecoder& decoder) {
    std::uint32_t used_total = 0;
    std::uint32_t system_bios = 0;
    if (image.state.first_window.index == 1) {
        MemberView sys = system_bios_view(image);
        decoder.decode(image.bytes(), sys);
        system_bios = sys.shown_compressed;
        used_total = system_bios;
        image.members.push_back(std::move(sys));
    }
    // A chain without members thus ends at the start of the area.
    std::uint32_t next = image.area_start;
    int last_row = 0;
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        MemberView view = walked_view(image, m);
        if (view.role == MemberRole::kbc_rom) image.kbc_rom_length = m.length;
        decoder.decode(image.bytes(), view);
        used_total += m.footprint;
        last_row = m.row;
        next = file_end_of(view);
        image.members.push_back(std::move(view));
        return WalkStep::next;
    };
    // A refused member is kept apart from the others, is not decoded and adds nothing to the used
    // total. The chain end is set to its start, not past it; its index follows the last accepted
    // row, or is 1 when there was none.
    hooks.on_damage = [&](const WalkMember& m) {
        image.refused = walked_view(image, m);
        image.refused->index = last_row + 1;
        next = image.refused->offset;
    };
    image.chain_end = walk_chain(image.state, hooks);
    image.chain_end_offset = next;
    image.space = code_space(image.state, system_bios, used_total);
}

}  // namespace

std::uint64_t viewed_extent(std::uint64_t file_length) { return std::min<std::uint64_t>(file_length, kViewedBytes); }

// These names go into the JSON and the title of the map.
const char* layout_name(Layout layout) {
    switch (layout) {
        case Layout::one_mbit: return "1 Mbit";
        case Layout::two_mbit: return "2 Mbit";
        case Layout::no_header: return "no header";
    }
    return "";
}

// The image is handed over only at the end, so every early return leaves it unset and the caller
// can go by problem and message.
ImageReading read_image_bytes(const std::string& name, std::vector<std::uint8_t> bytes,
                              std::optional<std::uint64_t> file_length) {
    ImageReading reading;
    auto image = std::make_unique<ImageView>();
    image->path = name;
    image->state.file.adopt(name, std::move(bytes), file_length);
    const ProbeOutcome probe = probe_open_image(image->state);
    switch (probe.result) {
        case ProbeResult::ok: break;
        case ProbeResult::too_short:
            reading.problem = ReadProblem::too_short;
            reading.message = "CAUTION: " + name + " file is too short for a BIOS image: " + probe.detail;
            return reading;
        default:
            reading.problem = ReadProblem::damaged;
            reading.message = "CAUTION: " + name + " file is damaged: " + probe.detail;
            return reading;
    }
    set_layout(*image);
    MemberDecoder decoder;
    walk(*image, decoder);
    image->checksum = checksum_bytes(image->state);
    // All four signs must be absent before the file is turned away. A damaged chain counts as a
    // sign of the family, so such an image is still returned and its damage can be reported.
    if (image->layout == Layout::no_header && !image->state.checksum_page && image->members.empty() &&
        image->chain_end != WalkEnd::damaged) {
        reading.problem = ReadProblem::not_this_family;
        reading.message = name + " is no BIOS image of this family: it has no decompression header, no boot-block "
                                 "record and no module at its start";
        return reading;
    }
    add_microcode(*image);
    image->marks = find_boot_block_marks(image->bytes(), image->state);
    reading.image = std::move(image);
    return reading;
}

}  // namespace pakex::reports
