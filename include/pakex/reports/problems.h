#pragma once
// What is wrong with an image, one finding per line of `verify`; the map marks the members
// that have any.
#include <string>
#include <vector>

#include "pakex/reports/image_view.h"

namespace pakex::reports {

// The member as reports name it: "member 3 (CPUCODE.BIN)".
std::string member_label(const MemberView& member);

// Where a microcode entry stands as the reports show it: "+0800h" in the module's data, or the
// file offset "1C000h" in the boot block; with the place, "member 3 +0800h" or "boot block 1C000h".
std::string microcode_offset_text(const MicrocodeEntry& entry);
std::string microcode_place(const MicrocodeEntry& entry);

// What is wrong with one member; empty when it is sound.
std::vector<std::string> member_problems(const MemberView& member, const ImageView& image);

// Everything wrong with the image: its length and boot block first, then its members in file
// order, the chain, the checksum and the microcode.
std::vector<std::string> image_problems(const ImageView& image);

}  // namespace pakex::reports
