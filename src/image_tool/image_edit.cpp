#include "image_edit.h"

#include <algorithm>
#include <cstdio>

#include "pakex/formatted.h"
#include "pakex/reports/json.h"
#include "pakex/bytes.h"
#include "pakex/files.h"
#include "pakex/output_file.h"
#include "pakex/probe.h"
#include "pakex/image_facts.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"

namespace pakex::image_tool {

namespace {

using edit::EditOutcome;
using edit::EditRefusal;

}  // namespace

namespace {

std::vector<MemberNote> notes_of(const edit::EditSession& session, const edit::ChainView& chain) {
    std::vector<MemberNote> notes;
    for (const edit::ChainEntry& entry : chain.entries) {
        const WalkMember& m = entry.walked;
        // The data's CRC as its header carries it tells a member from another of its kind,
        // name and size; a keyboard-controller ROM has no header.
        std::uint16_t crc = 0;
        if (!m.is_kbc_rom) {
            const std::uint8_t* header = session.image().at(m.window) + m.position;
            const std::size_t at = member::data_crc_offset(member::name_length(header));
            if (m.position + at + 2 <= kWindowSize) crc = read_u16(header + at);
        }
        notes.push_back({m.row, m.type_word, m.is_kbc_rom, entry.file_offset, m.footprint, entry.stored_name, crc});
    }
    return notes;
}

// The members of `from` that `to` has not, in the order of `from`.
std::vector<MemberNote> missing_from(const std::vector<MemberNote>& from, std::vector<MemberNote> to) {
    std::vector<MemberNote> missing;
    for (const MemberNote& note : from) {
        const auto match = std::find_if(to.begin(), to.end(), [&](const MemberNote& n) { return n.same_member(note); });
        if (match == to.end())
            missing.push_back(note);
        else
            to.erase(match);
    }
    return missing;
}

const char* kind_of(const MemberNote& note) {
    if (note.kbc_rom) return kind(kKbc).short_name;
    const char* name = kind_short_name_of(note.type_word);
    return name ? name : "other";
}

std::string note_line(const char* verb, const MemberNote& note) {
    return formatted("%-8s %2d  %-7s type %04X at %05Xh, %Xh bytes  %s", verb, note.index, kind_of(note), note.type_word,
                     note.offset, note.footprint, printable_name(note.name).c_str());
}

nlohmann::ordered_json note_json(const MemberNote& note) {
    nlohmann::ordered_json j;
    j["index"] = note.index;
    j["kind"] = note.kbc_rom ? "kbc" : (kind_short_name_of(note.type_word) ? kind_short_name_of(note.type_word) : "other");
    j["type_word"] = note.type_word;
    j["offset"] = note.offset;
    j["footprint"] = note.footprint;
    j["name"] = note.name;
    return j;
}

std::int64_t free_space(const edit::ChainView& chain) { return chain.space.remaining; }

// Free space as the report gives it: hexadecimal, with a sign for an over-full area.
std::string free_text(std::int64_t bytes) {
    return bytes < 0 ? formatted("-%llXh", static_cast<unsigned long long>(-bytes))
                     : formatted("%llXh", static_cast<unsigned long long>(bytes));
}

}  // namespace

EditOptions edit_options_of(const CommandLine& line) {
    EditOptions options;
    options.output = line.value(kOutputOption);
    options.dry_run = line.has(kDryRunOption);
    options.json = line.has(kJsonOption);
    return options;
}


std::optional<std::vector<std::uint8_t>> read_input(const std::string& path, std::size_t limit, ToolIo& io) {
    platform::Stream in = platform::Stream::open(path, "rb");
    if (!in) {
        complain(io, platform::file_exists(path) ? "Can't open %s" : "%s not found", path.c_str());
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes = platform::read_up_to(in, limit);
    if (in.error()) {
        complain(io, "Can't read %s", path.c_str());
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::uint8_t> kind_operand(const std::string& name, const std::string& command, ToolIo& io) {
    const std::optional<std::uint8_t> code = edit::kind_named(name);
    if (!code || *code == kDisplay) {
        complain(io, "%s: %s is no kind of module (vga, pci, isa, logo, epa, cpucode, oem0 .. oem7, other, ...)",
                 command.c_str(), name.c_str());
        return std::nullopt;
    }
    return code;
}

std::unique_ptr<ImageEdit> ImageEdit::open(const std::string& path, const EditOptions& options, std::string command,
                                           ToolIo& io) {
    std::unique_ptr<ImageEdit> run(new ImageEdit());
    run->path_ = path;
    run->command_ = std::move(command);
    run->options_ = options;
    EditOutcome opened;
    if (options.output || options.dry_run) {
        // The image is only read, no further than its layout reaches (a start of the file that is
        // an image of the same layout as the file): the result goes elsewhere, or nowhere.
        std::string why;
        std::optional<platform::FileStart> start = platform::read_file_start(path, image_extent, &why);
        if (!start) {
            complain(io, platform::file_exists(path) ? "Can't open %s (%s)" : "%s not found", path.c_str(), why.c_str());
            return nullptr;
        }
        run->file_length_ = start->length;
        run->session_ = edit::EditSession::from_bytes(std::move(start->bytes), path, opened);
    } else {
        run->session_ = edit::EditSession::open(path, {}, opened);
    }
    if (!opened.done()) {
        complain(io, "%s", refusal_text(opened, path).c_str());
        return nullptr;
    }
    run->before_ = run->session_->chain();
    run->before_notes_ = notes_of(*run->session_, run->before_);
    return run;
}

int ImageEdit::refuse(const std::string& reason, const std::string& message, ToolIo& io) {
    if (options_.json) {
        nlohmann::ordered_json doc;
        doc["command"] = command_;
        doc["image"] = path_;
        doc["done"] = false;
        doc["refusal"] = {{"reason", reason}, {"message", message}};
        std::fputs(json_document(doc).c_str(), io.out);
    } else {
        complain(io, "%s; %s is left unchanged", message.c_str(), path_.c_str());
    }
    return kStatusFound;
}

bool ImageEdit::write_copy(const std::string& out, std::string& why) {
    // The edited start, and the rest of a longer file behind it as it was.
    const std::vector<std::uint8_t> bytes = session_->bytes();
    platform::OutputFile file;
    if (!file.open(out, &why)) return false;
    bool written = file.write(bytes.data(), bytes.size());
    if (written && file_length_ > bytes.size()) written = file.copy_from(path_, bytes.size(), file_length_ - bytes.size());
    if (!written) {
        why = file.failure();
        return false;
    }
    return file.commit(&why);
}

bool ImageEdit::write_result(std::string& why) {
    if (options_.dry_run) return true;
    if (options_.output) {
        if (platform::same_file(*options_.output, path_)) {
            why = *options_.output + " is the image itself";
            return false;
        }
        return write_copy(*options_.output, why);
    }
    const EditOutcome written = session_->commit();
    why = written.detail;
    return written.done();
}

int ImageEdit::finish(const EditOutcome& outcome, ToolIo& io) {
    if (!outcome.done()) return refuse(edit::refusal_name(outcome.refusal), refusal_text(outcome, path_), io);
    session_->update_checksum();
    const edit::ChainView after = session_->chain();
    const std::vector<MemberNote> after_notes = notes_of(*session_, after);
    const std::vector<MemberNote> removed = missing_from(before_notes_, after_notes);
    const std::vector<MemberNote> added = missing_from(after_notes, before_notes_);
    const bool changed = session_->modified();
    std::string why;
    const bool written = !changed || write_result(why);
    if (!written) {
        complain(io, "Can't write %s (%s); %s is left unchanged", options_.output ? options_.output->c_str() : path_.c_str(),
                 why.c_str(), path_.c_str());
        session_->close();
        return kStatusError;
    }
    session_->close();
    const char* where = !changed ? "nothing to write"
                        : options_.dry_run ? "dry run: nothing written"
                        : options_.output ? "written"
                                          : "written";
    if (options_.json) {
        nlohmann::ordered_json doc;
        doc["command"] = command_;
        doc["image"] = path_;
        doc["done"] = true;
        doc["changed"] = changed;
        doc["dry_run"] = options_.dry_run;
        doc["output"] = options_.output ? nlohmann::ordered_json(*options_.output) : nlohmann::ordered_json(nullptr);
        doc["notes"] = notes_;
        doc["removed"] = nlohmann::ordered_json::array();
        for (const MemberNote& n : removed) doc["removed"].push_back(note_json(n));
        doc["added"] = nlohmann::ordered_json::array();
        for (const MemberNote& n : added) doc["added"].push_back(note_json(n));
        doc["free_before"] = free_space(before_);
        doc["free_after"] = free_space(after);
        std::fputs(json_document(doc).c_str(), io.out);
        return kStatusOk;
    }
    for (const std::string& line : notes_) std::fprintf(io.out, "%s\n", line.c_str());
    for (const MemberNote& n : removed) std::fprintf(io.out, "%s\n", note_line("removed", n).c_str());
    for (const MemberNote& n : added) std::fprintf(io.out, "%s\n", note_line("added", n).c_str());
    std::fprintf(io.out, "free space %s -> %s bytes\n", free_text(free_space(before_)).c_str(),
                 free_text(free_space(after)).c_str());
    const std::string& target = options_.output ? *options_.output : path_;
    if (!changed || options_.dry_run)
        std::fprintf(io.out, "%s: %s\n", path_.c_str(), where);
    else
        std::fprintf(io.out, "%s %s%s\n", target.c_str(), where, options_.output ? (" (" + path_ + " unchanged)").c_str() : "");
    return kStatusOk;
}

}  // namespace pakex::image_tool
