#include "read_image.h"

#include "pakex/files.h"

namespace pakex::image_tool {

std::unique_ptr<ImageView> read_image(const std::string& path, ToolIo& io) {
    std::string why;
    // No more of a file than verify looks at: a file of any size costs no more.
    std::optional<platform::FileStart> start = platform::read_file_start(path, viewed_extent, &why);
    if (!start) {
        if (!platform::file_exists(path))
            complain(io, "%s file not found", path.c_str());
        else
            complain(io, "Can't open %s file for reading (%s)", path.c_str(), why.c_str());
        return nullptr;
    }
    ImageReading reading = read_image_bytes(path, std::move(start->bytes), start->length);
    if (!reading.image) complain(io, "%s", reading.message.c_str());
    return std::move(reading.image);
}

}  // namespace pakex::image_tool
