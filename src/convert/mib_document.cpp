// Text to "-MIB-" document. The firmware that shows the document keeps offsets in 16-bit words
// with bit 0 standing for bit 16, so every line starts at an even offset, no character sits at an
// offset whose low 16 bits are 0xFFFF, and text plus index stay within 128 KB.
#include <array>
#include <cstdint>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/converters.h"

namespace pakex::convert {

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
    DocumentWriter() : index_(kBufferSize) {}

    std::uint32_t offset() const { return offset_; }
    std::size_t entries() const { return entries_; }

    // Head bytes and index bytes: no offset rules apply to them.
    void put_raw(std::uint8_t byte) { document_.push_back(byte); }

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
    }

    std::vector<std::uint8_t>& document() { return document_; }

    unsigned column = 0;  // characters on the current output line

private:
    std::vector<std::uint8_t> document_;
    std::vector<std::uint8_t> index_;
    std::uint32_t offset_ = kHeadSize;
    std::size_t entries_ = 0;
};

}  // namespace

std::vector<std::uint8_t> mib_document(const NextByte& next) {
    DocumentWriter writer;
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
        const int got = next();
        if (got < 0 || got == 0x1A) break;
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
    if (!cut && last_character != 0) writer.put_byte(0);

    const std::uint32_t index_offset = writer.offset();
    const std::uint32_t index_size = static_cast<std::uint32_t>(2 * (writer.entries() - 1));
    writer.write_index();

    std::uint16_t end_word = static_cast<std::uint16_t>((index_offset + index_size) & 0xFFFFu);
    if (index_offset >= 0x10000u) end_word = static_cast<std::uint16_t>(end_word | 1u);
    std::vector<std::uint8_t>& document = writer.document();
    write_u16(document.data() + 18, folded(index_offset));
    write_u16(document.data() + 20, end_word);
    return std::move(document);
}

std::vector<std::uint8_t> mib_document(std::span<const std::uint8_t> text) {
    std::size_t at = 0;
    return mib_document([&] { return at < text.size() ? int{text[at++]} : -1; });
}

}  // namespace pakex::convert
