#pragma once
// What every edit command of pakex-image does around its edit: opens the image through the edit
// interface, runs the edit, says what it came to (as text or as one JSON document) and writes
// the result: over the image (locked, atomically), to another file (-o OUT, the image only
// read), or nowhere (--dry-run).
//
// Status: 0 done (or nothing to do), 1 refused (the image untouched), 2 a wrong command line or
// an input that cannot be read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool.h"
#include "pakex/edit.h"
#include "pakex/reports/refusal_text.h"

namespace pakex::image_tool {

// The options every edit takes.
struct EditOptions {
    std::optional<std::string> output;  // -o OUT
    bool dry_run = false;
    bool json = false;
};
// The option words they are given by, for parse_command_line.
inline constexpr std::string_view kOutputOption = "-o";
inline constexpr std::string_view kDryRunOption = "--dry-run";
inline constexpr std::string_view kJsonOption = "--json";
EditOptions edit_options_of(const CommandLine& line);

// A member as the report of an edit names it, and what tells it from the others: a member that
// only moved is the same member.
struct MemberNote {
    int index = 0;
    std::uint16_t type_word = 0;
    bool kbc_rom = false;
    std::uint32_t offset = 0;
    std::uint32_t footprint = 0;
    std::string name;
    std::uint16_t crc = 0;  // the data's CRC its header carries

    bool same_member(const MemberNote& other) const {
        return type_word == other.type_word && kbc_rom == other.kbc_rom && footprint == other.footprint &&
               name == other.name && crc == other.crc;
    }
};

// An image opened for one edit, with its chain as it stood before.
class ImageEdit {
public:
    // None after a message (status 2) when the image cannot be opened or is no image.
    static std::unique_ptr<ImageEdit> open(const std::string& path, const EditOptions& options, std::string command,
                                           ToolIo& io);

    edit::EditSession& session() { return *session_; }
    const std::string& path() const { return path_; }

    // A line for the report of what was done, before the changes to the chain.
    void note(std::string line) { notes_.push_back(std::move(line)); }
    // A refusal that is no EditOutcome of the interface's (a check of the command's own).
    int refuse(const std::string& reason, const std::string& message, ToolIo& io);
    // Says what the edit came to and, when it was done, writes the image where the options ask.
    int finish(const edit::EditOutcome& outcome, ToolIo& io);

private:
    ImageEdit() = default;
    bool write_result(std::string& why);
    // Writes the edited image as the output `out` (-o); false with the reason in `why`.
    bool write_copy(const std::string& out, std::string& why);

    std::string path_;
    std::uint64_t file_length_ = 0;  // the image file's, read only (-o, --dry-run)
    std::string command_;
    EditOptions options_;
    std::unique_ptr<edit::EditSession> session_;
    edit::ChainView before_;
    std::vector<MemberNote> before_notes_;
    std::vector<std::string> notes_;
};


// The file `path` read for an edit, at most `limit` bytes of it (a file of more is no input any
// edit takes whole); none after a message (status 2).
std::optional<std::vector<std::uint8_t>> read_input(const std::string& path, std::size_t limit, ToolIo& io);

// A kind named on the command line; none after a message (status 2).
std::optional<std::uint8_t> kind_operand(const std::string& name, const std::string& command, ToolIo& io);

}  // namespace pakex::image_tool
