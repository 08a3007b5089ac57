#pragma once
// The pieces of an add's preparation that the chain edit shares.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pakex/edit.h"

namespace pakex::edit {

// The head of an option ROM that the same-ROM and option-ROM tests read.
constexpr std::size_t kRomHeadSize = 0x8000;
// The append copies the first bytes of a member into the window before it knows whether the
// rest fits; every header field the add patches must lie within them.
constexpr std::uint32_t kHeaderRoom = 64;
// A member the area can hold is below 64 KB; reading a little more of an archive shows whether
// the file holds the whole member.
constexpr std::size_t kArchiveReadLimit = 0x10100;
constexpr std::uint32_t kMemberLimit = 0x10000;

// At most `limit` bytes of `source`, from its start.
std::vector<std::uint8_t> read_up_to(ModuleSource& source, std::size_t limit);

// The two PCI IDs of an option ROM, when its PCI data structure lies within `count` bytes.
std::optional<std::array<std::uint8_t, 4>> pci_ids(const std::uint8_t* rom, std::size_t count);

// Takes the first bytes of the new ROM, at most kRomHeadSize of them, for the ROM tests.
void take_rom_head(PreparedModule& module, std::vector<std::uint8_t> head);

}  // namespace pakex::edit
