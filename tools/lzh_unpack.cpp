// pakex-lzh unpack ARCHIVE OUT: decodes the first member of an LHA archive with pakex's own
// decoder and checks it against the CRC its header carries.
//
// Unlike the image code, which only ever meets the plain level-1 members it writes itself, this
// reads headers as LHA programs write them: levels 0, 1 and 2, with their extended headers
// skipped (a level-1 compressed size counts those extended headers).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lzh_tool.h"
#include "pakex/archive_files.h"
#include "pakex/bytes.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/fatal.h"
#include "pakex/member_header.h"
#include "pakex/output_file.h"

namespace pakex::tools {

namespace {

struct MemberInfo {
    char method = 0;  // '0', '4' or '5'
    std::uint32_t data_size = 0;
    std::uint32_t original_size = 0;
    std::uint16_t crc = 0;
};

struct ReadError {
    std::string message;
};

void read_exact(platform::Stream& in, std::uint8_t* buffer, std::size_t count) {
    if (in.read(buffer, count) != count) throw ReadError{"truncated header"};
}

// Walks a chain of extended headers that starts with `next_size`; each one holds its own
// size field in its last two bytes. Returns the bytes they take.
std::uint32_t skip_extended_headers(platform::Stream& in, std::uint16_t next_size, unsigned size_field) {
    std::uint32_t total = 0;
    std::uint8_t buffer[65536];
    while (next_size != 0) {
        if (next_size < size_field + 1) throw ReadError{"bad extended header"};
        read_exact(in, buffer, next_size);
        total += next_size;
        next_size = read_u16(buffer + next_size - size_field);
    }
    return total;
}

MemberInfo read_header(platform::Stream& in, unsigned& method_byte) {
    std::uint8_t h[256] = {};
    const int first = in.get_byte();
    if (first == EOF || first == 0) throw ReadError{"no member"};
    h[0] = static_cast<std::uint8_t>(first);
    read_exact(in, h + 1, member::kLevel);  // up to the level byte, the same place in every level
    MemberInfo info;
    method_byte = h[5];
    if (std::memcmp(h + 2, "-lh", 3) != 0 || h[6] != '-' ||
        (h[5] != '0' && h[5] != '4' && h[5] != '5'))
        return info;
    info.method = static_cast<char>(h[5]);
    info.data_size = member::compressed_size(h);
    info.original_size = member::original_size(h);
    const unsigned level = h[member::kLevel];
    if (level == 0 || level == 1) {
        // The member's data (or level 1's extensions) start here.
        const unsigned header_end = member::kLeadBytes + member::header_size(h);
        if (header_end < member::kFixedFields) throw ReadError{"bad header"};
        read_exact(in, h + member::kNameLength, header_end - member::kNameLength);
        const unsigned name_length = member::name_length(h);
        if (member::data_crc_offset(name_length) + 2 > header_end) throw ReadError{"bad header"};
        info.crc = read_u16(h + member::data_crc_offset(name_length));
        if (level == 1) {
            if (header_end < member::next_header_size_offset(name_length) + 2) throw ReadError{"bad header"};
            const std::uint32_t extensions = skip_extended_headers(in, read_u16(h + header_end - 2), 2);
            if (extensions > info.data_size) throw ReadError{"bad header"};
            info.data_size -= extensions;
        }
        return info;
    }
    if (level == 2) {
        read_exact(in, h + 21, 5);
        const unsigned total = read_u16(h);
        info.crc = read_u16(h + 21);
        const std::uint32_t extensions = skip_extended_headers(in, read_u16(h + 24), 2);
        // The data follows the extensions. A total length beyond them counts padding that some
        // programs leave; one short of them (OS-9 LHA counts too little) is not trusted.
        if (26u + extensions < total) {
            std::uint8_t pad[65536];
            read_exact(in, pad, total - 26u - extensions);
        }
        return info;
    }
    char text[64];
    std::snprintf(text, sizeof text, "unknown header level %u", level);
    throw ReadError{text};
}

// The decoder's input read from the archive as it asks for it.
class StreamSource : public lzh::DataSource {
public:
    explicit StreamSource(platform::Stream& in) : in_(in) {}
    std::size_t read(std::uint8_t* buffer, std::size_t count) override { return in_.read(buffer, count); }

private:
    platform::Stream& in_;
};

// The decoded data written to the output as it comes; after a failed write nothing more is.
class OutputSink : public lzh::DataSink {
public:
    explicit OutputSink(platform::OutputFile& out) : out_(out) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { out_.write(bytes, count); }
    bool failed() const { return !out_.failure().empty(); }

private:
    platform::OutputFile& out_;
};

}  // namespace

int unpack_command(const std::vector<std::string>& args) {
    const std::string& archive = args[2];
    const std::string& target = args[3];
    platform::Console console(platform::Console::process_streams());

    platform::Stream in = platform::Stream::open(archive, "rb");
    if (!in) {
        console.diagnostic("Can't open " + archive + " file\n");
        return 1;
    }
    MemberInfo info;
    unsigned method_byte = 0;
    try {
        info = read_header(in, method_byte);
    } catch (const ReadError& e) {
        console.diagnostic(archive + ": " + e.message + "\n");
        return 1;
    }
    if (info.method == 0) {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown method: %u\n", method_byte);
        console.diagnostic(text);
        return 1;
    }

    // A regular file is only put in place whole; a device or a FIFO is written into, and a
    // failure removes nothing that was there before the run.
    platform::OutputFile out;
    std::string why;
    if (!out.open(target, &why)) {
        console.diagnostic("Can't create " + target + " file\n");
        return 1;
    }
    // From file to file as the data is decoded: an archive of many megabytes is never held
    // whole, and its pages are never made for it.
    StreamSource source(in);
    OutputSink sink(out);
    lzh::Decoder decoder;
    const lzh::MemberDecode decoded = decoder.stream_data(source, info.method, info.data_size, info.original_size, sink);
    if (sink.failed() || decoded.failed()) {
        out.abandon();
        console.printf("%s\n", sink.failed() ? "Unable to write" : decoded.message(archive).c_str());
        return 1;
    }
    // The data is kept even when its CRC is wrong, as it always was: the message says what it
    // is worth.
    if (!out.commit(&why)) {
        console.printf("%s\n", "Unable to write");
        return 1;
    }
    if (decoded.crc != info.crc) {
        char text[80];
        std::snprintf(text, sizeof text, "CRC error: %04X expected, %04X decoded\n", info.crc, decoded.crc);
        console.diagnostic(text);
        return 1;
    }
    return 0;
}

}  // namespace pakex::tools
