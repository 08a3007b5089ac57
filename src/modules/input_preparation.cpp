// Turning an option's input into the one-member archive the add flow appends.
#include <algorithm>
#include <cstring>

#include "modules/add_flow.h"
#include "pakex/archive_files.h"
#include "pakex/bytes.h"
#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/converters.h"
#include "pakex/files.h"
#include "pakex/image_state.h"
#include "pakex/kbc_rom.h"
#include "pakex/kind_table.h"
#include "pakex/load_address.h"
#include "pakex/member_header.h"
#include "pakex/run_state.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

constexpr std::size_t kCopyBufferSize = 0x8000;
// An executable header must reach past its header-size word (bytes 8 and 9).
constexpr std::size_t kExecutableHeaderSizeEnd = 10;
// A member the area can hold is below 64 KB; reading a little more shows whether the file
// holds the whole member.
constexpr std::size_t kArchiveReadLimit = 0x10100;
constexpr std::uint32_t kMemberLimit = 0x10000;

constexpr const char* kDsdt = "DSDT.AML";

std::vector<std::uint8_t> read_head(const std::string& path, std::size_t limit) {
    std::vector<std::uint8_t> bytes(limit);
    platform::Stream file = platform::Stream::open(path, "rb");
    std::size_t got = 0;
    if (file) {
        while (got < limit) {
            const std::size_t n = file.read(bytes.data() + got, limit - got);
            if (n == 0) break;
            got += n;
        }
    }
    bytes.resize(got);
    return bytes;
}

bool can_open(const std::string& path) { return platform::Stream::open(path, "rb").is_open(); }

class Preparer {
public:
    Preparer(Session& session, PreparedInput& input, OptionOutcome& outcome)
        : s_(session), line_(session.command_line), option_(session.option), console_(session.console),
          input_(input), outcome_(outcome) {}

    Prepared named();
    Prepared by_default();

private:
    Prepared missing(const char* not_found_name);
    Prepared end_with_failure() {
        outcome_.failed = true;
        outcome_.ends_run = true;
        return Prepared::ended;
    }
    Prepared combine() {
        console_.printf("Combine %s file to %s...\n", input_.name.c_str(), line_.image_path.c_str());
        return Prepared::ready;
    }

    bool read_isa_address();
    bool load_archive(const std::string& path);
    bool take_archive(std::vector<std::uint8_t> bytes);
    enum class Packed { ok, no_source, refused };
    Packed compress(const std::string& source, const std::string* member_name);
    bool packed(const std::string& source, const std::string* member_name) {
        return compress(source, member_name) == Packed::ok;
    }
    bool copy_payload(const std::string& carrier, const std::string& target);
    bool join_acpi_table(const char* carrier, const char* table_file);
    bool read_kbc_rom(const std::string& path);
    // Tests the head read by read_rom_head or read_decoded_rom_head.
    Prepared option_rom_test();
    void read_rom_head(const std::string& rom_path);
    // The new ROM's head from the first member of an archive, decoded into "original.tmp".
    void read_decoded_rom_head(const std::string& archive_path);
    // Takes the first bytes of the new ROM, at most kRomHeadSize of them.
    void take_rom_head(std::vector<std::uint8_t> head);

    Session& s_;
    const CommandLine& line_;
    const CurrentOption& option_;
    platform::Console& console_;
    PreparedInput& input_;
    OptionOutcome& outcome_;
};

Prepared Preparer::missing(const char* not_found_name) {
    if (not_found_name) console_.messagef("Not found %s file !!!", not_found_name);
    else console_.message("");
    outcome_.failed = true;
    return Prepared::missing;
}

// The address after an ISA ROM's file name gives its load segment; without one the ROM goes to
// the series of ROMs without a load address.
bool Preparer::read_isa_address() {
    const int index = option_.argument_position + 1;
    std::uint16_t segment = 0;
    if (line_.has_argument(index)) {
        const std::string& address = line_.argument(index);
        const std::optional<std::uint16_t> given = hex_field(address, ":/");
        if (!given) {
            // As for "/other": an address that is no address adds nothing.
            console_.printf("Input parameter %s error.", address.c_str());
            outcome_.ends_run = true;
            return false;
        }
        segment = *given;
    }
    input_.isa_segment = segment;
    const Kind& row = kind(option_.code);
    if (segment != 0) {
        input_.load_address_text = row.load_address;
        input_.type_word = row.type_word;
        outcome_.extra_arguments = 1;
    } else {
        input_.load_address_text = row.unaddressed_load_address;
        input_.type_word = row.unaddressed_type_word;
    }
    return true;
}

// Takes the first member of the archive at `path`, refusing one that the chain could not hold
// as a member: the append copies exactly its footprint.
bool Preparer::load_archive(const std::string& path) { return take_archive(read_head(path, kArchiveReadLimit)); }

// The same for the first bytes of an archive, at most kArchiveReadLimit of them.
bool Preparer::take_archive(std::vector<std::uint8_t> bytes) {
    const char* name = input_.name.c_str();
    const std::uint8_t* m = bytes.data();
    if (bytes.size() < member::kFixedFields || !(member::is_lh5(m) || member::is_lh0(m)) ||
        member::header_size(m) + 2u < member::kFixedFields || member::compressed_size(m) == member::kEndMark ||
        (member::is_lh0(m) && member::compressed_size(m) != member::original_size(m))) {
        console_.messagef("CAUTION: %s file holds no -lh5- or -lh0- member for the BIOS", name);
        return false;
    }
    const std::uint32_t header_bytes = member::header_size(m) + 2u;
    if (header_bytes > kHeaderRoom) {
        console_.messagef("CAUTION: %s member header is %u bytes, over %u bytes (the member name is too long)", name,
                          header_bytes, kHeaderRoom);
        return false;
    }
    const std::uint64_t footprint = member::footprint(m);
    if (footprint >= kMemberLimit) {
        console_.messagef("CAUTION: %s member takes %llXh bytes, a module must stay below %Xh bytes", name,
                          static_cast<unsigned long long>(footprint), kMemberLimit);
        return false;
    }
    // The end byte behind the data may be missing from an archive written without it.
    if (bytes.size() + 1 < footprint) {
        console_.messagef("CAUTION: %s file ends inside its member (%zXh of %llXh bytes)", name, bytes.size(),
                          static_cast<unsigned long long>(footprint));
        return false;
    }
    if (member::original_size(m) == 0) {
        console_.messagef("CAUTION: %s file is empty, an empty module is not added", name);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(footprint), 0);
    input_.archive = std::move(bytes);
    return true;
}

// Packs `source` into "bios.rom" and takes its member. A failure leaves no archive behind
// that a later step could take for this input.
Preparer::Packed Preparer::compress(const std::string& source, const std::string* member_name) {
    platform::remove_file(kScratchArchive);
    std::optional<std::vector<std::uint8_t>> packed =
        lzh::pack_file(s_.codec, {source, member_name, input_.load_address_text, true}, kScratchArchive);
    if (!packed) return Packed::no_source;  // pack_file has said why
    // What was just written to "bios.rom", as far as a read of it would take.
    std::vector<std::uint8_t> archive = std::move(*packed);
    if (archive.size() > kArchiveReadLimit) archive.resize(kArchiveReadLimit);
    return take_archive(std::move(archive)) ? Packed::ok : Packed::refused;
}

// Copies the load module of the executable `carrier` (everything behind its header) into
// `target`. False after a message when there is no payload to be had.
bool Preparer::copy_payload(const std::string& carrier, const std::string& target) {
    platform::Stream in = platform::Stream::open(carrier, "rb");
    if (!in) {
        console_.printf("%s file open error !!!\n", carrier.c_str());
        return false;
    }
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    const std::size_t head = in.read(buffer.data(), buffer.size());
    if (head < 2 || buffer[0] != 'M' || buffer[1] != 'Z') {
        console_.messagef("CAUTION: %s file is not an executable (no MZ header)", carrier.c_str());
        return false;
    }
    if (head < kExecutableHeaderSizeEnd) {
        console_.messagef("CAUTION: %s file is too short for an executable (%zu bytes)", carrier.c_str(), head);
        return false;
    }
    const std::uint32_t payload_at = read_u16(buffer.data() + 8) * 16u;  // header size in paragraphs
    if (!in.seek(static_cast<long>(payload_at))) {
        console_.messagef("CAUTION: %s file has no payload behind its header", carrier.c_str());
        return false;
    }
    platform::Stream out = platform::Stream::open(target, "w+b");
    if (!out) {
        console_.messagef("Can't create %s file", target.c_str());
        return false;
    }
    std::size_t copied = 0;
    for (;;) {
        const std::size_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        if (out.write(buffer.data(), n) != n) {
            console_.messagef("Can't write %s file", target.c_str());
            return false;
        }
        copied += n;
    }
    if (in.error()) {
        console_.messagef("Can't read %s file", carrier.c_str());
        return false;
    }
    if (!out.close()) {
        console_.messagef("Can't write %s file", target.c_str());
        return false;
    }
    if (copied == 0) {
        console_.messagef("CAUTION: %s file has no payload behind its header", carrier.c_str());
        return false;
    }
    return true;
}

// The table file becomes the carrier's table followed by "DSDT.AML". The BIOS takes the two
// through one 32 KB buffer, so a pair that does not fit is refused rather than cut.
bool Preparer::join_acpi_table(const char* carrier, const char* table_file) {
    if (!copy_payload(carrier, table_file)) return false;
    const auto table = platform::read_whole_file(table_file);
    if (!table) {
        console_.messagef("Can't open %s file", table_file);
        return false;
    }
    const auto dsdt = platform::read_whole_file(kDsdt);
    if (!dsdt) {
        console_.messagef("Can't open %s file", kDsdt);
        return false;
    }
    const std::size_t total = table->size() + dsdt->size();
    if (total > kCopyBufferSize) {
        console_.messagef("CAUTION: %s (%zXh bytes) and %s (%zXh bytes) are over %zXh bytes together", table_file,
                          table->size(), kDsdt, dsdt->size(), kCopyBufferSize);
        return false;
    }
    platform::Stream out = platform::Stream::open(table_file, "r+b");
    if (!out) {
        console_.messagef("Can't open %s file", table_file);
        return false;
    }
    out.seek(static_cast<long>(table->size()));
    if (out.write(dsdt->data(), dsdt->size()) != dsdt->size() || !out.close()) {
        console_.messagef("Can't write %s file", table_file);
        return false;
    }
    return true;
}

// The raw ROM of "/KBC": its length mark must be covered by the file.
bool Preparer::read_kbc_rom(const std::string& path) {
    const std::uint32_t length = kbc_file_length(console_, path);
    if (length == 0) return false;
    std::vector<std::uint8_t> rom = read_head(path, length);
    if (rom.size() < length) {
        console_.print("This file not Keyboard Control ROM\n");
        return false;
    }
    input_.kbc_length = length;
    input_.archive = std::move(rom);
    return true;
}

void Preparer::read_decoded_rom_head(const std::string& archive_path) {
    // A decoding that writes nothing must not leave an earlier option's result to be read.
    platform::remove_file(kDecodedFile);
    input_.rom_decoded = true;
    std::vector<std::uint8_t> rom =
        lzh::extract_file_to_decoded_file(s_.codec, archive_path, member::kLargestModule).data;
    rom.resize(std::min<std::size_t>(rom.size(), kRomHeadSize));
    take_rom_head(std::move(rom));
}

void Preparer::read_rom_head(const std::string& rom_path) { take_rom_head(read_head(rom_path, kRomHeadSize)); }

void Preparer::take_rom_head(std::vector<std::uint8_t> head) {
    input_.new_rom_read = static_cast<std::uint16_t>(head.size());
    head.resize(kRomHeadSize, 0);
    input_.new_rom_head = std::move(head);
    input_.new_pci = pci_ids(input_.new_rom_head.data(), input_.new_rom_read);
}

Prepared Preparer::option_rom_test() {
    const std::uint8_t* rom = input_.new_rom_head.data();
    bool valid = input_.new_rom_read >= 2 && rom[0] == 0x55 && rom[1] == 0xAA;
    if (valid && option_.code == kIsa) {
        // The count is a signed 16-bit product: from byte 2 = 64 on it is not positive and
        // nothing is summed. Bytes the file does not have are not summed.
        if (rom[2] < 64) {
            const std::size_t count = std::min<std::size_t>(rom[2] * 512u, input_.new_rom_read);
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
            valid = sum == 0;
        }
    }
    if (!valid) {
        console_.messagef("CAUTION: %s file is not BIOS ROM", input_.name.c_str());
        return end_with_failure();
    }
    return Prepared::ready;
}

Prepared Preparer::named() {
    const std::string name = option_.argument;
    input_.name = name;
    std::vector<std::uint8_t> first;
    {
        platform::Stream file = platform::Stream::open(name, "rb");
        if (!file) {
            console_.messagef("Can't open %s file\n", name.c_str());
            return end_with_failure();
        }
        first.resize(64);
        first.resize(file.read(first.data(), first.size()));
    }
    // The address belongs to the command line whatever becomes of the file: a refused input
    // must not leave it to be read as the next option.
    if (option_.code == kIsa && !read_isa_address()) return Prepared::ended;
    if (platform::same_file(name, line_.image_path)) {
        console_.messagef("CAUTION: %s file is the BIOS image itself, not add it as a ROM", name.c_str());
        return missing(nullptr);
    }
    if (const char* scratch = working_file_named_by(name)) {
        console_.messagef("CAUTION: %s file is the scratch file %s of this program; copy it to another name first",
                          name.c_str(), scratch);
        return missing(nullptr);
    }
    if (option_.code == kKbc) {
        if (!read_kbc_rom(name)) return missing(nullptr);
        return combine();
    }

    const bool rom_test = kind(option_.code).series != Series::none && !s_.image.old_bios;
    if (first.size() >= 5 && std::memcmp(first.data() + 2, "-lh", 3) == 0) {
        input_.lzh_input = true;
        if (!load_archive(name)) return missing(nullptr);
        combine();
        if (!rom_test) return Prepared::ready;
        read_decoded_rom_head(name);
        return option_rom_test();
    }

    bool built = false;
    if (option_.code == kMib) {
        built = convert_mib_document(console_, name, kConvertedMib) && packed(kConvertedMib, &name);
        platform::remove_file(kConvertedMib);
    } else if (first.size() >= 2 && first[0] == 'B' && first[1] == 'M') {
        const bool epa = option_.code == kEpa;
        built = convert_logo_bitmap(console_, name, kConvertedBitmap, epa ? 0 : 1,
                                    epa ? 0 : s_.image.logo_palette_flag) &&
                packed(kConvertedBitmap, &name);
        platform::remove_file(kConvertedBitmap);
    } else if (first.size() >= 2 && first[0] == 'M' && first[1] == 'Z') {
        // The payload is packed under the executable's own name; the user's file is only read.
        built = copy_payload(name, kPayloadCopy) && packed(kPayloadCopy, &name);
        platform::remove_file(kPayloadCopy);
    } else {
        built = packed(name, nullptr);
    }
    if (!built) return missing(nullptr);
    if (!rom_test) return Prepared::ready;
    read_rom_head(name);
    return option_rom_test();
}

Prepared Preparer::by_default() {
    const Kind& row = kind(option_.code);
    const char* path = row.default_input;
    if (row.made_from != DefaultInput::none) input_.name = path;
    switch (row.made_from) {
        case DefaultInput::archive:
            if (!can_open(path)) return missing(path);
            if (!load_archive(path)) return missing(nullptr);
            combine();
            if (row.series != Series::none && !s_.image.old_bios) read_decoded_rom_head(path);
            return Prepared::ready;
        case DefaultInput::file:
            if (!can_open(path)) return missing(path);
            if (!packed(path, nullptr)) return missing(nullptr);
            return combine();
        case DefaultInput::acpi_table:
            switch (compress(path, nullptr)) {
                case Packed::ok: return combine();
                case Packed::no_source: return missing(path);
                case Packed::refused: return missing(nullptr);
            }
            return missing(nullptr);
        case DefaultInput::payload:
            if (!copy_payload(row.carrier, path) || !packed(path, nullptr)) return missing(nullptr);
            return combine();
        case DefaultInput::payload_logo: {
            if (!copy_payload(row.carrier, path)) return missing(nullptr);
            const std::vector<std::uint8_t> head = read_head(path, 32);
            bool built = false;
            if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
                built = convert_logo_bitmap(console_, path, kConvertedBitmap, 0, 0) && packed(kConvertedBitmap, nullptr);
                platform::remove_file(kConvertedBitmap);
            } else {
                built = packed(path, nullptr);
            }
            if (!built) return missing(nullptr);
            return combine();
        }
        case DefaultInput::joined_acpi:
            if (!join_acpi_table(row.carrier, path) || !packed(path, nullptr)) return missing(nullptr);
            return combine();
        case DefaultInput::kbc_rom:
            if (!can_open(path) || !read_kbc_rom(path)) return missing(nullptr);
            return combine();
        case DefaultInput::none:
            break;
    }
    return missing(nullptr);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> pci_ids(const std::uint8_t* rom, std::size_t count) {
    if (count < 0x1A) return std::nullopt;
    const std::size_t data = read_u16(rom + 0x18);
    if (data + 8 > count) return std::nullopt;
    return std::array<std::uint8_t, 4>{rom[data + 4], rom[data + 5], rom[data + 6], rom[data + 7]};
}

PreparedInput starting_input(const CurrentOption& option) {
    PreparedInput input;
    input.load_address_text = option.load_address_text;
    input.type_word = option.type_word;
    return input;
}

Prepared prepare_input(Session& session, PreparedInput& input, OptionOutcome& outcome) {
    Preparer preparer(session, input, outcome);
    return session.option.stands_alone ? preparer.by_default() : preparer.named();
}

}  // namespace pakex
