#pragma once
// The edit interface: an image opened for editing, what it holds, and the edits every front end
// makes of it (pakex's DOS command line, pakex-image, the page in the browser).
//
// An EditSession holds the image in memory with the run's codec and its slot bookkeeping. Each
// edit returns an EditOutcome: done, or refused with its reason as data; a refused edit leaves
// the image exactly as it was. Nothing here prints, prompts, reads the environment or writes a
// file other than the image itself on commit(); what happens along the way is told to the
// caller's EditEvents, which is also where a front end keeps the scratch files it is known
// for. An event that answers false stops the edit (EditRefusal::stopped, the image unchanged);
// an event that throws abandons it, and the session is then fit only to be discarded.
//
// Several edits may follow one another on one session, as the options of one DOS command line
// do; each sees the image the ones before it left. Nothing reaches the file before commit().
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pakex/chain_walk.h"
#include "pakex/codec.h"
#include "pakex/image_facts.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/microcode_update.h"

namespace pakex::edit {

// ---------------------------------------------------------------------------------------------
// Kinds

// The kind code of a DOS option's name with or without its slash, in any case ("vga", "/OEM0");
// none for a name no kind has.
std::optional<std::uint8_t> kind_named(std::string_view name);

// What a module of a kind is packed with and carries: its load-address text and type word, those
// an old BIOS expects where its row has them. `/other` takes them from the address given.
struct Placement {
    std::string load_address_text;
    std::uint16_t type_word = 0;
};
Placement placement_of(std::uint8_t kind_code, bool old_bios);
// `/other`: the placement an address gives, or none when it is no address. "SEG:OFF" or "SEG"
// alone, hexadecimal; its segment is the type word.
std::optional<Placement> other_placement(std::string_view address);
// An ISA ROM: given a load segment it takes a lettered slot, without one (0) a numbered slot.
Placement isa_placement(std::uint16_t segment);

// ---------------------------------------------------------------------------------------------
// Outcomes

enum class EditRefusal {
    none,
    stopped,             // an event of the caller's stopped the edit; it said why itself
    // Opening
    not_found, cannot_open, too_short, damaged,
    // The module to be added
    no_source,           // the content cannot be read (`detail`: the reason)
    module_too_large,    // the content is over kLargestModule bytes (`size`)
    not_an_archive,      // an LZH input holds no -lh5- or -lh0- member the BIOS can take
    header_too_long,     // its member header takes `size` bytes, over the 64 the add allows
    member_too_large,    // the member takes `size` bytes, a module must stay below 64 KB
    archive_cut_short,   // the archive ends inside its member (`have` of `size` bytes)
    empty_module,        // the member decodes to nothing
    not_kbc_rom,         // no keyboard-controller ROM
    not_executable,      // no MZ header (`detail`: "no MZ header" or the length)
    executable_too_short,  // an MZ file of `size` bytes, too short for its header
    no_payload,          // nothing behind the executable's header
    conversion_failed,   // a picture or text the converter refuses (`detail`: why)
    encode_refused,      // the encoder refuses the name or address (`detail`: its words)
    out_of_memory,       // the encoder's state could not be made (`detail`: its words)
    not_option_rom,      // an option ROM kind's content is no option ROM
    pci_on_old_bios,     // an old BIOS takes no PCI ROM
    // The chain
    no_space,            // `overrun` bytes more than the area has room for
    slot_limit,          // every slot of `series` is taken
    isa_rom_exists,      // the ISA slot is held
    runs_past_area,      // the member to replace or remove runs past the area (`position`)
    no_end_mark,         // the chain has no end mark behind its last module
    kbc_present,         // the image holds a keyboard-controller ROM already
    kbc_needs_2mbit,     // only a 2 Mbit image takes one
    chain_damaged,       // the walk met a damaged member
    // Finding, releasing, extracting
    not_found_in_chain,  // no module of the kind, slot or index
    no_such_update,      // the microcode module holds no update for the processor asked for
    microcode_damaged,   // the microcode module (row `position`) is no clean list of updates (`detail`)
    boot_block_moved,    // the edit would move the boot block's microcode update at `position`
    several_slots,       // the kind's series holds `size` modules: a slot must be chosen
    decode_failed,       // the member does not decode (`detail`: the decoder's words)
    crc_failed,          // its data fails the CRC the header carries
    // Writing
    cannot_write,        // the image could not be written (`detail`: the reason)
};

// The refusal's name as a word for documents and scripts ("no_space", "slot_limit", ...).
const char* refusal_name(EditRefusal refusal);

// What an edit came to. Fields other than `refusal` say more about some refusals (see there).
struct EditOutcome {
    EditRefusal refusal = EditRefusal::none;
    std::string detail;
    std::uint64_t size = 0;
    std::uint64_t have = 0;
    std::uint32_t overrun = 0;
    std::uint32_t position = 0;
    Series series = Series::none;

    bool done() const { return refusal == EditRefusal::none; }
    static EditOutcome refused(EditRefusal why) {
        EditOutcome outcome;
        outcome.refusal = why;
        return outcome;
    }
};

// ---------------------------------------------------------------------------------------------
// What an image holds

// One entry of the chain, as the walk finds it.
struct ChainEntry {
    WalkMember walked;            // its place, its row number and its header fields
    std::uint32_t file_offset = 0;
    std::string stored_name;      // as the listing shows it (empty for a KBC ROM)
};

// The chain as the listing shows it.
struct ChainView {
    bool has_system_bios = false;         // the layout with a decompression header
    std::uint32_t system_bios_original = 0;
    std::uint32_t system_bios_footprint = 0;  // as the listing counts it
    std::string system_bios_name;
    std::vector<ChainEntry> entries;
    WalkEnd end = WalkEnd::area_end;
    std::optional<ChainEntry> damaged;    // the member the walk refused (WalkEnd::damaged)
    std::optional<WalkPlace> end_mark;
    std::uint32_t used_total = 0;         // the listing's "Total compressed code size"
    CodeSpace space;
};

// ---------------------------------------------------------------------------------------------
// Events

// A step of an add that a front end may keep a scratch file of.
enum class InputForm {
    raw,         // packed as it is
    archive,     // an LZH archive whose first member is taken
    bitmap,      // a BMP made into the planar logo form first
    mib_text,    // a DOS text made into a "-MIB-" document first
    executable,  // an MZ executable whose payload is packed
    kbc_rom,     // a keyboard-controller ROM, taken raw
};

// What the module's content was made into before it was packed.
struct Conversion {
    InputForm form = InputForm::raw;
    std::vector<std::uint8_t> bytes;  // the converted content, when it could be converted
    std::optional<EditOutcome> refusal;  // why it could not be
    // The converter had got as far as writing its result when it refused (a front end that
    // writes the result to a file has then made that file).
    bool refused_while_writing = false;
};

// The packing of one module: what it is packed from and under which name and address.
struct PackPlan {
    // What is packed: the content as it is, or what was made of it (a front end that keeps the
    // converted content in a scratch file packs that file).
    InputForm form = InputForm::raw;
    std::string source_name;      // the content's own name: the user's file
    std::string member_name;      // the name the member carries
    std::string load_address_text;
    bool show_progress = true;
    lzh::Packing packing = lzh::Packing::standard;
};

class EditEvents {
public:
    // The add has looked at the content and takes it as `form`.
    virtual void reading_as(InputForm) {}
    // The encoder's words, in the order it says them (see lzh::Diagnostics).
    virtual void packing_progress(std::string_view) {}
    virtual void packing_remark(std::string_view) {}
    // Before the encoder looks at the plan, and when it is about to pack.
    virtual bool packing_allowed(const PackPlan&) { return true; }
    virtual bool packing_begins(const PackPlan&) { return true; }
    // The archive is made.
    virtual bool packed(const PackPlan&, const lzh::EncodedArchive&) { return true; }
    // The content was converted (or refused by the converter).
    virtual bool converted(const PackPlan&, const Conversion&) { return true; }
    // An executable's payload was cut out (`payload` empty: there is none).
    virtual bool payload_cut(std::span<const std::uint8_t> payload) {
        (void)payload;
        return true;
    }
    // The module is ready to go into the chain: its archive (for a KBC ROM the ROM itself).
    virtual void module_ready(InputForm) {}
    // The ROM of an LZH input decoded to read its head for the option-ROM tests.
    virtual void rom_decoded(const lzh::MemberDecode&) {}
    // A slot member read during an add, to compare its ROM with the new one: its bytes as they
    // stand in the image and their decode.
    virtual bool slot_member_read(std::span<const std::uint8_t> member, const lzh::MemberDecode&) {
        (void)member;
        return true;
    }

protected:
    ~EditEvents() = default;
};

// Events that say nothing and stop nothing.
class QuietEvents final : public EditEvents {};

// ---------------------------------------------------------------------------------------------
// Adding

// Where an add takes its content from: read as the packing goes, so a large file is never held
// whole; a front end with the bytes in memory uses MemorySource.
class ModuleSource : public lzh::PackSource {
public:
    // False when a read failed; what was read is then not the whole content.
    virtual bool failed() const = 0;
};

class MemorySource final : public ModuleSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    void rewind() override { at_ = 0; }
    std::optional<std::uint64_t> length() const override { return bytes_.size(); }
    bool failed() const override { return false; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct AddRequest {
    std::uint8_t kind = 0;
    // The module's name as the member carries it: the path as the user typed it.
    std::string name;
    ModuleSource* source = nullptr;
    // Where the member goes: by default the kind's placement (placement_of, for an ISA ROM
    // isa_placement of its segment); `/other` names its own.
    std::optional<Placement> placement;
    // An ISA ROM's load segment (0: none given: the ROM goes into the numbered slots).
    std::uint16_t isa_segment = 0;
    // How hard the module is packed: the DOS command line always packs it the standard way.
    lzh::Packing packing = lzh::Packing::standard;
};

// Whether a module of a kind is given an address: `/other` needs one, an ISA ROM may have one.
enum class AddressUse { none, optional, required };
AddressUse address_use(std::uint8_t kind_code);

// An address given with an ISA ROM (its load segment) or an `/other` module (its placement) as
// pakex-image and the page take it, into `request`, whose kind is set; false when it is no
// address SEG:OFF in hexadecimal.
bool take_address(AddRequest& request, std::string_view address);

// What an add prepared to put into the chain.
struct PreparedModule {
    std::uint8_t kind = 0;
    InputForm form = InputForm::raw;
    std::string name;
    Placement placement;
    std::uint16_t isa_segment = 0;
    // The one-member archive whose member goes in (for a KBC ROM the ROM itself), exactly its
    // footprint.
    std::vector<std::uint8_t> archive;
    std::uint32_t kbc_length = 0;
    // The first bytes of the option ROM being added (zero-filled to 32 KB), how many it really
    // has, and its PCI IDs when its PCI data lies within them: for the same-ROM test.
    std::vector<std::uint8_t> rom_head;
    std::uint16_t rom_head_length = 0;
    std::optional<std::array<std::uint8_t, 4>> pci_ids;
};

// What a member found for a release or an extract is.
struct FoundMember {
    WalkPlace place;
    std::uint32_t footprint = 0;
    std::uint16_t type_word = 0;
    bool is_kbc_rom = false;
    int row = 0;  // as the listing numbers it
};

// A slot member of a series, as the release menu lists it.
struct SlotEntry {
    int slot = 0;             // 0 for the series' first type word
    std::string stored_name;  // cut as the menu shows it
};

// The payload of an MZ executable: everything behind its header. Refused with not_executable,
// executable_too_short (`size` the bytes there are) or module_too_large; an empty payload is no
// refusal here (the caller decides what an empty one is worth).
struct CutPayload {
    std::vector<std::uint8_t> payload;
    EditOutcome outcome;
};
CutPayload cut_payload(ModuleSource& source);

// Whether a member's decode is its whole data: done, or refused with decode_failed (another
// length than the header's original size) or crc_failed (not the CRC its header carries).
// `member_bytes` are the member as it stands, its header first.
EditOutcome check_extracted(std::span<const std::uint8_t> member_bytes, const lzh::MemberDecode& decoded);

// The length of the keyboard-controller ROM at the start of `source`, as its length mark gives
// it; 0 when it is none.
std::uint32_t kbc_length_of(ModuleSource& source);

// What a repack did to each member of the chain.
struct RepackedMember {
    int row = 0;
    std::uint16_t type_word = 0;
    std::string stored_name;
    std::uint32_t footprint_before = 0;
    std::uint32_t footprint_after = 0;
    // Why a member kept its bytes: "" when it was packed again (possibly to the same size).
    std::string kept_because;
};
struct RepackReport {
    std::vector<RepackedMember> members;
    std::uint64_t freed = 0;          // bytes of the area given back
    std::uint64_t packed_before = 0;  // footprints of the members packed again, before
};

// What a microcode edit did to the module's updates.
struct MicrocodeChange {
    std::vector<microcode::MergeNote> merged;  // an add: what became of each update added
    std::vector<microcode::Header> removed;    // a remove: the updates taken out
    bool changed = false;                      // the module was written
    bool released = false;                     // no update is left: the module was released
};

// ---------------------------------------------------------------------------------------------
// The session

struct OpenOptions {
    // Called once when another run holds the image's lock, before waiting for it.
    std::function<void()> on_wait;
};

class EditSession {
public:
    // Opens (locks and reads) the image at `path`. The result holds the session, or the refusal
    // (not_found, cannot_open, too_short, damaged; `detail` the reason).
    static std::unique_ptr<EditSession> open(const std::string& path, const OpenOptions& options, EditOutcome& outcome);
    // An image a front end has read itself (a page in the browser, or a command that writes its
    // result elsewhere); `name` names it in messages. commit() cannot write it: see bytes().
    static std::unique_ptr<EditSession> from_bytes(std::vector<std::uint8_t> bytes, const std::string& name,
                                                   EditOutcome& outcome);
    ~EditSession();
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // --- What the image holds
    const ImageState& image() const;
    // The lock open() took (held, or unsupported where the file system has none).
    const platform::FileLock& lock() const;
    bool is_2mbit() const;
    bool old_bios() const;
    ChainView chain() const;
    // The top 64 KB as the microcode report of the listing reads them.
    std::vector<std::uint8_t> top_as_written() const;
    // The bytes of a member found by a walk: exactly its footprint, run on into the second window
    // where it straddles.
    std::vector<std::uint8_t> member_bytes(const WalkPlace& place, std::uint32_t footprint) const;
    // The data of a microcode member (its stored bytes, or their decode), as the listing's
    // report reads it: `length` bytes from `place` as they stand (compressed or stored).
    std::vector<std::uint8_t> area_bytes(const WalkPlace& place, std::uint32_t length) const;
    // The image's bytes as they now stand.
    std::vector<std::uint8_t> bytes() const;
    bool modified() const;

    // --- The codec of the session: one encoder and one decoder for all its members
    lzh::MemberDecode decode(std::span<const std::uint8_t> archive, std::uint32_t limit);
    // Packs `source` under `plan`, telling `events` along the way; none when refused (`outcome`):
    // content over kLargestModule bytes is no module.
    std::optional<lzh::EncodedArchive> pack(ModuleSource& source, const PackPlan& plan, EditEvents& events,
                                            EditOutcome& outcome);

    // --- Adding
    // Everything an add does before the chain: reads the content, converts, packs and tests it.
    std::optional<PreparedModule> prepare(const AddRequest& request, EditEvents& events, EditOutcome& outcome);
    // Takes the first member of an archive's first bytes (at most 0x10100 of them) as the module
    // for `request`; refusals as for an LZH input.
    std::optional<PreparedModule> take_archive(const AddRequest& request, std::vector<std::uint8_t> archive,
                                               EditOutcome& outcome);
    // The head of the ROM an LZH input carries: decoded and handed to events.rom_decoded.
    void read_rom_head_from_archive(PreparedModule& module, std::span<const std::uint8_t> archive, EditEvents& events);
    // The option-ROM test of the module's head: refused with not_option_rom.
    EditOutcome test_option_rom(const PreparedModule& module) const;
    // Puts the module into the chain: replaces the module of its kind (a ROM of its series the
    // same ROM), takes the next free slot, or inserts the keyboard-controller ROM.
    EditOutcome put(PreparedModule& module, EditEvents& events);
    // prepare and put.
    EditOutcome add(const AddRequest& request, EditEvents& events);

    // --- Releasing and extracting
    // The slot members of a series in chain order, and every slot type word's stored name as the
    // release menu reads them.
    std::vector<SlotEntry> slot_members(Series series) const;
    // The module of `type_word`; not_found_in_chain when there is none, runs_past_area when it
    // reaches past what can be closed.
    std::optional<FoundMember> find(std::uint16_t type_word, EditOutcome& outcome) const;
    // The keyboard-controller ROM at the start of the area; none without one (outcome done), or
    // refused with runs_past_area.
    std::optional<FoundMember> find_kbc_rom(EditOutcome& outcome) const;
    // The member with the listing's row number `row` (1 the first of the chain).
    std::optional<FoundMember> find_row(int row, EditOutcome& outcome) const;
    // The member of a kind as `pakex KIND release` finds it, the slot of a series given.
    std::optional<FoundMember> find_kind(std::uint8_t kind_code, std::optional<int> slot, EditOutcome& outcome) const;
    // Removes the member and closes the gap.
    void release(const FoundMember& member);
    // The member's decoded data (a KBC ROM's bytes as stored); refused with decode_failed or
    // crc_failed.
    std::optional<std::vector<std::uint8_t>> extract(const FoundMember& member, EditOutcome& outcome);

    // --- CPU microcode
    // Merges `added` into the updates of the microcode module(s) (see microcode::merge_updates)
    // and writes the module as "pakex IMAGE /cpucode" would; an image without one gets one. The
    // boot block's updates are never moved: an edit that would move one is refused.
    EditOutcome add_microcode(const std::vector<microcode::Update>& added, bool force, MicrocodeChange& change);
    // Takes out the updates for `signature` (those whose flags share a bit with `flags`, given
    // them); the module is released when none is left.
    EditOutcome remove_microcode(std::uint32_t signature, std::optional<std::uint32_t> flags, MicrocodeChange& change);

    // --- Packing harder
    // Packs every -lh5- member of the chain again with the optimising encoder, keeping its header
    // fields, its order and its kind, and closes the gaps it leaves; a member that would not come
    // out smaller, a stored member, a member that does not decode whole and the keyboard-
    // controller ROM keep their bytes. `report` tells what each member came to.
    EditOutcome repack(RepackReport& report);

    // --- Writing
    // Recomputes the two checksum bytes (an image without a boot-block record has none).
    void update_checksum();
    // Writes the image back atomically when it was changed (see ImageFile::commit).
    EditOutcome commit();
    // Gives up the image's lock.
    void close();

    // What the session holds, for the interface's own units (modules/session_state.h).
    struct State;

private:
    explicit EditSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pakex::edit
