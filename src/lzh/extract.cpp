// Extraction of the first member of the file named by archive_name into "original.tmp".
//
// Callers go on to rename, compare or parse "original.tmp" (a module the user asked for, the
// PCI IDs that decide which option ROM is replaced), so an archive that cannot be read as a
// member ends the run, and removes "original.tmp" rather than leave an old or partial one to
// be trusted.
#include <cstdio>
#include <cstring>
#include <string>

#include "lzh/decoder.h"
#include "pakex/bytes.h"
#include "pakex/console.h"
#include "pakex/member_header.h"

namespace pakex::lzh {

namespace {

constexpr const char* kOutputName = "original.tmp";

// The method and both sizes: all the extraction reads.
constexpr unsigned kSizesEnd = member::in_proper(member::kLoadOffset);

[[noreturn]] void fatal_with_file(Codec& codec, const char* format) {
    char text[512];
    std::snprintf(text, sizeof text, format, codec.archive_name.c_str());
    codec.codec_fatal(text);
}

}  // namespace

char accepted_method(const std::uint8_t* member_header) {
    const char m = static_cast<char>(member_header[3]);
    if (m != '0' && m != '4' && m != '5') return 0;
    // The template "-lh -" with the method character left out.
    const bool template_matches = member_header[0] == '-' && member_header[1] == 'l' && member_header[2] == 'h' &&
                                  member_header[4] == '-';
    return template_matches ? m : 0;
}

int read_member_header(Codec& codec) {
    DecoderState& d = decoder_state(codec);
    const int first = codec.archive_stream.get_byte();
    if (first == EOF || first == 0) return 0;
    d.header_size = static_cast<std::uint8_t>(first);
    const int sum = codec.archive_stream.get_byte();
    if (sum == EOF) fatal_with_file(codec, "Can't read %s file");
    d.header_sum = static_cast<std::uint8_t>(sum);
    if (codec.read_block_crc(d.member_header.data(), d.header_size, codec.archive_stream) < d.header_size)
        fatal_with_file(codec, "Can't read %s file");
    if (d.header_size < kSizesEnd) fatal_with_file(codec, "Bad header in %s file");
    codec.compressed_size = read_u32(d.member_header.data() + member::in_proper(member::kCompressedSize));
    codec.original_size = read_u32(d.member_header.data() + member::in_proper(member::kOriginalSize));
    return 1;
}

void extract_member(Codec& codec, std::uint32_t largest_original_size) {
    DecoderState& d = decoder_state(codec);
    codec.output_stream = platform::Stream::open(kOutputName, "wb");
    if (!codec.output_stream) codec.codec_fatal("Can't create original.tmp file");
    codec.running_crc = 0;

    const std::uint8_t* h = d.member_header.data();
    const char m = accepted_method(h);
    if (m == 0) {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown method: %u\n", static_cast<unsigned>(h[3]));
        codec.console.diagnostic(text);
    } else {
        if (m != '0' && codec.original_size > largest_original_size) codec.codec_fatal("Bad table");
        decode_member_data(codec, m, codec.archive_stream, codec.output_stream);
        // A wrong CRC is worth a warning, not the end of the run: the data is out, and the
        // caller decides what it is worth. Headers of other layouts keep no CRC to check there.
        const std::optional<std::uint16_t> crc = member::stored_data_crc(h, d.header_size);
        if (crc && *crc != codec.running_crc)
            codec.console.messagef("CRC error in %s file", codec.archive_name.c_str());
    }
    // A buffered write that only fails when flushed is still a short write.
    if (!codec.output_stream.close()) codec.codec_fatal("Unable to write");
}

void extract_scratch_member(Codec& codec, std::uint32_t largest_original_size) {
    codec.archive_stream = platform::Stream::open(codec.archive_name, "rb");
    if (!codec.archive_stream) fatal_with_file(codec, "Can't open %s file");
    codec.build_crc_table();
    try {
        if (read_member_header(codec) == 0) fatal_with_file(codec, "No member in %s file");
        extract_member(codec, largest_original_size);
    } catch (...) {
        // A partial or old "original.tmp" must not be taken for this member by the caller,
        // nor stay behind as the run's litter.
        codec.output_stream.close();
        platform::remove_file(kOutputName);
        codec.archive_stream.close();
        throw;
    }
    codec.archive_stream.close();
}

}  // namespace pakex::lzh
