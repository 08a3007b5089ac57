/*
 * Builds JSON documents from an ImageView and prints them as plain ASCII. image_json assembles the
 * whole image from the member, microcode and checksum builders, and microcode_document reuses the
 * microcode one for a shorter document. The builders store strings as they are; json_document
 * escapes them all in one pass, so output has to go through it. Keys come out in the order the
 * code assigns them, because the JSON type is the ordered one.
 */
#include "pakex/reports/json.h"

#include <algorithm>
#include <cstdio>

#include "pakex/kind_table.h"
#include "pakex/microcode_update.h"

namespace pakex::reports {

using json = nlohmann::ordered_json;

namespace {

// A null pointer must not reach the string constructor, which would read through it.
json nullable(const char* text) { return text ? json(text) : json(nullptr); }

// Eight digits with leading zeros, so 6F2h becomes 000006F2; with the terminator that takes nine
// of the twelve bytes.
std::string hex_word(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// A processor signature with its flags, as numbers and as the hexadecimal text a reader compares
// against the maker's tables.
void put_signature(json& j, std::uint32_t signature, std::uint32_t flags) {
    j["cpuid"] = signature;
    j["cpuid_hex"] = hex_word(signature);
    j["platform_flags"] = flags;
    j["platform_flags_hex"] = hex_word(flags);
}

// Rebuilds the value from the leaves up, object keys included. Numbers, booleans and null pass
// unchanged. Distinct keys stay distinct, since json_text gives different bytes different text.
json escaped_strings(const json& value) {
    if (value.is_string()) return json_text(value.get_ref<const std::string&>());
    if (value.is_array()) {
        json out = json::array();
        for (const json& element : value) out.push_back(escaped_strings(element));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, element] : value.items()) out[json_text(key)] = escaped_strings(element);
        return out;
    }
    return value;
}

}  // namespace

// Byte E9h becomes the four characters \xE9, and a backslash becomes \x5C, so the original bytes
// can be told from the result. Applying it twice would escape its own backslashes, so builders
// must not call it on what json_document will print.
std::string json_text(std::string_view bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        // The unsigned type matters: a negative char would be widened to FFFFFFE9 by the format
        // and cut by the small buffer.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text;
}

// Escaping comes before dump, which throws on strings that are not valid UTF-8, as names taken
// from an image may be.
std::string json_document(const json& document) { return escaped_strings(document).dump(2) + "\n"; }

const char* chain_end_name(WalkEnd end) {
    switch (end) {
        case WalkEnd::end_mark: return "end mark";
        case WalkEnd::not_member: return "no member";
        case WalkEnd::area_end: return "area end";
        case WalkEnd::stopped: return "stopped";
        case WalkEnd::damaged: return "damaged";
    }
    return "";
}

// Every view gives the same keys in the same order, so a reader need not test for missing ones. A
// key added to the full branch belongs in the null list as well.
json member_json(const MemberView& m) {
    json j;
    j["index"] = m.index;
    j["kind"] = m.role == MemberRole::system_bios ? json("system") : nullable(m.kind);
    j["item"] = m.item;
    j["offset"] = m.offset;
    j["footprint"] = m.footprint;
    j["compressed_size"] = m.shown_compressed;
    j["original_size"] = m.shown_original;
    j["name"] = m.name;
    if (!m.is_member()) {
        for (const char* field : {"type_word", "load_offset", "load_address", "header_size", "data_size", "method",
                                  "crc", "crc_ok", "header_checksum_ok", "error"})
            j[field] = nullptr;
        return j;
    }
    j["type_word"] = m.type_word;
    j["load_offset"] = m.load_offset;
    j["load_address"] = load_address_text(m.type_word, m.load_offset);
    j["header_size"] = m.header_size;
    j["data_size"] = m.data_size;
    j["method"] = m.method;
    j["crc"] = m.crc;
    j["crc_ok"] = m.sound_data();
    j["header_checksum_ok"] = m.header_checksum_ok;
    // The first reason that holds is reported. Size comes first because an oversized member was
    // never decoded, and the CRC last because it means something only for decoded data. A wrong
    // header checksum shows in its own key, not here.
    if (m.too_large)
        j["error"] = "original size " + std::to_string(m.original_size) + " is more than a module can be";
    else if (!m.decode.decoded())
        j["error"] = m.decode.status == lzh::DecodeStatus::unknown_method ? "unknown method" : m.decode_error();
    else if (!m.decode.crc_ok())
        j["error"] = "CRC error";
    else
        j["error"] = nullptr;
    return j;
}

// The offset has to be read together with "where": it is a file offset for the boot block and an
// offset in the decoded data for a module.
json microcode_json(const MicrocodeEntry& e) {
    const microcode::Listed& u = e.update;
    json j;
    j["where"] = e.in_boot_block ? "boot block" : "module";
    j["member"] = e.in_boot_block ? json(nullptr) : json(e.member_index);
    j["offset"] = e.offset;
    j["package"] = microcode::package_name(u.header.processor_flags);
    j["revision"] = u.header.revision;
    put_signature(j, u.header.signature, u.header.processor_flags);
    j["date"] = microcode::date_text(u.header.date);
    j["total_size"] = u.is_update ? json(u.header.total_size) : json(nullptr);
    j["extended_signatures"] = json::array();
    // Starts at 1 because the main signature is already written from the header. Three entries
    // give two here; one or none leaves the array empty.
    for (std::size_t i = 1; i < u.signatures.size(); ++i) {
        json s;
        put_signature(s, u.signatures[i].signature, u.signatures[i].processor_flags);
        j["extended_signatures"].push_back(s);
    }
    j["update"] = u.is_update;
    j["checksum_ok"] = u.sound;
    j["problem"] = u.sound ? json(nullptr) : json(u.problem);
    return j;
}

json checksum_json(const std::optional<ChecksumBytes>& checksum) {
    if (!checksum) return nullptr;
    return {{"offset", checksum->offset},
            {"stored", checksum->stored},
            {"computed", checksum->computed},
            {"ok", checksum->stored == checksum->computed}};
}

json image_json(const ImageView& image) {
    json j;
    j["format"] = kJsonFormat;
    j["file"] = image.path;
    j["layout"] = layout_name(image.layout);
    j["size"] = image.file_size();
    j["area_start"] = image.area_start;
    // Holds the file offset of the area's end, not the window-relative area_limit of the state.
    j["area_limit"] = image.area_end;
    // Each list is made an array before it is filled, so an empty one prints as [] and not as
    // null.
    j["windows"] = json::array();
    for (const WindowView& w : image.windows) j["windows"].push_back({{"offset", w.offset}, {"size", w.size}});
    j["checksum"] = checksum_json(image.checksum);
    // After damage the used total covers only the members before the break, so no free size is
    // given.
    j["free"] = image.chain_damaged() ? json(nullptr) : json(image.space.remaining);
    j["chain"] = {{"end", chain_end_name(image.chain_end)}, {"offset", image.chain_end_offset}};
    j["members"] = json::array();
    for (const MemberView& m : image.members) j["members"].push_back(member_json(m));
    j["microcode"] = json::array();
    for (const MicrocodeEntry& e : image.microcode) j["microcode"].push_back(microcode_json(e));
    // Finds the first keyboard ROM, if there is one. The iterator may be the end, so each use
    // below tests it before reading through it.
    const auto kbc = std::find_if(image.members.begin(), image.members.end(),
                                  [](const MemberView& m) { return m.role == MemberRole::kbc_rom; });
    j["kbc_rom"] = {{"present", kbc != image.members.end()},
                    {"offset", kbc != image.members.end() ? json(kbc->offset) : json(nullptr)},
                    {"length", kbc != image.members.end() ? json(kbc->footprint) : json(nullptr)}};
    return j;
}

// The entries are built as in image_json, so both documents describe an update alike.
json microcode_document(const ImageView& image) {
    json j;
    j["format"] = kJsonFormat;
    j["file"] = image.path;
    j["microcode"] = json::array();
    for (const MicrocodeEntry& e : image.microcode) j["microcode"].push_back(microcode_json(e));
    return j;
}

}  // namespace pakex::reports
