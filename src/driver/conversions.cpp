#include "conversions.h"

#include <vector>

#include "pakex/converters.h"
#include "pakex/files.h"
#include "pakex/member_header.h"

namespace pakex {

namespace {

bool give_up(platform::Console& console, platform::Stream& output, const std::string& output_path,
             const std::string& message) {
    console.message(message);
    output.close();
    platform::remove_file(output_path);
    return false;
}

bool write_out(platform::Console& console, platform::Stream& output, const std::string& output_path,
               const std::vector<std::uint8_t>& bytes) {
    if (output.write(bytes.data(), bytes.size()) != bytes.size() || !output.close())
        return give_up(console, output, output_path, "Can't write " + output_path + " file");
    return true;
}

}  // namespace

bool convert_mib_document(platform::Console& console, const std::string& text_path, const std::string& document_path) {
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
    const std::vector<std::uint8_t> bytes = convert::mib_document([&] { return text.get_byte(); });
    if (text.error()) return give_up(console, document, document_path, "Can't read " + text_path + " file");
    text.close();
    return write_out(console, document, document_path, bytes);
}

bool convert_logo_bitmap(platform::Console& console, const std::string& bmp_path, const std::string& output_path,
                         int first_preset_flag, int second_preset_flag) {
    platform::Stream bmp = platform::Stream::open(bmp_path, "rb");
    if (!bmp) {
        console.messagef("Can't open %s file", bmp_path.c_str());
        return false;
    }
    const std::vector<std::uint8_t> bytes = platform::read_up_to(bmp, convert::kLargestBitmapFile);
    const convert::PlanarBitmap planar =
        convert::logo_bitmap(bytes, first_preset_flag, second_preset_flag, member::kLargestModule);
    if (!planar.ok() && !planar.while_writing) {
        console.message(convert::refusal_text(planar, bmp_path));
        return false;
    }
    platform::Stream output = platform::Stream::open(output_path, "w+b");
    if (!output) {
        console.messagef("Can't create %s file", output_path.c_str());
        return false;
    }
    if (!planar.ok()) return give_up(console, output, output_path, convert::refusal_text(planar, bmp_path));
    if (bmp.error()) return give_up(console, output, output_path, "Can't read " + bmp_path + " file");
    return write_out(console, output, output_path, planar.bytes);
}

}  // namespace pakex
