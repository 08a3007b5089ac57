// pakex-image diff [--json] A B: what changed between two images, module by module.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <tuple>

#include "commands.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/json.h"
#include "pakex/files.h"
#include "pakex/image_facts.h"

namespace pakex::image_tool {

using json = nlohmann::ordered_json;

namespace {

enum class Change { added, removed, moved, replaced };
const char* change_name(Change c) {
    switch (c) {
        case Change::added: return "added";
        case Change::removed: return "removed";
        case Change::moved: return "moved";
        case Change::replaced: return "replaced";
    }
    return "";
}

struct MemberChange {
    Change change;
    const MemberView* a = nullptr;
    const MemberView* b = nullptr;
};

struct MicrocodeChange {
    Change change;  // added or removed
    const MicrocodeEntry* entry;
};

struct ByteRange {
    std::uint64_t start, end;  // [start, end)
    bool in_area;
};

struct Differences {
    bool identical = false;
    bool sizes_differ = false;
    std::vector<MemberChange> members;
    bool checksum_changed = false;
    std::vector<MicrocodeChange> microcode;
    std::vector<ByteRange> bytes;
};

// Members are paired by what they are: the same type word (each slot has its own), the system
// BIOS with the system BIOS, the keyboard-controller ROM with itself; several of one type
// word pair in chain order.
int pairing_key(const MemberView& m) {
    switch (m.role) {
        case MemberRole::system_bios: return -2;
        case MemberRole::kbc_rom: return -1;
        case MemberRole::module: return m.type_word;
    }
    return 0;
}

bool same_bytes(const ImageView& a, const MemberView& ma, const ImageView& b, const MemberView& mb) {
    if (ma.footprint != mb.footprint) return false;
    return std::equal(a.bytes().begin() + ma.offset, a.bytes().begin() + ma.offset + ma.footprint,
                      b.bytes().begin() + mb.offset);
}

std::vector<MemberChange> member_changes(const ImageView& a, const ImageView& b) {
    std::map<int, std::vector<const MemberView*>> in_b;
    for (const MemberView& m : b.members) in_b[pairing_key(m)].push_back(&m);
    std::map<int, std::size_t> taken;
    std::vector<MemberChange> changes;
    for (const MemberView& ma : a.members) {
        const int key = pairing_key(ma);
        std::vector<const MemberView*>& candidates = in_b[key];
        std::size_t& next = taken[key];
        if (next >= candidates.size()) {
            changes.push_back({Change::removed, &ma, nullptr});
            continue;
        }
        const MemberView* mb = candidates[next++];
        if (!same_bytes(a, ma, b, *mb))
            changes.push_back({Change::replaced, &ma, mb});
        else if (ma.offset != mb->offset)
            changes.push_back({Change::moved, &ma, mb});
    }
    for (const auto& [key, candidates] : in_b) {
        for (std::size_t i = taken[key]; i < candidates.size(); ++i) changes.push_back({Change::added, nullptr, candidates[i]});
    }
    std::stable_sort(changes.begin(), changes.end(), [](const MemberChange& x, const MemberChange& y) {
        const auto order = [](const MemberChange& c) { return c.b ? c.b->offset : c.a->offset; };
        return order(x) < order(y);
    });
    return changes;
}

// An update is the same update wherever the chain put its member.
auto microcode_key(const MicrocodeEntry& e) {
    const microcode::Header& u = e.update.header;
    return std::make_tuple(e.in_boot_block, e.in_boot_block ? e.offset : 0u, u.header_version, u.revision, u.date,
                           u.signature, u.checksum, u.loader_revision, u.processor_flags, e.update.sound);
}

std::vector<MicrocodeChange> microcode_changes(const ImageView& a, const ImageView& b) {
    std::vector<MicrocodeChange> changes;
    std::vector<bool> matched(b.microcode.size(), false);
    for (const MicrocodeEntry& ea : a.microcode) {
        bool found = false;
        for (std::size_t i = 0; i < b.microcode.size() && !found; ++i) {
            if (!matched[i] && microcode_key(b.microcode[i]) == microcode_key(ea)) matched[i] = found = true;
        }
        if (!found) changes.push_back({Change::removed, &ea});
    }
    for (std::size_t i = 0; i < b.microcode.size(); ++i) {
        if (!matched[i]) changes.push_back({Change::added, &b.microcode[i]});
    }
    return changes;
}

// Differing bytes closer together than this are one range: a reader wants the places that
// changed, not every unchanged byte between them.
constexpr std::uint32_t kRangeGap = 16;

// Bytes that differ where neither image has a member nor its checksum bytes: what the module
// view cannot name.
std::vector<ByteRange> other_byte_changes(const ImageView& a, const ImageView& b) {
    const std::size_t size = std::min(a.bytes().size(), b.bytes().size());
    std::vector<bool> named(size, false);
    const auto cover = [&](std::uint64_t start, std::uint64_t length) {
        for (std::uint64_t i = start; i < start + length && i < size; ++i) named[static_cast<std::size_t>(i)] = true;
    };
    for (const ImageView* image : {&a, &b}) {
        for (const MemberView& m : image->members) cover(m.offset, m.footprint);
        if (image->checksum) cover(image->checksum->offset, 2);
    }
    std::vector<ByteRange> ranges;
    // A range grows over unchanged bytes only: never over a member or the checksum bytes, nor
    // across the end of the compressed area.
    bool may_grow = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (named[i]) {
            may_grow = false;
            continue;
        }
        if (a.bytes()[i] == b.bytes()[i]) continue;
        const std::uint64_t at = i;
        const bool in_area = at >= a.area_start && at < a.area_end;
        if (may_grow && at - ranges.back().end < kRangeGap && ranges.back().in_area == in_area) {
            ranges.back().end = at + 1;
        } else {
            ranges.push_back({at, at + 1, in_area});
        }
        may_grow = true;
    }
    return ranges;
}

// Adds the stretches where two blocks read at `offset` differ to `ranges`, past every area and
// every member: a range grows over fewer than kRangeGap unchanged bytes.
void add_differing(std::vector<ByteRange>& ranges, std::uint64_t offset, const std::uint8_t* a, const std::uint8_t* b,
                   std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] == b[i]) continue;
        const std::uint64_t at = offset + i;
        if (!ranges.empty() && at - ranges.back().end < kRangeGap)
            ranges.back().end = at + 1;
        else
            ranges.push_back({at, at + 1, false});
    }
}

// Where the files differ behind the bytes the views hold (files longer than any image), up to
// the end of the shorter: read a block at a time, so that files of any size cost no more
// memory. What cannot be read counts as differing.
std::vector<ByteRange> rest_byte_changes(const ImageView& a, const ImageView& b) {
    std::vector<ByteRange> ranges;
    const std::uint64_t from = std::min(a.bytes().size(), b.bytes().size());
    const std::uint64_t to = std::min(a.file_size(), b.file_size());
    if (from >= to) return ranges;
    platform::Stream in_a = platform::Stream::open(a.path, "rb");
    platform::Stream in_b = platform::Stream::open(b.path, "rb");
    std::vector<std::uint8_t> block_a(1u << 16), block_b(1u << 16);
    std::uint64_t at = 0;
    while (in_a && in_b && at < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_a.size(), to - at));
        if (in_a.read(block_a.data(), want) != want || in_b.read(block_b.data(), want) != want) break;
        // The start, which the views hold, is read past as it comes.
        const std::size_t skip = at < from ? static_cast<std::size_t>(std::min<std::uint64_t>(want, from - at)) : 0;
        add_differing(ranges, at + skip, block_a.data() + skip, block_b.data() + skip, want - skip);
        at += want;
    }
    if (at < to) ranges.push_back({std::max(at, from), to, false});
    return ranges;
}

Differences compare(const ImageView& a, const ImageView& b) {
    Differences d;
    d.sizes_differ = a.file_size() != b.file_size();
    std::vector<ByteRange> rest = rest_byte_changes(a, b);
    d.identical = !d.sizes_differ && rest.empty() && std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
    if (d.identical) return d;
    d.members = member_changes(a, b);
    d.checksum_changed = (a.checksum.has_value() != b.checksum.has_value()) ||
                         (a.checksum && (a.checksum->offset != b.checksum->offset || a.checksum->stored != b.checksum->stored));
    d.microcode = microcode_changes(a, b);
    d.bytes = other_byte_changes(a, b);
    d.bytes.insert(d.bytes.end(), rest.begin(), rest.end());
    return d;
}

// "damaged" when the member's data does not decode to its CRC, so that a diff that shows a
// member put in also shows that it is broken.
const char* data_state(const MemberView& m) {
    if (!m.is_member()) return "";
    return m.sound_data() ? "" : ", DAMAGED: its data does not decode to its CRC";
}

std::string describe(const MemberView& m) {
    char text[600];
    std::snprintf(text, sizeof text, "%d %s (%s) at %05Xh, compressed %u bytes, original %u bytes, CRC %04Xh%s", m.index,
                  m.kind ? m.kind : m.item.c_str(), m.name.empty() ? m.item.c_str() : printable_name(m.name).c_str(),
                  m.offset, m.shown_compressed, m.shown_original, m.crc, data_state(m));
    return text;
}

void print_text(std::FILE* out, const ImageView& a, const ImageView& b, const Differences& d) {
    if (d.identical) {
        std::fprintf(out, "%s and %s are identical\n", a.path.c_str(), b.path.c_str());
        return;
    }
    if (d.sizes_differ)
        std::fprintf(out, "size: %llu -> %llu bytes\n", static_cast<unsigned long long>(a.file_size()),
                     static_cast<unsigned long long>(b.file_size()));
    for (const MemberChange& c : d.members) {
        switch (c.change) {
            case Change::added: std::fprintf(out, "added: member %s\n", describe(*c.b).c_str()); break;
            case Change::removed: std::fprintf(out, "removed: member %s\n", describe(*c.a).c_str()); break;
            case Change::moved:
                std::fprintf(out, "moved: member %s -> %05Xh\n", describe(*c.a).c_str(), c.b->offset);
                break;
            case Change::replaced:
                std::fprintf(out, "replaced: member %s -> %s\n", describe(*c.a).c_str(), describe(*c.b).c_str());
                break;
        }
    }
    if (d.checksum_changed) {
        const auto text = [](const std::optional<ChecksumBytes>& c) {
            char t[32];
            if (c) std::snprintf(t, sizeof t, "%02Xh at %05Xh", c->stored, c->offset);
            else std::snprintf(t, sizeof t, "none");
            return std::string(t);
        };
        std::fprintf(out, "checksum: %s -> %s\n", text(a.checksum).c_str(), text(b.checksum).c_str());
    }
    for (const MicrocodeChange& c : d.microcode) {
        const MicrocodeEntry& e = *c.entry;
        const microcode::Header& h = e.update.header;
        std::fprintf(out, "microcode %s: %s %s revision %08Xh cpuid %08Xh flags %02Xh %s%s\n", change_name(c.change),
                     e.in_boot_block ? "boot block" : "module", microcode::package_name(h.processor_flags), h.revision,
                     h.signature, h.processor_flags, microcode::date_text(h.date).c_str(), e.update.sound ? "" : " (DAMAGED)");
    }
    for (const ByteRange& r : d.bytes)
        std::fprintf(out, "bytes %05llXh-%05llXh differ (%s the compressed area)\n", static_cast<unsigned long long>(r.start),
                     static_cast<unsigned long long>(r.end - 1),
                     r.in_area ? "free space of" : "outside");
    std::fprintf(out, "%s and %s differ\n", a.path.c_str(), b.path.c_str());
}

json member_side(const MemberView* m) {
    if (!m) return nullptr;
    return {{"index", m->index},   {"offset", m->offset},
            {"name", m->name},     {"crc", m->is_member() ? json(m->crc) : json(nullptr)},
            {"compressed_size", m->shown_compressed}, {"original_size", m->shown_original},
            {"crc_ok", m->is_member() ? json(m->sound_data()) : json(nullptr)}};
}

json as_json(const ImageView& a, const ImageView& b, const Differences& d) {
    json j;
    j["format"] = kJsonFormat;
    j["a"] = a.path;
    j["b"] = b.path;
    j["identical"] = d.identical;
    j["size"] = {{"a", a.file_size()}, {"b", b.file_size()}};
    j["members"] = json::array();
    for (const MemberChange& c : d.members) {
        const MemberView& any = c.b ? *c.b : *c.a;
        j["members"].push_back({{"change", change_name(c.change)},
                                {"kind", any.kind ? json(any.kind) : json(nullptr)},
                                {"type_word", any.is_member() ? json(any.type_word) : json(nullptr)},
                                {"a", member_side(c.a)},
                                {"b", member_side(c.b)}});
    }
    j["checksum"] = d.checksum_changed ? json{{"a", checksum_json(a.checksum)}, {"b", checksum_json(b.checksum)}}
                                       : json(nullptr);
    j["microcode"] = json::array();
    for (const MicrocodeChange& c : d.microcode) {
        json e = microcode_json(*c.entry);
        e["change"] = change_name(c.change);
        j["microcode"].push_back(e);
    }
    j["bytes"] = json::array();
    for (const ByteRange& r : d.bytes) j["bytes"].push_back({{"start", r.start}, {"end", r.end}, {"in_area", r.in_area}});
    return j;
}

}  // namespace

int diff_command(const std::vector<std::string>& args, ToolIo& io) {
    static constexpr std::array<std::string_view, 1> kOptions{"--json"};
    CommandLine line;
    if (!parse_command_line(args, kOptions, 2, 2, "diff", io, line)) return kStatusError;
    const std::unique_ptr<ImageView> a = read_image(line.operands[0], io);
    if (!a) return kStatusError;
    const std::unique_ptr<ImageView> b = read_image(line.operands[1], io);
    if (!b) return kStatusError;
    const Differences d = compare(*a, *b);
    if (line.has("--json"))
        std::fputs(json_document(as_json(*a, *b, d)).c_str(), io.out);
    else
        print_text(io.out, *a, *b, d);
    return d.identical ? kStatusOk : kStatusFound;
}

}  // namespace pakex::image_tool
