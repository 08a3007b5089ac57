#pragma once
// The files a run makes of what the codec returns, and the codec a run packs and unpacks with.
//
// A packed module becomes the scratch archive ("bios.rom") through a temporary file in the
// current directory, renamed over it when complete. A decoded member becomes "original.tmp",
// which is removed again when the member turns out damaged, so that no partial or old one is
// taken for it. Fatal errors throw FatalError (fatal.h) carrying the run's message.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/scratch_files.h"

namespace pakex::platform { class ExitHandlers; class Stream; }

namespace pakex::lzh {

// The encoder's words on the console: progress on standard output, remarks on standard error.
class ConsoleDiagnostics final : public Diagnostics {
public:
    explicit ConsoleDiagnostics(platform::Console& console) : console_(console) {}
    void progress(std::string_view text) override { console_.print(text); }
    void remark(std::string_view text) override { console_.diagnostic(text); }

private:
    platform::Console& console_;
};

// One encoder and one decoder for all the members of a run, with the console they report on and
// the exit handlers that remove a temporary archive a failed run leaves. Lives until those
// handlers have run.
struct RunCodec {
    RunCodec(platform::Console& console_ref, platform::ExitHandlers& handlers)
        : console(console_ref), exit_handlers(handlers), diagnostics(console_ref), encoder(diagnostics) {}
    RunCodec(const RunCodec&) = delete;
    RunCodec& operator=(const RunCodec&) = delete;

    platform::Console& console;
    platform::ExitHandlers& exit_handlers;
    ConsoleDiagnostics diagnostics;
    Encoder encoder;
    Decoder decoder;
};

// The file a packed archive is written to, an output (output_file.h): a temporary file beside
// `archive_path` (by default the run's scratch archive, in the current directory), made before
// the source is read ("Can't open temporary file" ends the run), that the exit handlers remove
// unless finish() put it in place. A device or FIFO named as the archive is written into.
class ArchiveFile {
public:
    explicit ArchiveFile(platform::ExitHandlers& exit_handlers, const std::string& archive_path = kScratchArchive);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Writes the archive, showing its ratio line on `progress` (when given), and puts it in
    // place of the file it was made for, which `archive_path` names in the message. A write
    // that fails ends the run ("Unable to write" before the ratio line, "Can't write" after
    // it); a rename that fails is said on `console` ("Can't replace %s file") and leaves the
    // old archive whole: false.
    bool finish(const EncodedArchive& archive, platform::Console* progress, const std::string& archive_path,
                platform::Console& console);

private:
    struct Output;
    std::shared_ptr<Output> output_;
};

struct PackRequest {
    std::string source_path;
    const std::string* member_name = nullptr;  // null: the member carries source_path as its name
    std::string_view load_address_text;
    bool show_progress = true;
    Packing packing = Packing::standard;
};

// Packs the file source_path into a fresh one-member archive, puts it in place of the file
// `archive_path` and returns its bytes. None after the message that says why: a path, name or
// load address too long (refused before anything is made), a source that cannot be opened
// ("Can't open %s" on standard error), an archive that cannot be replaced (which is then left
// whole as it was).
std::optional<std::vector<std::uint8_t>> pack_file(RunCodec& codec, const PackRequest& request,
                                                   const std::string& archive_path);

// Decodes the first member of `archive` into "original.tmp"; `archive_name` names the bytes in
// the messages. A member of a method the extraction does not know leaves an empty file after
// "Unknown method: %u" on standard error; a CRC that does not match is warned about ("CRC error
// in %s file") and the data kept. See Decoder::decode_member for the limit.
MemberDecode extract_to_decoded_file(RunCodec& codec, std::span<const std::uint8_t> archive,
                                     std::string_view archive_name, std::uint32_t largest_original_size);
// The file half of extract_to_decoded_file, for a decode made already: writes its data into
// "original.tmp" with the same messages, and ends the run as it does.
void write_decoded_file(platform::Console& console, const MemberDecode& decode, std::string_view archive_name);
// The same for the archive file `archive_path`, read whole first ("Can't open %s file").
MemberDecode extract_file_to_decoded_file(RunCodec& codec, const std::string& archive_path,
                                          std::uint32_t largest_original_size);

// Writes a decode's data to `out`; then, for a decode that failed, throws its message.
// "Unable to write" when the data does not all go out.
void write_decoded_data(platform::Stream& out, const MemberDecode& decode, std::string_view archive_name);

// All that is left to read of `in`.
std::vector<std::uint8_t> read_rest(platform::Stream& in);

}  // namespace pakex::lzh
