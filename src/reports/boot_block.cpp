#include "pakex/reports/boot_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "pakex/formatted.h"
#include "pakex/bytes.h"
#include "pakex/image_facts.h"
#include "pakex/probe.h"

namespace pakex::reports {

namespace {

constexpr std::uint32_t k1MbitLength = 0x20000;
constexpr std::uint32_t kHeaderOffsetField = BootBlockRecord::kHeaderOffsetField;

// Six bytes that are "*BBSS*" but for one of them: a record hit by a flipped bit or a stray write.
bool is_damaged_record(const std::uint8_t* bytes) {
    int differ = 0;
    for (std::size_t i = 0; i < kBootBlockRecordTextSize && differ < 2; ++i)
        differ += bytes[i] != static_cast<std::uint8_t>(kBootBlockRecordText[i]);
    return differ == 1;
}

std::string bytes_text(std::uint64_t count) {
    return formatted("%llu byte%s", static_cast<unsigned long long>(count), count == 1 ? "" : "s");
}

// "1 byte stands" or "2 bytes stand": the count with a verb that agrees.
std::string bytes_that(std::uint64_t count, const char* verb) {
    return bytes_text(count) + " " + verb + (count == 1 ? "s" : "");
}

// An image whose end a decompression header and a record that points at it (intact or
// damaged in its text) agree on.
struct PlacedImage {
    std::uint32_t header = 0;
    std::uint64_t end = 0;  // file offset just past the image's last byte
};

std::vector<PlacedImage> placed_images(std::span<const std::uint8_t> bytes, const BootBlockMarks& marks) {
    std::vector<PlacedImage> placed;
    for (const auto* list : {&marks.records, &marks.damaged_records}) {
        for (const std::uint32_t record : *list) {
            if (std::size_t{record} + kHeaderOffsetField + 2 > bytes.size()) continue;
            const std::uint32_t header_offset = read_u16(bytes.data() + record + kHeaderOffsetField);
            for (const std::uint32_t header : marks.headers) {
                if (header < header_offset) continue;
                const std::uint32_t top = header - header_offset;
                if (record >= top && record - top < kTopOfImage) placed.push_back({header, std::uint64_t{top} + kTopOfImage});
            }
        }
    }
    return placed;
}

std::optional<PlacedImage> placed_image(std::span<const std::uint8_t> bytes, std::uint64_t length, const BootBlockMarks& marks) {
    const std::vector<PlacedImage> placed = placed_images(bytes, marks);
    if (placed.empty()) return std::nullopt;
    const auto ending_with_file =
        std::find_if(placed.begin(), placed.end(), [&](const PlacedImage& p) { return p.end == length; });
    return ending_with_file != placed.end() ? *ending_with_file : placed.front();
}

// `bytes`: the start of a file of `length` bytes that was read (see read_image).
std::string size_problem(std::span<const std::uint8_t> bytes, std::uint64_t length, const BootBlockMarks& marks) {
    const bool flash_size = length == k1MbitLength || length == k2MbitLength;
    // A record where the probe looks for it stands where the file's length puts it: a header
    // elsewhere then tells of a damaged record, not of a file of the wrong length.
    const std::optional<PlacedImage> placed =
        flash_size && marks.record ? std::nullopt : placed_image(bytes, length, marks);
    if (!placed)
        return flash_size ? "" : formatted("size: the file is %llu bytes long; an image of this family is 131072 (1 Mbit) "
                                           "or 262144 (2 Mbit) bytes",
                                           static_cast<unsigned long long>(length));
    // The system BIOS stands 128 KB below the image's end; a 2 Mbit image has its modules below that.
    const std::uint64_t expected = placed->end <= k1MbitLength + k1MbitLength / 2 ? k1MbitLength : k2MbitLength;
    const auto start = static_cast<long long>(placed->end) - static_cast<long long>(expected);
    if (flash_size && placed->end == length && start == 0) return "";
    std::string text = formatted("size: the file is %llu bytes long, a %s image is %llu bytes: its decompression header at "
                                 "%05Xh puts the image's end at %05llXh",
                                 static_cast<unsigned long long>(length), expected == k1MbitLength ? "1 Mbit" : "2 Mbit",
                                 static_cast<unsigned long long>(expected), placed->header,
                                 static_cast<unsigned long long>(placed->end));
    if (placed->end > length) text += ", " + bytes_text(placed->end - length) + " past the end of the file: it is cut short";
    if (placed->end < length) text += ", and " + bytes_that(length - placed->end, "follow") + " it";
    if (start > 0) text += "; " + bytes_that(static_cast<std::uint64_t>(start), "stand") + " in front of the image's start";
    if (start < 0) text += "; the image's first " + bytes_text(static_cast<std::uint64_t>(-start)) + " are missing";
    return text;
}

std::string record_problem(const ImageView& image) {
    const BootBlockMarks& marks = image.marks;
    if (marks.record) return "";
    const std::uint64_t from = std::uint64_t{image.state.image_base} + kRecordSearchOffset;
    std::string text = formatted("boot block: no boot-block record (\"*BBSS*\") in the top 48 KB of the image (%05llXh "
                                 "on), so nothing places the decompression header and the checksum bytes",
                                 static_cast<unsigned long long>(from));
    if (!marks.damaged_records.empty()) {
        const std::uint32_t at = marks.damaged_records.front();
        const std::string seen(reinterpret_cast<const char*>(image.bytes().data() + at), kBootBlockRecordTextSize);
        text += formatted("; the six bytes at %05Xh read \"%s\": a damaged record", at, printable_name(seen).c_str());
    } else if (!marks.records.empty()) {
        text += formatted("; one stands at %05Xh, outside them", marks.records.front());
    }
    return text;
}

std::string header_problem(const ImageView& image) {
    const BootBlockMarks& marks = image.marks;
    if (image.layout != Layout::no_header || marks.headers.empty()) return "";
    std::string text = formatted("boot block: a decompression header stands at %05Xh, ", marks.headers.front());
    // In a file of the right length, the record the probe found stands where it should: its
    // pointer is what is wrong. In any other file the size finding tells what moved.
    const std::uint64_t length = image.file_size();
    const bool flash_size = length == k1MbitLength || length == k2MbitLength;
    if (flash_size && marks.record && *marks.record + kHeaderOffsetField + 2 <= length) {
        const std::uint32_t pointed =
            image.state.image_base + kTopOfImage + read_u16(image.bytes().data() + *marks.record + kHeaderOffsetField);
        text += formatted("but the boot-block record at %05Xh places it at %05Xh (a damaged record)", *marks.record, pointed);
    } else {
        text += "but not where the layout of this file has it";
    }
    return text + ": the image was read as one without a decompression header, without its system BIOS";
}

bool overlaps(std::uint64_t begin, std::uint64_t end, std::uint64_t other_begin, std::uint64_t other_end) {
    return begin < other_end && other_begin < end;
}

// The flows move and overwrite what lies in the compressed area or a member; the boot block's
// updates must lie outside both, or the first release or add damages them.
std::vector<std::string> boot_block_microcode_problems(const ImageView& image) {
    std::vector<std::string> found;
    for (const MicrocodeEntry& e : image.microcode) {
        if (!e.in_boot_block) continue;
        const std::uint64_t begin = e.offset, end = begin + microcode::kBlockSize;
        if (overlaps(begin, end, image.area_start, image.area_end)) {
            found.push_back(formatted("microcode: the boot block's update at %05Xh lies inside the compressed area "
                                      "(%05Xh-%05Xh): releasing or adding a module moves or overwrites it",
                                      e.offset, image.area_start, image.area_end));
            continue;
        }
        for (const MemberView& m : image.members) {
            if (!overlaps(begin, end, m.offset, std::uint64_t{m.offset} + m.footprint)) continue;
            found.push_back(formatted("microcode: the boot block's update at %05Xh lies inside member %d (%s) at %05Xh",
                                      e.offset, m.index, printable_name(m.name.empty() ? m.item : m.name).c_str(),
                                      m.offset));
            break;
        }
    }
    return found;
}

}  // namespace

BootBlockMarks find_boot_block_marks(std::span<const std::uint8_t> bytes, const ImageState& state) {
    BootBlockMarks marks;
    for (std::size_t at = 0; at + kDecompressionHeaderMarkSize <= bytes.size(); ++at) {
        if (bytes[at] == kDecompressionHeaderText[0] && is_decompression_header(bytes.data() + at))
            marks.headers.push_back(static_cast<std::uint32_t>(at));
    }
    for (std::size_t at = 0; at + kBootBlockRecordTextSize <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, kBootBlockRecordText, kBootBlockRecordTextSize) == 0)
            marks.records.push_back(static_cast<std::uint32_t>(at));
        else if (is_damaged_record(bytes.data() + at))
            marks.damaged_records.push_back(static_cast<std::uint32_t>(at));
    }
    // As the probe reads them: the first record in the top 48 KB, and the header where it points.
    const std::uint64_t top = std::uint64_t{state.image_base} + kRecordSearchOffset;
    if (top < bytes.size()) {
        // Below the size, so a size_t on any target.
        const auto start = static_cast<std::size_t>(top);
        const std::size_t count = std::min<std::size_t>(kRecordSearchSize, bytes.size() - start);
        const long r = find_boot_block_record(bytes.data() + start, count);
        if (r >= 0) marks.record = static_cast<std::uint32_t>(top + static_cast<std::uint64_t>(r));
    }
    if (state.first_window.index != 0) {
        const std::uint32_t last_64k = state.image_base + kTopOfImage;
        marks.header = marks.record && *marks.record + kHeaderOffsetField + 2 <= bytes.size()
                           ? last_64k + read_u16(bytes.data() + *marks.record + kHeaderOffsetField)
                           : last_64k + 0xC000;
    }
    return marks;
}

std::vector<std::string> boot_block_problems(const ImageView& image) {
    std::vector<std::string> found;
    for (std::string p : {size_problem(image.bytes(), image.file_size(), image.marks), record_problem(image), header_problem(image)})
        if (!p.empty()) found.push_back(std::move(p));
    for (std::string& p : boot_block_microcode_problems(image)) found.push_back(std::move(p));
    return found;
}

}  // namespace pakex::reports
