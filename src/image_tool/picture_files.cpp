#include "picture_files.h"

#include "pakex/files.h"

namespace pakex::image_tool {

bool write_output_file(const std::string& path, const std::vector<std::uint8_t>& bytes, ToolIo& io) {
    platform::Stream out = platform::Stream::open(path, "wb");
    if (!out) {
        complain(io, "Can't create %s", path.c_str());
        return false;
    }
    const bool written = out.write(bytes.data(), bytes.size()) == bytes.size();
    if (!out.close() || !written) {
        platform::remove_file(path);
        complain(io, "Can't write %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace pakex::image_tool
