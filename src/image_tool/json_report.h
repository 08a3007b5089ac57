#pragma once
// The JSON document of `list --json` (format 1, described in pakex-image(1)); unpack writes
// it as its manifest and diff takes its values from the same views.
#include <nlohmann/json.hpp>

#include "image_tool/image_reader.h"

namespace pakex::image_tool {

constexpr int kJsonFormat = 1;

nlohmann::ordered_json member_json(const MemberView& member);
nlohmann::ordered_json microcode_json(const MicrocodeEntry& entry);
nlohmann::ordered_json checksum_json(const std::optional<ChecksumBytes>& checksum);
nlohmann::ordered_json image_json(const ImageView& image);

// "yyyy-mm-dd" from an update's date word (0xMMDDYYYY in BCD digits).
std::string microcode_date(std::uint32_t date);
// The package as the report names it, without its padding.
std::string package_name(const MicrocodeUpdate& update);
// What the walk's end is called in reports.
const char* chain_end_name(WalkEnd end);

}  // namespace pakex::image_tool
