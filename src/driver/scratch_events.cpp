#include "scratch_events.h"

#include "option_flows.h"
#include "pakex/console.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

// The source path is held in an 80-byte buffer.
constexpr std::size_t kMaxSourcePath = 79;

}  // namespace

bool FileSource::open() {
    in_ = platform::Stream::open(path_, "rb");
    length_ = in_.file_length();
    return in_.is_open();
}

std::size_t FileSource::read(std::uint8_t* buffer, std::size_t count) {
    // A read that fails, or a rewind that cannot be made, is kept: what was read then is not the
    // whole file, and must not be taken for it.
    if (failed_) return 0;
    const std::size_t got = in_.read(buffer, count);
    if (got < count && in_.error()) failed_ = true;
    position_ += got;
    return failed_ ? 0 : got;
}

void FileSource::rewind() {
    // A source nothing was read of is at its start already, a pipe too.
    if (position_ == 0) return;
    if (!in_.seek(0)) failed_ = true;
    position_ = 0;
}

std::string packed_file_of(const edit::PackPlan& plan) {
    switch (plan.form) {
        case edit::InputForm::mib_text: return kConvertedMib;
        case edit::InputForm::bitmap: return kConvertedBitmap;
        case edit::InputForm::executable: return kPayloadCopy;
        case edit::InputForm::raw:
        case edit::InputForm::archive:
        case edit::InputForm::kbc_rom: break;
    }
    return plan.source_name;
}

bool write_scratch_file(platform::Console& console, const char* path, std::span<const std::uint8_t> bytes) {
    platform::Stream out = platform::Stream::open(path, "w+b");
    if (!out) {
        console.messagef("Can't create %s file", path);
        return false;
    }
    if (out.write(bytes.data(), bytes.size()) != bytes.size() || !out.close()) {
        console.messagef("Can't write %s file", path);
        out.close();
        platform::remove_file(path);
        return false;
    }
    return true;
}

ScratchEvents::~ScratchEvents() = default;

void ScratchEvents::reading_as(edit::InputForm form) {
    // The scratch file of a form is removed after the add once the add has taken that way,
    // whether or not it got as far as making it.
    made_bitmap_ = made_bitmap_ || form == edit::InputForm::bitmap;
    made_document_ = made_document_ || form == edit::InputForm::mib_text;
    made_payload_ = made_payload_ || form == edit::InputForm::executable;
}

void ScratchEvents::packing_progress(std::string_view text) { run_.console.print(text); }
void ScratchEvents::packing_remark(std::string_view text) { run_.console.diagnostic(text); }

bool ScratchEvents::packing_allowed(const edit::PackPlan& plan) {
    // A failure leaves no archive behind that a later step could take for this input.
    platform::remove_file(kScratchArchive);
    // Refused before anything is created: this would not fit the fixed buffer of the path.
    const std::string source = packed_file_of(plan);
    if (source.size() > kMaxSourcePath) {
        run_.console.messagef("%s path is too long (at most %zu characters)", source.c_str(), kMaxSourcePath);
        return false;
    }
    return true;
}

bool ScratchEvents::packing_begins(const edit::PackPlan&) {
    archive_.emplace(run_.exit_handlers);
    if (opened_when_packing_ && !opened_when_packing_->open()) {
        // The empty temporary file stays until the exit clean-up.
        run_.console.diagnostic("Can't open " + opened_when_packing_->path() + "\n");
        return false;
    }
    return true;
}

bool ScratchEvents::packed(const edit::PackPlan& plan, const lzh::EncodedArchive& archive) {
    return archive_->finish(archive, plan.show_progress ? &run_.console : nullptr, kScratchArchive, run_.console);
}

bool ScratchEvents::converted(const edit::PackPlan& plan, const edit::Conversion& conversion) {
    const bool bitmap = plan.form == edit::InputForm::bitmap;
    const char* path = bitmap ? kConvertedBitmap : kConvertedMib;
    // A picture refused by its headers never got as far as the converted file.
    if (conversion.refusal && !conversion.refused_while_writing) return true;
    if (conversion.refusal) {
        platform::Stream made = platform::Stream::open(path, "w+b");
        if (!made) {
            run_.console.messagef("Can't create %s file", path);
            return false;
        }
        made.close();
        platform::remove_file(path);
        return true;
    }
    return write_scratch_file(run_.console, path, conversion.bytes);
}

bool ScratchEvents::payload_cut(std::span<const std::uint8_t> payload) {
    return write_scratch_file(run_.console, kPayloadCopy, payload);
}

void ScratchEvents::module_ready(edit::InputForm form) {
    if (form == edit::InputForm::archive || form == edit::InputForm::kbc_rom)
        run_.console.printf("Combine %s file to %s...\n", name_.c_str(), run_.image_path().c_str());
}

void ScratchEvents::rom_decoded(const lzh::MemberDecode& decoded) {
    // A decoding that writes nothing must not leave an earlier option's result to be read.
    platform::remove_file(kDecodedFile);
    rom_decoded_ = true;
    lzh::write_decoded_file(run_.console, decoded, name_);
}

bool ScratchEvents::slot_member_read(std::span<const std::uint8_t> member, const lzh::MemberDecode& decoded) {
    // The copy is made as it always has been, so that a directory it cannot be made in is told
    // the same way; the member is decoded from the bytes in memory.
    platform::Stream out = platform::Stream::open(kSlotMemberCopy, "wb");
    if (!out || out.write(member.data(), member.size()) != member.size() || !out.close()) {
        run_.console.messagef("Can't create %s file", kSlotMemberCopy);
        return false;
    }
    platform::remove_file(kSlotMemberCopy);
    platform::remove_file(kDecodedFile);
    rom_decoded_ = true;
    lzh::write_decoded_file(run_.console, decoded, kSlotMemberCopy);
    return true;
}

void ScratchEvents::remove_conversions() {
    if (made_bitmap_) platform::remove_file(kConvertedBitmap);
    if (made_document_) platform::remove_file(kConvertedMib);
    if (made_payload_) platform::remove_file(kPayloadCopy);
}

}  // namespace pakex
