#include "pakex/archive_files.h"

#include <cstdio>
#include <memory>

#include "pakex/exit_handlers.h"
#include "pakex/fatal.h"
#include "pakex/files.h"
#include "pakex/output_file.h"
#include "pakex/scratch_files.h"

namespace pakex::lzh {

namespace {

// The source path is held in an 80-byte buffer.
constexpr std::size_t kMaxSourcePath = 79;

// The console message of a refusal; an encoder that cannot be had ends the run.
void say_refused(RunCodec& codec, const EncodeProblem& problem) {
    if (problem.refusal == EncodeRefusal::out_of_memory) throw FatalError(problem.message);
    codec.console.message(problem.message);
}

// Writes the archive to `out`, showing the ratio line on `progress`. A header or stored data
// that does not all go out ends the run before the ratio line ("Unable to write"), as it always
// has; packed data or an end byte that does not, after it ("Can't write").
void write_archive(platform::OutputFile& out, const EncodedArchive& archive, platform::Console* progress) {
    const auto write_part = [&](std::size_t from, std::size_t count) {
        return out.write(archive.bytes.data() + from, count);
    };
    const std::size_t data_end = archive.header_bytes + archive.data_bytes;
    if (!write_part(0, archive.header_bytes)) throw FatalError("Unable to write");
    bool written = write_part(archive.header_bytes, archive.data_bytes);
    if (!written && archive.stored) throw FatalError("Unable to write");
    written = write_part(data_end, archive.bytes.size() - data_end) && written;
    if (progress) progress->printf(" %u.%u%%\n", archive.ratio / 10, archive.ratio % 10);
    if (!out.flush() || !written) throw FatalError("Can't write");
}

// The source file read as the packing goes. A read that fails, or a rewind that cannot be made,
// is kept: what was read then is not the whole file, and must not be taken for it.
class FileSource final : public PackSource {
public:
    explicit FileSource(platform::Stream& in) : in_(in), length_(in.file_length()) {}

    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        if (failed_) return 0;
        const std::size_t got = in_.read(buffer, count);
        if (got < count && in_.error()) failed_ = true;
        return failed_ ? 0 : got;
    }
    void rewind() override {
        if (!in_.seek(0)) failed_ = true;
    }
    std::optional<std::uint64_t> length() const override { return length_; }
    bool failed() const { return failed_; }

private:
    platform::Stream& in_;
    const std::optional<std::uint64_t> length_;
    bool failed_ = false;
};

}  // namespace

// The output of the archive, kept by the exit handler that gives it up: a run that ends before
// the archive is in place (a refusal, a fatal error) leaves no temporary file. Shared with the
// handler so that it stays valid after a FatalError has unwound the packing.
struct ArchiveFile::Output {
    platform::OutputFile file;
};

ArchiveFile::ArchiveFile(platform::ExitHandlers& exit_handlers, const std::string& archive_path)
    : output_(std::make_shared<Output>()) {
    // An archive is made again from its source by the next pack: it need not wait for the disk,
    // as the image a run writes must.
    platform::OutputOptions options;
    options.durable = false;
    std::string why;
    if (!output_->file.open(archive_path, &why, options)) throw FatalError("Can't open temporary file");
    exit_handlers.add([output = output_] { output->file.abandon(); });
}

ArchiveFile::~ArchiveFile() = default;

bool ArchiveFile::finish(const EncodedArchive& archive, platform::Console* progress, const std::string& archive_path,
                         platform::Console& console) {
    write_archive(output_->file, archive, progress);
    // The rename replaces the old archive in one step, so a failure leaves it whole; the caller
    // is then told as for a source it cannot open, so a stale archive is never taken for the new
    // one. The temporary file is gone either way.
    std::string why;
    if (!output_->file.commit(&why)) {
        console.messagef("Can't replace %s file", archive_path.c_str());
        return false;
    }
    return true;
}

std::vector<std::uint8_t> read_rest(platform::Stream& in) {
    std::vector<std::uint8_t> bytes;
    if (const std::optional<std::uint64_t> length = in.file_length()) bytes.reserve(static_cast<std::size_t>(*length));
    std::uint8_t block[1u << 16];
    while (const std::size_t got = in.read(block, sizeof block)) bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> pack_file(RunCodec& codec, const PackRequest& request,
                                                   const std::string& archive_path) {
    const std::string& source = request.source_path;
    // Refused before anything is created: these would not fit the fixed buffers of the header
    // and the path, and truncating them would store a module under a wrong name or address.
    if (source.size() > kMaxSourcePath) {
        codec.console.messagef("%s path is too long (at most %zu characters)", source.c_str(), kMaxSourcePath);
        return std::nullopt;
    }
    const MemberSpec wanted{request.member_name ? *request.member_name : source, std::string(request.load_address_text),
                          request.show_progress, request.packing};
    if (const std::optional<EncodeProblem> problem = codec.encoder.check(wanted)) {
        say_refused(codec, *problem);
        return std::nullopt;
    }
    ArchiveFile out(codec.exit_handlers, archive_path);
    platform::Stream in = platform::Stream::open(source, "rb");
    if (!in) {
        // The empty temporary file stays until the exit clean-up.
        codec.console.diagnostic("Can't open " + source + "\n");
        return std::nullopt;
    }
    FileSource data(in);
    EncodedArchive archive = codec.encoder.encode(data, wanted);
    in.close();
    if (archive.problem) {
        say_refused(codec, *archive.problem);
        return std::nullopt;
    }
    if (data.failed()) {
        // Packing what came before the failure would give a module cut short, with its own CRC
        // to match: nothing would tell it from the whole one.
        codec.console.messagef("Can't read %s file", source.c_str());
        return std::nullopt;
    }
    if (!out.finish(archive, request.show_progress ? &codec.console : nullptr, archive_path, codec.console))
        return std::nullopt;
    return std::move(archive.bytes);
}

void write_decoded_data(platform::Stream& out, const MemberDecode& decode, std::string_view archive_name) {
    if (out.write(decode.data.data(), decode.data.size()) < decode.data.size()) throw FatalError("Unable to write");
    if (decode.failed()) throw FatalError(decode.message(archive_name));
}

MemberDecode extract_to_decoded_file(RunCodec& codec, std::span<const std::uint8_t> archive,
                                     std::string_view archive_name, std::uint32_t largest_original_size) {
    MemberDecode decode = codec.decoder.decode_member(archive, largest_original_size);
    write_decoded_file(codec.console, decode, archive_name);
    return decode;
}

void write_decoded_file(platform::Console& console, const MemberDecode& decode, std::string_view archive_name) {
    // Nothing of a member whose header cannot be read is written, not even an empty file.
    if (decode.failed_in_header()) throw FatalError(decode.message(archive_name));
    platform::Stream out = platform::Stream::open(kDecodedFile, "wb");
    if (!out) throw FatalError("Can't create original.tmp file");
    try {
        if (decode.status == DecodeStatus::unknown_method) {
            char text[40];
            std::snprintf(text, sizeof text, "Unknown method: %u\n", static_cast<unsigned>(decode.method_byte));
            console.diagnostic(text);
        } else {
            write_decoded_data(out, decode, archive_name);
            // A wrong CRC is worth a warning, not the end of the run: the data is out, and the
            // caller decides what it is worth.
            if (!decode.crc_ok())
                console.messagef("CRC error in %.*s file", static_cast<int>(archive_name.size()),
                                 archive_name.data());
        }
        // A buffered write that only fails when flushed is still a short write.
        if (!out.close()) throw FatalError("Unable to write");
    } catch (...) {
        // A partial "original.tmp" must not be taken for this member by the caller, nor stay
        // behind as the run's litter.
        out.close();
        platform::remove_file(kDecodedFile);
        throw;
    }
}

MemberDecode extract_file_to_decoded_file(RunCodec& codec, const std::string& archive_path,
                                          std::uint32_t largest_original_size) {
    platform::Stream in = platform::Stream::open(archive_path, "rb");
    if (!in) {
        char text[512];
        std::snprintf(text, sizeof text, "Can't open %s file", archive_path.c_str());
        throw FatalError(text);
    }
    const std::vector<std::uint8_t> archive = read_rest(in);
    in.close();
    return extract_to_decoded_file(codec, archive, archive_path, largest_original_size);
}

}  // namespace pakex::lzh
