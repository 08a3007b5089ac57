#pragma once
// What the Windows side of the platform layer shares: the program keeps every name and text in
// UTF-8, and the operating system wants UTF-16; file identity by volume and file index.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pakex::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's own text for an error code, without the trailing line break.
std::string error_text(DWORD error);

// A file or directory as the file system knows it, whatever path names it.
struct FileIdentity {
    DWORD volume_serial = 0;
    std::uint64_t file_index = 0;
    bool directory = false;
    bool operator==(const FileIdentity& other) const {
        return volume_serial == other.volume_serial && file_index == other.file_index;
    }
};

// Through symbolic links, as open does. None when the path names nothing that can be opened.
std::optional<FileIdentity> identity_of(const std::string& path);
std::optional<FileIdentity> identity_of(HANDLE handle);

// The path the handle's file has now, links resolved ("C:\\dir\\name"); `path` when that is
// unknown.
std::string final_path(HANDLE handle, const std::string& path);

// Fills `bytes` from the handle's current position; false when the file ends or fails first.
bool read_whole(HANDLE file, std::vector<std::uint8_t>& bytes);

// The path with forward slashes turned into the backslashes every Windows API accepts.
std::wstring native_path(const std::string& path);

}  // namespace pakex::platform::windows
