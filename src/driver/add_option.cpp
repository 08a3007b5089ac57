// An option that adds a module: its input is named on the command line or is the kind's default
// input (an archive, a file, a carrier's payload); the edit session packs, tests and puts it in,
// and this says what became of it in the DOS tool's words.
#include <cstring>
#include <optional>
#include <string>

#include "conversions.h"
#include "option_flows.h"
#include "scratch_events.h"
#include "pakex/bytes.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/files.h"
#include "pakex/fatal.h"
#include "pakex/kind_table.h"
#include "pakex/load_address.h"
#include "pakex/member_header.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

using edit::EditOutcome;
using edit::EditRefusal;
using edit::PreparedModule;

// The BIOS takes a carrier's table and "DSDT.AML" through one 32 KB buffer.
constexpr std::size_t kCopyBufferSize = 0x8000;
// A member the area can hold is below 64 KB; reading a little more of an archive shows whether
// the file holds the whole member.
constexpr std::size_t kArchiveReadLimit = 0x10100;
constexpr std::uint32_t kHeaderRoom = 64;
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

class AddOption {
public:
    explicit AddOption(OptionRun& run)
        : line_(run.command_line), option_(run.option), console_(run.console), session_(run.session),
          events_(run) {
        request_.kind = option_.code;
        request_.placement = edit::Placement{option_.load_address_text, option_.type_word};
    }

    OptionOutcome run();

private:
    enum class Prepared { ready, missing, ended };

    Prepared named();
    Prepared by_default();
    Prepared missing(const char* not_found_name);
    Prepared end_with_failure() {
        outcome_.failed = true;
        outcome_.ends_run = true;
        return Prepared::ended;
    }
    Prepared combine() {
        console_.printf("Combine %s file to %s...\n", name().c_str(), line_.image_path.c_str());
        return Prepared::ready;
    }
    const std::string& name() const { return request_.name; }

    bool read_isa_address();
    // What became of the preparation: ready, or its refusal said.
    Prepared prepared(std::optional<PreparedModule> module, const EditOutcome& outcome);
    // The refusals of the content, in the DOS tool's words.
    void say_refusal(const EditOutcome& outcome, const std::string& source);
    bool load_archive(const std::string& path);
    enum class Packed { ok, no_source, refused };
    Packed compress(const std::string& source, const std::string* member_name);
    bool packed(const std::string& source, const std::string* member_name) {
        return compress(source, member_name) == Packed::ok;
    }
    bool copy_payload(const std::string& carrier, const std::string& target);
    bool join_acpi_table(const char* carrier, const char* table_file);
    bool convert_payload_bitmap(const std::string& path);
    void add_or_replace();

    const CommandLine& line_;
    const CurrentOption& option_;
    platform::Console& console_;
    edit::EditSession& session_;
    ScratchEvents events_;
    edit::AddRequest request_;
    std::optional<PreparedModule> module_;
    OptionOutcome outcome_;
};

AddOption::Prepared AddOption::missing(const char* not_found_name) {
    if (not_found_name) console_.messagef("Not found %s file !!!", not_found_name);
    else console_.message("");
    outcome_.failed = true;
    return Prepared::missing;
}

// The address after an ISA ROM's file name gives its load segment; without one the ROM goes to
// the series of ROMs without a load address.
bool AddOption::read_isa_address() {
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
    request_.isa_segment = segment;
    request_.placement = edit::isa_placement(segment);
    if (segment != 0) outcome_.extra_arguments = 1;
    return true;
}

void AddOption::say_refusal(const EditOutcome& outcome, const std::string& source) {
    const char* n = name().c_str();
    switch (outcome.refusal) {
        case EditRefusal::not_an_archive:
            console_.messagef("CAUTION: %s file holds no -lh5- or -lh0- member for the BIOS", n);
            break;
        case EditRefusal::header_too_long:
            console_.messagef("CAUTION: %s member header is %u bytes, over %u bytes (the member name is too long)", n,
                              static_cast<unsigned>(outcome.size), kHeaderRoom);
            break;
        case EditRefusal::member_too_large:
            console_.messagef("CAUTION: %s member takes %llXh bytes, a module must stay below %Xh bytes", n,
                              static_cast<unsigned long long>(outcome.size), kMemberLimit);
            break;
        case EditRefusal::archive_cut_short:
            console_.messagef("CAUTION: %s file ends inside its member (%zXh of %llXh bytes)", n,
                              static_cast<std::size_t>(outcome.have), static_cast<unsigned long long>(outcome.size));
            break;
        case EditRefusal::empty_module:
            console_.messagef("CAUTION: %s file is empty, an empty module is not added", n);
            break;
        case EditRefusal::module_too_large:
            console_.messagef("CAUTION: %s module is %llXh bytes, more than the %Xh bytes any module of the BIOS "
                              "decodes to; nothing is added",
                              n, static_cast<unsigned long long>(outcome.size), member::kLargestModule);
            break;
        case EditRefusal::not_kbc_rom: console_.print("This file not Keyboard Control ROM\n"); break;
        case EditRefusal::not_executable:
            console_.messagef("CAUTION: %s file is not an executable (no MZ header)", source.c_str());
            break;
        case EditRefusal::executable_too_short:
            console_.messagef("CAUTION: %s file is too short for an executable (%zu bytes)", source.c_str(),
                              static_cast<std::size_t>(outcome.size));
            break;
        case EditRefusal::no_payload:
            console_.messagef("CAUTION: %s file has no payload behind its header", source.c_str());
            break;
        case EditRefusal::conversion_failed:
        case EditRefusal::encode_refused: console_.message(outcome.detail); break;
        case EditRefusal::out_of_memory: throw FatalError(outcome.detail);
        case EditRefusal::no_source: console_.messagef("Can't read %s file", source.c_str()); break;
        case EditRefusal::not_option_rom: console_.messagef("CAUTION: %s file is not BIOS ROM", n); break;
        default: break;
    }
}

AddOption::Prepared AddOption::prepared(std::optional<PreparedModule> module, const EditOutcome& outcome) {
    if (module) {
        module_ = std::move(module);
        return Prepared::ready;
    }
    say_refusal(outcome, name());
    // A file that is no option ROM ends the run; every other refusal leaves the next option to go.
    if (outcome.refusal == EditRefusal::not_option_rom) return end_with_failure();
    return missing(nullptr);
}

// Takes the first member of the archive at `path`, refusing one that the chain could not hold
// as a member: the add copies exactly its footprint.
bool AddOption::load_archive(const std::string& path) {
    EditOutcome outcome;
    module_ = session_.take_archive(request_, read_head(path, kArchiveReadLimit), outcome);
    if (!module_) say_refusal(outcome, path);
    return module_.has_value();
}

// Packs `source` into "bios.rom" and takes its member. A failure leaves no archive behind that
// a later step could take for this input.
AddOption::Packed AddOption::compress(const std::string& source, const std::string* member_name) {
    edit::PackPlan plan;
    plan.source_name = source;
    plan.member_name = member_name ? *member_name : source;
    plan.load_address_text = request_.placement->load_address_text;
    EditOutcome outcome;
    // The source is opened once the archive's temporary file is made, as the packing always did.
    FileSource content(source);
    events_.open_when_packing(&content);
    std::optional<lzh::EncodedArchive> archive = session_.pack(content, plan, events_, outcome);
    events_.open_when_packing(nullptr);
    if (!archive) {
        if (outcome.refusal != EditRefusal::stopped) say_refusal(outcome, source);
        // Whatever kept the packing from making its archive counts as a source that is not there.
        return outcome.refusal == EditRefusal::module_too_large ? Packed::refused : Packed::no_source;
    }
    // What was just written to "bios.rom", as far as a read of it would take.
    std::vector<std::uint8_t> bytes = std::move(archive->bytes);
    if (bytes.size() > kArchiveReadLimit) bytes.resize(kArchiveReadLimit);
    module_ = session_.take_archive(request_, std::move(bytes), outcome);
    if (!module_) {
        say_refusal(outcome, source);
        return Packed::refused;
    }
    return Packed::ok;
}

// Copies the load module of the executable `carrier` (everything behind its header) into
// `target`. False after a message when there is no payload to be had.
bool AddOption::copy_payload(const std::string& carrier, const std::string& target) {
    FileSource source(carrier);
    if (!source.open()) {
        console_.printf("%s file open error !!!\n", carrier.c_str());
        return false;
    }
    const edit::CutPayload cut = edit::cut_payload(source);
    if (!cut.outcome.done()) {
        say_refusal(cut.outcome, carrier);
        return false;
    }
    if (!write_scratch_file(console_, target.c_str(), cut.payload)) return false;
    if (source.failed()) {
        console_.messagef("Can't read %s file", carrier.c_str());
        return false;
    }
    if (cut.payload.empty()) {
        console_.messagef("CAUTION: %s file has no payload behind its header", carrier.c_str());
        return false;
    }
    return true;
}

// The table file becomes the carrier's table followed by "DSDT.AML". The BIOS takes the two
// through one 32 KB buffer, so a pair that does not fit is refused rather than cut.
bool AddOption::join_acpi_table(const char* carrier, const char* table_file) {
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

AddOption::Prepared AddOption::named() {
    request_.name = option_.argument;
    events_.name_input(request_.name);
    platform::Stream file = platform::Stream::open(name(), "rb");
    if (!file) {
        console_.messagef("Can't open %s file\n", name().c_str());
        return end_with_failure();
    }
    // The address belongs to the command line whatever becomes of the file: a refused input
    // must not leave it to be read as the next option.
    if (option_.code == kIsa && !read_isa_address()) return Prepared::ended;
    if (platform::same_file(name(), line_.image_path)) {
        console_.messagef("CAUTION: %s file is the BIOS image itself, not add it as a ROM", name().c_str());
        return missing(nullptr);
    }
    if (const char* scratch = working_file_named_by(name())) {
        console_.messagef("CAUTION: %s file is the scratch file %s of this program; copy it to another name first",
                          name().c_str(), scratch);
        return missing(nullptr);
    }
    FileSource source(name(), std::move(file));
    request_.source = &source;
    EditOutcome outcome;
    std::optional<PreparedModule> module = session_.prepare(request_, events_, outcome);
    events_.remove_conversions();
    if (!module && outcome.refusal == EditRefusal::stopped) return missing(nullptr);
    if (!module && outcome.refusal == EditRefusal::no_source) {
        console_.messagef("Can't read %s file", name().c_str());
        return missing(nullptr);
    }
    return prepared(std::move(module), outcome);
}

bool AddOption::convert_payload_bitmap(const std::string& path) {
    // The payload is a picture: made into the planar form in "VorelBmp.bmp", which is packed
    // under that name, as the carrier's payload always was.
    const bool built = convert_logo_bitmap(console_, path, kConvertedBitmap, 0, 0) && packed(kConvertedBitmap, nullptr);
    platform::remove_file(kConvertedBitmap);
    return built;
}

AddOption::Prepared AddOption::by_default() {
    const Kind& row = kind(option_.code);
    const char* path = row.default_input;
    if (row.made_from != DefaultInput::none) request_.name = path;
    events_.name_input(request_.name);
    switch (row.made_from) {
        case DefaultInput::archive: {
            if (!can_open(path)) return missing(path);
            if (!load_archive(path)) return missing(nullptr);
            combine();
            if (row.series != Series::none && !session_.old_bios())
                session_.read_rom_head_from_archive(*module_, std::vector<std::uint8_t>(module_->archive), events_);
            return Prepared::ready;
        }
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
            if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')
                built = convert_payload_bitmap(path);
            else
                built = packed(path, nullptr);
            if (!built) return missing(nullptr);
            return combine();
        }
        case DefaultInput::joined_acpi:
            if (!join_acpi_table(row.carrier, path) || !packed(path, nullptr)) return missing(nullptr);
            return combine();
        case DefaultInput::kbc_rom: {
            FileSource source(path);
            if (!source.open()) return missing(nullptr);
            request_.source = &source;
            EditOutcome outcome;
            return prepared(session_.prepare(request_, events_, outcome), outcome);
        }
        case DefaultInput::none:
            break;
    }
    return missing(nullptr);
}

void AddOption::add_or_replace() {
    const EditOutcome outcome = session_.put(*module_, events_);
    if (outcome.done()) return;
    outcome_.failed = true;
    const char* image = line_.image_path.c_str();
    switch (outcome.refusal) {
        case EditRefusal::slot_limit: {
            const SlotSeries& series = slot_series(outcome.series);
            console_.messagef("WARNING : %s ROM Max %d slots.", series.label, series.slots());
            break;
        }
        case EditRefusal::isa_rom_exists:
            console_.messagef("CAUTION : This [%s] ISA ROM Exist", option_.argument.c_str());
            break;
        case EditRefusal::runs_past_area:
            console_.messagef("CAUTION: %s module at %Xh runs past the area, not add ROM", image, outcome.position);
            break;
        case EditRefusal::no_space:
            console_.messagef("%s have not enough space for adding ROM. (Over %04Xh bytes)", image,
                              outcome.overrun & 0xFFFFu);
            console_.print("\n");
            break;
        case EditRefusal::no_end_mark:
            console_.messagef("CAUTION: %s module chain has no end mark behind its last module, not add ROM", image);
            break;
        case EditRefusal::kbc_present:
            console_.messagef("CAUTION: %s already holds a Keyboard Control ROM, release it first", image);
            break;
        default:
            break;
    }
}

OptionOutcome AddOption::run() {
    // An add that succeeds leaves the ROM it decoded for its tests in "original.tmp", as it
    // always has; one that is refused or ends the run leaves no such file to be mistaken for
    // a result.
    auto forget_decoded_rom = [&] {
        if (events_.rom_decoded_file()) platform::remove_file(kDecodedFile);
    };
    try {
        const Prepared prepared = option_.stands_alone ? by_default() : named();
        if (prepared == Prepared::ready) add_or_replace();
    } catch (...) {
        forget_decoded_rom();
        throw;
    }
    if (outcome_.failed || outcome_.ends_run) forget_decoded_rom();
    return outcome_;
}

}  // namespace

OptionOutcome add_module(OptionRun& run) {
    AddOption add(run);
    return add.run();
}

}  // namespace pakex
