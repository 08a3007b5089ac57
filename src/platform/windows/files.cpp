// File services on Windows: UTF-8 names through the wide-character API, binary streams, and
// file identity by volume serial number and file index.
#include "pakex/files.h"

#include <fcntl.h>
#include <io.h>
#include <random>

#include "replacement.h"
#include "windows_text.h"

namespace pakex::platform {

using windows::native_path;

Stream Stream::open(const std::string& path, const char* mode) {
    // Every mode the program uses is binary: nothing turns "\n" into "\r\n" in a data file.
    return Stream(_wfopen(native_path(path).c_str(), windows::widen(mode).c_str()));
}

Stream Stream::temporary() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, directory) == 0 || GetTempFileNameW(directory, L"pkx", 0, name) == 0)
        return Stream();
    // D: deleted when closed; T: kept in memory while the cache allows.
    std::FILE* file = _wfopen(name, L"w+bTD");
    if (!file) DeleteFileW(name);
    return Stream(file);
}

Stream Stream::from_memory(const void* data, std::size_t size) {
    // The C library of Windows has no stream over memory: the bytes go through a temporary file.
    Stream stream = temporary();
    if (!stream) return stream;
    if (stream.write(data, size) != size || std::fflush(stream.file_) != 0) return Stream();
    stream.rewind();
    return stream;
}

std::optional<std::uint64_t> Stream::file_length() const {
    if (!file_) return std::nullopt;
    const int fd = _fileno(file_);
    if (fd < 0) return std::nullopt;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    const auto identity = windows::identity_of(handle);
    LARGE_INTEGER size{};
    if (!identity || identity->directory || !GetFileSizeEx(handle, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool remove_file(const std::string& path) { return DeleteFileW(native_path(path).c_str()) != 0; }

bool rename_file(const std::string& from, const std::string& to) {
    // As rename does on POSIX: an existing target is replaced.
    return MoveFileExW(native_path(from).c_str(), native_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool file_exists(const std::string& path) {
    return GetFileAttributesW(native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> file_length(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(native_path(path).c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

std::optional<FileId> file_id(const std::string& path) {
    const auto identity = windows::identity_of(path);
    if (!identity) return std::nullopt;
    return FileId{identity->volume_serial, identity->file_index};
}

std::string current_directory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(needed, L'\0');
    const DWORD length = needed ? GetCurrentDirectoryW(needed, buffer.data()) : 0;
    if (length == 0 || length >= needed) return ".";
    buffer.resize(length);
    return windows::narrow(buffer);
}

}  // namespace pakex::platform
