#pragma once
// The JSON document of `list --json` (format 1, described in pakex-image(1)); unpack writes
// it as its manifest and diff takes its values from the same views.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pakex/reports/image_view.h"

namespace pakex::reports {

constexpr int kJsonFormat = 1;

// The builders put text in as it stands (bytes of the image, file names as given); every string
// is made JSON text once, by json_document.
nlohmann::ordered_json member_json(const MemberView& member);
nlohmann::ordered_json microcode_json(const MicrocodeEntry& entry);
nlohmann::ordered_json checksum_json(const std::optional<ChecksumBytes>& checksum);
nlohmann::ordered_json image_json(const ImageView& image);
// `microcode list --json`: the image's file and its microcode entries.
nlohmann::ordered_json microcode_document(const ImageView& image);

// Bytes as the text of a JSON string: printable ASCII stays; the backslash and every other byte
// become \xNN, so that the document is valid whatever the bytes and a name stays recognisable.
std::string json_text(std::string_view bytes);
// The document as printed: each of its strings passed through json_text, then indented by two,
// with a final line break.
std::string json_document(const nlohmann::ordered_json& document);

// What the walk's end is called in reports.
const char* chain_end_name(WalkEnd end);

}  // namespace pakex::reports
