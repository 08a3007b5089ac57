#include "picture_files.h"

#include "pakex/files.h"
#include "pakex/output_file.h"

namespace pakex::image_tool {

bool output_is_the_input(const std::string& out, const std::string& in, ToolIo& io) {
    if (!platform::same_file(out, in)) return false;
    complain(io, "%s is the input file %s itself; nothing is written", out.c_str(), in.c_str());
    return true;
}

bool write_output_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, ToolIo& io) {
    std::string why;
    if (platform::write_output(path, bytes, count, &why)) return true;
    complain(io, "Can't write %s (%s)", path.c_str(), why.c_str());
    return false;
}

}  // namespace pakex::image_tool
