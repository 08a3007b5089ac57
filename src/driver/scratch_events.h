#pragma once
// What the DOS command line says and keeps while an add goes along: the encoder's progress, the
// scratch files it is known for ("bios.rom", "original.tmp", "FILE_BUF.STV", "FILE_TEM.STV",
// "VorelBmp.bmp", "VorelMIB.doc") and "Combine ..." before a ready module goes in. The files are
// made at the moments the DOS tool made them, so that a directory they cannot be made in is
// told the same way.
#include <memory>
#include <optional>
#include <string>

#include "pakex/archive_files.h"
#include "pakex/edit.h"
#include "pakex/files.h"

namespace pakex {

struct OptionRun;

// The source of a module read from a named file as the packing goes.
class FileSource final : public edit::ModuleSource {
public:
    // A file to be opened with open(), or one open already.
    explicit FileSource(std::string path) : path_(std::move(path)) {}
    FileSource(std::string path, platform::Stream stream) : path_(std::move(path)), in_(std::move(stream)) {
        length_ = in_.file_length();
    }
    bool open();
    const std::string& path() const { return path_; }
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    void rewind() override;
    std::optional<std::uint64_t> length() const override { return length_; }
    bool failed() const override { return failed_; }

private:
    std::string path_;
    platform::Stream in_;
    std::optional<std::uint64_t> length_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// The file a packing of `plan` reads in the DOS tool: the user's file, or the scratch file its
// converted content is kept in.
std::string packed_file_of(const edit::PackPlan& plan);

class ScratchEvents final : public edit::EditEvents {
public:
    explicit ScratchEvents(OptionRun& run) : run_(run) {}
    ~ScratchEvents();
    ScratchEvents(const ScratchEvents&) = delete;
    ScratchEvents& operator=(const ScratchEvents&) = delete;

    void reading_as(edit::InputForm form) override;
    void packing_progress(std::string_view text) override;
    void packing_remark(std::string_view text) override;
    bool packing_allowed(const edit::PackPlan& plan) override;
    bool packing_begins(const edit::PackPlan& plan) override;
    bool packed(const edit::PackPlan& plan, const lzh::EncodedArchive& archive) override;
    bool converted(const edit::PackPlan& plan, const edit::Conversion& conversion) override;
    bool payload_cut(std::span<const std::uint8_t> payload) override;
    void module_ready(edit::InputForm form) override;
    void rom_decoded(const lzh::MemberDecode& decoded) override;
    bool slot_member_read(std::span<const std::uint8_t> member, const lzh::MemberDecode& decoded) override;

    // "original.tmp" holds a ROM the add decoded to read its head: the new one, or one held in
    // a slot.
    bool rom_decoded_file() const { return rom_decoded_; }
    // The input's name in "Combine NAME file to IMAGE..." and in the decoder's words.
    void name_input(const std::string& name) { name_ = name; }
    // A source that packing_begins opens once the archive's temporary file is made (none: the
    // packing's source is open already).
    void open_when_packing(FileSource* source) { opened_when_packing_ = source; }
    // Removes the scratch files of converted content and payloads of the forms the add took.
    void remove_conversions();

private:
    OptionRun& run_;
    std::string name_;
    std::optional<lzh::ArchiveFile> archive_;
    FileSource* opened_when_packing_ = nullptr;
    bool rom_decoded_ = false;
    bool made_bitmap_ = false, made_document_ = false, made_payload_ = false;
};

// Writes `bytes` into the scratch file `path` ("Can't create", "Can't write"; a file left half
// written is removed). False after the message.
bool write_scratch_file(platform::Console& console, const char* path, std::span<const std::uint8_t> bytes);

}  // namespace pakex
