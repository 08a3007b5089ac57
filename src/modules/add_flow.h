#pragma once
// The add flow's pieces: the prepared input of one option, its preparation, the append or
// replacement in the chain, and the keyboard-controller ROM insertion.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pakex/chain_walk.h"
#include "pakex/flows.h"
#include "pakex/image_state.h"
#include "pakex/session.h"

namespace pakex {

constexpr std::size_t kRomHeadSize = 0x8000;
// The append copies the first bytes of a member into the window before it knows whether the
// rest fits; every header field the flow patches must lie within them.
constexpr std::uint32_t kHeaderRoom = 64;

// What the preparation hands to the add flow. Everything belongs to one option.
struct PreparedInput {
    // The load-address text the module is packed with and the type word it is added under:
    // the option's, or those an ISA ROM's load segment chooses.
    std::string load_address_text;
    std::uint16_t type_word = 0;
    // Name of the input in messages: the named file or the kind's default.
    std::string name;
    // The one-member archive whose first member is the new module (for "/KBC" the raw ROM),
    // read into memory: the flow copies exactly the member's footprint out of it.
    std::vector<std::uint8_t> archive;
    bool lzh_input = false;
    // Start of the option ROM being added (zero-filled), for the same-ROM test.
    std::vector<std::uint8_t> new_rom_head;
    std::uint16_t new_rom_read = 0;
    // Vendor and device ID of the new ROM, when its PCI data lies within the bytes read.
    std::optional<std::array<std::uint8_t, 4>> new_pci;
    // Load segment given after an ISA ROM's file name; 0 when none was given.
    std::uint16_t isa_segment = 0;
    std::uint32_t kbc_length = 0;
    // "original.tmp" holds a ROM this add decoded to read its head: the new one, or one held
    // in a slot.
    bool rom_decoded = false;
};

// The input of `option` before its preparation: its load-address text and type word.
PreparedInput starting_input(const CurrentOption& option);

enum class Prepared {
    ready,    // input.archive holds the new member (or the raw ROM for "/KBC")
    missing,  // message printed and the failure noted in `outcome`; the run goes on
    ended,    // the run ends (message printed; failure noted where the kind has one)
};

// Reads or makes the input of the current option. Notes in `outcome` a failure, the end of
// the run and the arguments it took beyond the option's own.
Prepared prepare_input(Session& session, PreparedInput& input, OptionOutcome& outcome);

// Appends or replaces the module of the current option. Leaves the image exactly as it was
// whenever the module is not added, and then notes the failure in `outcome`.
void add_or_replace(Session& session, PreparedInput& input, OptionOutcome& outcome);

// "/KBC": puts the ROM in input.archive at the start of the area of a 2 Mbit image whose chain
// ends at `end_mark`. Returns false, with the image unchanged, after its
// message when there is no room.
bool insert_kbc_rom(Session& session, const PreparedInput& input, const WalkPlace& end_mark);

// The two PCI IDs of an option ROM, when its PCI data structure lies within `count` bytes.
std::optional<std::array<std::uint8_t, 4>> pci_ids(const std::uint8_t* rom, std::size_t count);

// The not-enough-space report. The caller notes the failure of the option.
void report_no_space(Session& session, std::uint32_t overrun);

}  // namespace pakex
