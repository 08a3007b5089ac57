// Any file either is refused with no output left behind, or gives exactly the head, the rows
// and the palette block that its width and height call for.
#include <cstdlib>

#include "convert_fuzz_support.h"
#include "pakex/bytes.h"
#include "driver/conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bmp = pakex::fuzz::scratch_name("in.bmp");
    static const std::string output = pakex::fuzz::scratch_name("out.vrbm");
    if (!pakex::fuzz::write_input(bmp, data, size)) return 0;
    std::remove(output.c_str());
    const int first = size > 0 ? data[size - 1] & 1 : 0;
    const int second = size > 0 ? (data[size - 1] >> 1) & 1 : 0;
    const bool ok = pakex::convert_logo_bitmap(pakex::fuzz::quiet_console(), bmp, output, first, second);
    const long length = pakex::fuzz::file_size(output);
    if (!ok) {
        if (length >= 0) std::abort();
        return 0;
    }
    if (size < 26) std::abort();
    const unsigned width = pakex::read_u16(data + 18);
    const unsigned height = pakex::read_u16(data + 22);
    const long row_size = static_cast<long>(((width + 7u) & ~7u) / 2u);
    if (length != 60 + row_size * static_cast<long>(height)) std::abort();
    return 0;
}
