// pakex-lzh unpack ARCHIVE OUT: decodes the first member of an LHA archive with pakex's own
// decoder and checks it against the CRC its header carries. The header is read as LHA programs
// write them (levels 0, 1 and 2, see lzh::read_lha_header).
#include <cstdio>
#include <string>

#include "lzh_tool.h"
#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/output_file.h"

namespace pakex::tools {

namespace {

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
    StreamSource source(in);
    const lzh::LhaHeaderRead read = lzh::read_lha_header(source);
    if (!read.header) {
        console.diagnostic(archive + ": " + read.error + "\n");
        return 1;
    }
    const lzh::LhaHeader& info = *read.header;
    if (info.method == 0) {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown method: %u\n", info.method_byte);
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
