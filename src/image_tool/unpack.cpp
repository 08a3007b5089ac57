// pakex-image unpack IMAGE DIR
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "file_names.h"
#include "pakex/reports/image_view.h"
#include "pakex/reports/json.h"
#include "pakex/reports/problems.h"
#include "pakex/files.h"
#include "pakex/output_file.h"

namespace pakex::image_tool {

namespace {

// The name the member's file gets in DIR, before any ".packed".
std::string member_file_name(const MemberView& m) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", m.index);
    if (m.role == MemberRole::kbc_rom) return prefix + std::string("KBC.ROM");
    return prefix + safe_file_name(m.name, m.role == MemberRole::system_bios ? "SYSTEM.BIN" : "MEMBER.BIN");
}

bool write_file(ToolIo& io, platform::DirectoryOutput& out, const std::string& dir, const std::string& name,
                const std::uint8_t* bytes, std::size_t count) {
    std::string why;
    if (out.write_file(name, bytes, count, &why)) return true;
    complain(io, "Can't write %s/%s (%s)", dir.c_str(), name.c_str(), why.c_str());
    return false;
}

}  // namespace

std::string safe_file_name(const std::string& stored, const std::string& fallback) {
    std::string base = stored;
    const std::size_t cut = base.find_last_of("/\\:");
    if (cut != std::string::npos) base.erase(0, cut + 1);
    for (char& c : base) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || std::strchr("<>\"|?*", c)) c = '_';
    }
    if (base.find_first_not_of('.') == std::string::npos) return fallback;
    return base;
}

int unpack_command(const std::vector<std::string>& args, ToolIo& io) {
    CommandLine line;
    if (!parse_command_line(args, {}, 2, 2, "unpack", io, line)) return kStatusError;
    const std::string& dir = line.operands[1];
    // Refused before the image is even read, so that nothing is written on a wrong DIR.
    switch (platform::directory_state(dir)) {
        case platform::DirectoryState::missing: break;
        case platform::DirectoryState::empty: break;
        case platform::DirectoryState::not_empty:
            complain(io, "%s exists and is not empty; unpack writes only into a new or empty directory", dir.c_str());
            return kStatusError;
        case platform::DirectoryState::not_directory:
            complain(io, "%s exists and is no directory", dir.c_str());
            return kStatusError;
    }
    const std::unique_ptr<ImageView> image = read_image(line.operands[0], io);
    if (!image) return kStatusError;
    // All or nothing: a run that cannot write every file leaves no directory it made, and no
    // file in one that was there.
    std::string why;
    platform::DirectoryOutput out;
    if (!out.open(dir, &why)) {
        complain(io, "Can't create %s (%s)", dir.c_str(), why.c_str());
        return kStatusError;
    }

    int status = kStatusOk;
    nlohmann::ordered_json manifest = image_json(*image);
    const std::span<const std::uint8_t> bytes = image->bytes();
    for (std::size_t i = 0; i < image->members.size(); ++i) {
        const MemberView& m = image->members[i];
        std::string name = member_file_name(m);
        const std::uint8_t* raw = bytes.data() + m.offset;
        bool written = false;
        if (!m.is_member()) {
            written = write_file(io, out, dir, name, raw, m.footprint);
        } else if (m.sound_data()) {
            written = write_file(io, out, dir, name, m.decode.data.data(), m.decode.data.size());
        } else {
            // Kept as stored, a one-member archive, for whoever wants to look closer.
            for (const std::string& p : member_problems(m, *image)) complain(io, "%s: %s", member_label(m).c_str(), p.c_str());
            name += ".packed";
            written = write_file(io, out, dir, name, raw, m.footprint);
            status = kStatusFound;
        }
        if (!written) return kStatusError;
        manifest["members"][i]["file"] = name;
        manifest["members"][i]["packed"] = !m.sound_data();
    }
    const std::string text = json_document(manifest);
    if (!write_file(io, out, dir, "manifest.json", reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        return kStatusError;
    if (!out.commit(&why)) {
        complain(io, "Can't create %s (%s)", dir.c_str(), why.c_str());
        return kStatusError;
    }
    return status;
}

}  // namespace pakex::image_tool
