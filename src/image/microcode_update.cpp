#include "pakex/microcode_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pakex/bytes.h"

namespace pakex::microcode {

namespace {

std::string format(const char* fmt, unsigned long long a, unsigned long long b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

bool is_filler(const std::uint8_t* bytes, std::size_t count) {
    const std::uint8_t first = bytes[0];
    if (first != 0x00 && first != 0xFF) return false;
    return std::all_of(bytes, bytes + count, [first](std::uint8_t b) { return b == first; });
}

// The extended signature table behind the data, `table[0, size)`; an empty reason when sound.
std::string read_extended_table(const Header& h, const std::uint8_t* table, std::size_t size,
                                std::vector<Signature>& out) {
    if (size < kExtendedHeadSize)
        return format("%llu bytes behind the data are too few for an extended signature table (20)", size);
    const std::uint32_t count = read_u32(table);
    const std::uint64_t expected = kExtendedHeadSize + std::uint64_t{kExtendedEntrySize} * count;
    if (expected != size)
        return format("the extended signature table of %llu entries needs %llu bytes behind the data", count, expected) +
               format(", the total size leaves %llu", size);
    if (word_sum(table, size) != 0) return "the words of the extended signature table do not add up to 0";
    const std::uint32_t own = h.signature + h.processor_flags + h.checksum;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = table + kExtendedHeadSize + i * kExtendedEntrySize;
        const Signature s{read_u32(e), read_u32(e + 4)};
        if (s.signature + s.processor_flags + read_u32(e + 8) != own)
            return format("the checksum of extended signature %llu (%08llX) is wrong", i + 1, s.signature);
        out.push_back(s);
    }
    return "";
}

// Erased (0xFF) or zeroed space, as a module padded to a fixed size has behind its updates.
bool is_unused(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
}

bool flags_overlap(std::uint32_t a, std::uint32_t b) { return (a & b) != 0 || a == b; }

std::int32_t as_signed(std::uint32_t revision) { return static_cast<std::int32_t>(revision); }

}  // namespace

Header read_header(const std::uint8_t* p) {
    Header h;
    h.header_version = read_u32(p);
    h.revision = read_u32(p + 4);
    h.date = read_u32(p + 8);
    h.signature = read_u32(p + 12);
    h.checksum = read_u32(p + 16);
    h.loader_revision = read_u32(p + 20);
    h.processor_flags = read_u32(p + 24);
    const std::uint32_t data = read_u32(p + 28);
    const std::uint32_t total = read_u32(p + 32);
    h.data_size = data == 0 ? kLegacyDataSize : data;
    // The older form has no total size: with a data size of 0 the word is reserved, as the
    // processors' loaders read it.
    h.total_size = data == 0 ? kBlockSize : total;
    return h;
}

const char* package_name(std::uint32_t processor_flags) {
    const std::uint8_t low = static_cast<std::uint8_t>(processor_flags);
    return low == 4 ? "SLOT2" : low == 0x10 ? "PPGA" : "SLOT1";
}

std::string date_text(std::uint32_t date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%02X-%02X", date & 0xFFFFu, date >> 24, (date >> 16) & 0xFFu);
    return text;
}

std::uint32_t word_sum(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= count; i += 4) sum += read_u32(bytes + i);
    return sum;
}

Checked check_update(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderSize) return {std::nullopt, format("only %llu bytes are left, an update header takes 48", size)};
    const Header h = read_header(bytes);
    if (h.header_version != 1) return {std::nullopt, format("header version is %llu, not 1", h.header_version)};
    if (h.loader_revision != 1) return {std::nullopt, format("loader revision is %llu, not 1", h.loader_revision)};
    if (h.data_size % 4 != 0 || h.total_size % 4 != 0)
        return {std::nullopt, format("data size %llu or total size %llu is not a multiple of 4", h.data_size, h.total_size)};
    if (std::uint64_t{h.total_size} < std::uint64_t{kHeaderSize} + h.data_size)
        return {std::nullopt, format("total size %llu is less than the header and data size %llu", h.total_size,
                                     std::uint64_t{kHeaderSize} + h.data_size)};
    if (h.total_size > size)
        return {std::nullopt, format("total size %llu runs past the end (%llu bytes left)", h.total_size, size)};
    const std::uint32_t sum = word_sum(bytes, h.total_size);
    if (sum != 0) return {std::nullopt, format("its words add up to %08llX, not 0 (damaged or altered)", sum)};
    // The BIOS's report takes a block with one of these words 0 for an empty one.
    if (h.revision == 0 || h.date == 0 || h.signature == 0 || h.checksum == 0)
        return {std::nullopt, "revision, date, processor signature or checksum is 0, which the BIOS takes for no update"};

    Update update;
    update.header = h;
    update.signatures.push_back({h.signature, h.processor_flags});
    const std::uint32_t behind = h.total_size - kHeaderSize - h.data_size;
    if (behind > 0) {
        std::string why = read_extended_table(h, bytes + kHeaderSize + h.data_size, behind, update.signatures);
        if (!why.empty()) return {std::nullopt, why};
    }
    update.bytes.assign(bytes, bytes + h.total_size);
    return {std::move(update), ""};
}

namespace {

ParsedFile parse_updates(const std::uint8_t* bytes, std::size_t size, const std::string& file_name,
                         bool unused_space_ends) {
    ParsedFile parsed;
    std::size_t at = 0;
    while (at < size) {
        if (unused_space_ends && is_unused(bytes + at, size - at)) break;
        Checked checked = check_update(bytes + at, size - at);
        if (!checked.update) {
            char where[96];
            std::snprintf(where, sizeof where, ": update %zu at byte offset %zu (0x%zX): ", parsed.updates.size() + 1, at, at);
            parsed.error = file_name + where + checked.reason;
            parsed.updates.clear();
            return parsed;
        }
        at += checked.update->bytes.size();
        parsed.updates.push_back(std::move(*checked.update));
    }
    return parsed;
}

}  // namespace

ParsedFile parse_update_file(const std::uint8_t* bytes, std::size_t size, const std::string& file_name) {
    if (size == 0) return {{}, file_name + ": the file is empty, it holds no update"};
    return parse_updates(bytes, size, file_name, false);
}

ParsedFile parse_module_content(const std::uint8_t* bytes, std::size_t size) {
    return parse_updates(bytes, size, "the microcode module", true);
}

std::optional<Listed> examine_update(const std::uint8_t* bytes, std::size_t size) {
    Listed listed;
    Checked checked = check_update(bytes, size);
    listed.problem = std::move(checked.reason);
    if (size >= kHeaderSize) {
        listed.header = read_header(bytes);
        const Header& h = listed.header;
        // A header that says where the update ends is taken as one, however its content fares.
        const bool looks_like_update = h.header_version == 1 && h.loader_revision == 1 && h.total_size % 4 == 0 &&
                                       std::uint64_t{h.total_size} >= std::uint64_t{kHeaderSize} + h.data_size &&
                                       h.total_size <= size;
        if (looks_like_update) {
            listed.sound = checked.update.has_value();
            listed.size = h.total_size;
            if (checked.update) listed.signatures = std::move(checked.update->signatures);
            return listed;
        }
    }
    const std::size_t block = std::min<std::size_t>(kBlockSize, size);
    if (block == 0 || is_filler(bytes, block)) return std::nullopt;
    listed.is_update = false;
    listed.size = static_cast<std::uint32_t>(block);
    // check_update refused it: its reason says what keeps the block from being an update.
    listed.problem = format("no update, a damaged block of %llu bytes: ", block) + listed.problem;
    return listed;
}

std::vector<Listed> list_module_updates(const std::uint8_t* bytes, std::size_t size) {
    std::vector<Listed> listed;
    std::size_t at = 0;
    while (at < size) {
        std::optional<Listed> found = examine_update(bytes + at, size - at);
        const std::size_t step = found ? found->size : std::min<std::size_t>(kBlockSize, size - at);
        if (found) {
            found->offset = at;
            listed.push_back(std::move(*found));
        }
        at += step;
    }
    return listed;
}

bool serve_same_processor(const Update& a, const Update& b) {
    for (const Signature& x : a.signatures) {
        for (const Signature& y : b.signatures) {
            if (x.signature == y.signature && flags_overlap(x.processor_flags, y.processor_flags)) return true;
        }
    }
    return false;
}

std::vector<MergeNote> merge_updates(std::vector<Update>& module, const std::vector<Update>& added, bool force) {
    std::vector<MergeNote> notes;
    for (const Update& update : added) {
        MergeNote note;
        note.added = update.header;
        std::vector<std::size_t> matches;
        bool newer_than_all = true;
        for (std::size_t i = 0; i < module.size(); ++i) {
            if (!serve_same_processor(module[i], update)) continue;
            matches.push_back(i);
            if (as_signed(module[i].header.revision) >= as_signed(update.header.revision)) newer_than_all = false;
        }
        if (matches.empty()) {
            note.action = MergeAction::appended;
            module.push_back(update);
        } else if (!newer_than_all && !force) {
            note.action = MergeAction::kept;
            for (std::size_t i : matches) {
                if (as_signed(module[i].header.revision) >= as_signed(update.header.revision))
                    note.others.push_back(module[i].header);
            }
        } else {
            note.action = newer_than_all ? MergeAction::replaced : MergeAction::forced;
            for (std::size_t i : matches) note.others.push_back(module[i].header);
            module[matches.front()] = update;
            for (auto it = matches.rbegin(); it + 1 != matches.rend(); ++it)
                module.erase(module.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        notes.push_back(std::move(note));
    }
    return notes;
}

std::vector<Header> remove_updates(std::vector<Update>& module, std::uint32_t signature,
                                   std::optional<std::uint32_t> flags) {
    std::vector<Header> removed;
    auto matches = [&](const Update& u) {
        return std::any_of(u.signatures.begin(), u.signatures.end(), [&](const Signature& s) {
            return s.signature == signature && (!flags || flags_overlap(s.processor_flags, *flags));
        });
    };
    for (auto it = module.begin(); it != module.end();) {
        if (matches(*it)) {
            removed.push_back(it->header);
            it = module.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<std::uint8_t> module_content(const std::vector<Update>& module) {
    std::vector<std::uint8_t> content;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Update& u : module) {
            const bool legacy = u.bytes.size() == kBlockSize;
            if (legacy == (pass == 0)) content.insert(content.end(), u.bytes.begin(), u.bytes.end());
        }
    }
    return content;
}

}  // namespace pakex::microcode
