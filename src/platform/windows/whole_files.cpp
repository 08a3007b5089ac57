// Whole files read and written at once, and new directories, on Windows.
#include <algorithm>

#include "pakex/files.h"
#include "windows_text.h"

namespace pakex::platform {

using windows::error_text;
using windows::native_path;

std::optional<FileStart> read_file_start(const std::string& path, Extent extent, std::string* why) {
    const auto fail = [why](std::string reason) -> std::optional<FileStart> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(error_text(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail("not a regular file");
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return fail("not a regular file");
    }
    FileStart start;
    start.length = static_cast<std::uint64_t>(size.QuadPart);
    start.bytes.resize(static_cast<std::size_t>(extent ? std::min(start.length, extent(start.length)) : start.length));
    const bool whole = windows::read_whole(file, start.bytes);
    CloseHandle(file);
    if (!whole) return fail("the file could not be read whole");
    return start;
}

DirectoryState directory_state(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DirectoryState::missing
                                                                              : DirectoryState::not_directory;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DirectoryState::not_directory;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((native_path(path) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return DirectoryState::not_directory;
    DirectoryState state = DirectoryState::empty;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            state = DirectoryState::not_empty;
            break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return state;
}

bool create_directory(const std::string& path, std::string* why) {
    if (CreateDirectoryW(native_path(path).c_str(), nullptr)) return true;
    if (why) *why = error_text(GetLastError());
    return false;
}

bool write_new_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, std::string* why) {
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    std::size_t done = 0;
    DWORD error = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        if (!WriteFile(file, bytes + done, chunk, &n, nullptr) || n == 0) {
            error = GetLastError();
            break;
        }
        done += n;
    }
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    if (error != 0 || done < count) {
        if (why) *why = error_text(error ? error : ERROR_WRITE_FAULT);
        DeleteFileW(native_path(path).c_str());
        return false;
    }
    return true;
}

}  // namespace pakex::platform
