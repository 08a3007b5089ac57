#pragma once
// What the page shows of an image and how it words a refusal, made by pakex-image's own report
// code: the document of `list --json`, the findings of `verify`, the microcode document and the
// SVG of `map`. Every call from the page into pakex-image's code is in reports.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pakex/edit.h"

namespace pakex::web {

// The reports of the image `bytes`, named `name` as pakex-image names the file it is given:
// {"ok": true, "list": ..., "verify": ..., "microcode": ...}, or {"ok": false, "problem": ...,
// "message": ...} when the bytes are no image it can read.
nlohmann::ordered_json image_reports(const std::string& name, std::vector<std::uint8_t> bytes);

// The map's SVG text; none when the bytes are no image (image_reports says why).
std::optional<std::string> image_map(const std::string& name, std::vector<std::uint8_t> bytes);

// The refusal in pakex-image's words, for the image `name`.
std::string refusal_words(const edit::EditOutcome& outcome, const std::string& name);
// A refusal of a microcode edit in the words of pakex-image's microcode command (`target`: the
// CPUID[:FLAGS] of a remove).
std::string microcode_refusal_words(const edit::EditOutcome& outcome, const std::string& name, const std::string& target);

// A document as pakex-image prints it: every string made printable once.
std::string document_text(const nlohmann::ordered_json& document);

}  // namespace pakex::web
