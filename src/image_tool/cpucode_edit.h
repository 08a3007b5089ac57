#pragma once
// Writing the microcode module of an image: pakex's own "/cpucode" flow, run in-process, so the
// module is packed and put in place exactly as "pakex IMAGE /cpucode CPUCODE.BIN" puts one (the
// same slot, room test and not-enough-space message, lock, atomic write and checksum update).
//
// The flow keeps its scratch files in the current directory; here it runs in a private scratch
// directory that is removed afterwards. It runs twice: first on a copy of the image (a
// rehearsal that may refuse without the image being touched), then, only when the rehearsal
// succeeded and the image is still as it was read, on the image itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pakex::image_tool {

struct ModuleEdit {
    bool written = false;
    std::string messages;  // what pakex said when it refused, the image named as the user named it
};

// Looks at the image as the rehearsal left it; a non-empty text refuses the edit with it.
using RehearsalCheck = std::function<std::string(const std::vector<std::uint8_t>& rehearsed)>;

// `content` is the module's new content; none releases the module ("/cpucode release").
// `image_as_read` is the image as the caller read it: when the file no longer holds these
// bytes, nothing is written.
ModuleEdit put_microcode_module(const std::string& image_path, const std::optional<std::vector<std::uint8_t>>& content,
                                const std::vector<std::uint8_t>& image_as_read, const RehearsalCheck& check);

}  // namespace pakex::image_tool
