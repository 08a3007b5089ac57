// Text to "-MIB-" document. The firmware that shows the document keeps offsets in 16-bit words
// with bit 0 standing for bit 16, so every line starts at an even offset, no character sits at an
// offset whose low 16 bits are 0xFFFF, and text plus index stay within 128 KB.
#include <array>
#include <cstdint>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/converters.h"
#include "pakex/files.h"

namespace pakex {

namespace {

constexpr std::size_t kBufferSize = 0x8000;
constexpr std::size_t kIndexCapacity = kBufferSize / 2;
constexpr std::uint32_t kHeadSize = 22;
constexpr std::uint32_t kDocumentLimit = 0x20000;
constexpr unsigned kLineWidth = 78;

constexpr std::array<std::uint8_t, 18> kHeadStart = {'-',  'M',  'I',  'B',  '-',  0x0B,
                                                     0x0C, 0x01, 0x00, 0x03, 0x01, 0x04,
                                                     0x4E, 0x17, 0x05, 0x01, 0x04, 0x00};

std::uint16_t folded(std::uint32_t offset) {
    const auto low = static_cast<std::uint16_t>(offset & 0xFFFFu);
    return offset >= 0x10000u ? static_cast<std::uint16_t>(low | 1u) : low;
}

class DocumentWriter {
public:
    explicit DocumentWriter(platform::Stream& out) : out_(out), text_(kBufferSize), index_(kBufferSize) {}

    std::uint32_t offset() const { return offset_; }
    std::size_t entries() const { return entries_; }
    bool failed() const { return failed_; }

    // Head bytes and index bytes: no offset rules apply to them.
    void put_raw(std::uint8_t byte) {
        text_[fill_++] = byte;
        if (fill_ == kBufferSize) flush();
    }

    void put_byte(std::uint8_t byte) {
        put_raw(byte);
        ++offset_;
    }

    void put_character(std::uint8_t byte) {
        if ((offset_ & 0xFFFFu) == 0xFFFFu) put_byte(0);
        put_byte(byte);
    }

    void end_line() {
        put_byte(0);
        if (offset_ & 1u) put_byte(0);
        add_entry(folded(offset_));
        column = 0;
    }

    void add_entry(std::uint16_t word) {
        write_u16(&index_[2 * entries_], word);
        ++entries_;
    }

    // The last entry is the start of a line that no line end closed: it is not written.
    void write_index() {
        for (std::size_t i = 0; i < 2 * (entries_ - 1); ++i) put_raw(index_[i]);
        flush();
    }

    unsigned column = 0;  // characters on the current output line

private:
    void flush() {
        if (fill_ != 0 && out_.write(text_.data(), fill_) != fill_) failed_ = true;
        fill_ = 0;
    }

    platform::Stream& out_;
    std::vector<std::uint8_t> text_;
    std::vector<std::uint8_t> index_;
    std::size_t fill_ = 0;
    std::uint32_t offset_ = kHeadSize;
    std::size_t entries_ = 0;
    bool failed_ = false;
};

bool fail(platform::Console& console, platform::Stream& document, const std::string& document_path,
          const char* format, const std::string& name) {
    console.messagef(format, name.c_str());
    document.close();
    platform::remove_file(document_path);
    return false;
}

}  // namespace

bool convert_mib_document(platform::Console& console, const std::string& text_path,
                          const std::string& document_path) {
    platform::Stream text = platform::Stream::open(text_path, "rb");
    if (!text) {
        console.messagef("Can't open %s file", text_path.c_str());
        return false;
    }
    platform::Stream document = platform::Stream::open(document_path, "w+b");
    if (!document) {
        console.messagef("Can't create %s file", document_path.c_str());
        return false;
    }

    DocumentWriter writer(document);
    for (std::uint8_t byte : kHeadStart) writer.put_raw(byte);
    for (int i = 0; i < 4; ++i) writer.put_raw(0);
    writer.add_entry(static_cast<std::uint16_t>(kHeadSize));

    std::uint8_t last_character = 0;
    bool cut = false;
    for (;;) {
        if (writer.offset() + 2 * writer.entries() >= kDocumentLimit) {
            cut = true;
            break;
        }
        // Every input byte ends at most one line, so stopping at a full index buffer here means
        // the buffer never overflows; the line in progress is then cut as at the size limit.
        if (writer.entries() == kIndexCapacity) {
            cut = true;
            break;
        }
        const int got = text.get_byte();
        if (got == EOF || got == 0x1A) break;
        const auto byte = static_cast<std::uint8_t>(got);
        if (byte == 0x0D) continue;
        if (byte == 0x0A) {
            writer.end_line();
            last_character = 0;
            continue;
        }
        if (byte == 0x09) {
            const unsigned spaces = (writer.column | 7u) - writer.column;
            for (unsigned i = 0; i < spaces; ++i) {
                writer.put_character(' ');
                ++writer.column;
                if (writer.column > kLineWidth - 1) writer.end_line();
            }
        }
        const std::uint8_t character = byte == 0x09 ? std::uint8_t{' '} : byte;
        if (writer.column > kLineWidth - 1) writer.end_line();
        writer.put_character(character);
        ++writer.column;
        last_character = character;
    }
    if (text.error()) return fail(console, document, document_path, "Can't read %s file", text_path);
    text.close();

    if (!cut && last_character != 0) writer.put_byte(0);

    const std::uint32_t index_offset = writer.offset();
    const std::uint32_t index_size = static_cast<std::uint32_t>(2 * (writer.entries() - 1));
    writer.write_index();

    const std::uint16_t index_word = folded(index_offset);
    std::uint16_t end_word = static_cast<std::uint16_t>((index_offset + index_size) & 0xFFFFu);
    if (index_offset >= 0x10000u) end_word = static_cast<std::uint16_t>(end_word | 1u);
    // Only the two words are patched, so a document shorter than the head fix-up's 30 bytes is
    // not padded with stray bytes.
    std::uint8_t words[4];
    write_u16(words, index_word);
    write_u16(words + 2, end_word);
    if (writer.failed() || !document.seek(18) || document.write(words, 4) != 4 || !document.close()) {
        return fail(console, document, document_path, "Can't write %s file", document_path);
    }
    return true;
}

}  // namespace pakex
