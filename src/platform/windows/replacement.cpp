#include "replacement.h"

#include <algorithm>
#include <random>

#include "windows_text.h"

namespace pakex::platform::windows {

namespace {

bool write_all(HANDLE handle, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        if (!WriteFile(handle, data, chunk, &done, nullptr)) return false;
        data += done;
        count -= done;
    }
    return true;
}

// Windows does not move a file over one that any process holds open, even one that shares it
// for deletion: another run that looks at the image for an instant, a virus scanner or an
// indexer makes the move fail for that instant. Such a move is tried again for a while.
bool move_over(const std::wstring& from, const std::wstring& to) {
    constexpr int kTries = 100;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kTries) return false;
        Sleep(20);
        SetLastError(error);
    }
}

}  // namespace

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unique_name_in(const std::string& directory) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = directory + "\\.pakex-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        if (GetFileAttributesW(native_path(name).c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    return name;
}

bool replace(const Replacement& r, const std::uint8_t* data, std::size_t size, std::string* why, bool* created) {
    if (created) *created = false;
    const std::wstring temp = native_path(r.temp_path);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    if (created) *created = true;
    auto fail = [&](DWORD error) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(temp.c_str());
        if (why) *why = error_text(error);
        return false;
    };
    const std::size_t to_write = r.fail_after ? std::min(size, *r.fail_after) : size;
    if (!write_all(file, data, to_write)) return fail(GetLastError());
    if (r.fail_after) return fail(ERROR_DISK_FULL);
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    const HANDLE written = file;
    file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(written)) return fail(GetLastError());
    // The attributes a user sets on a file (hidden, archive, not indexed) stay with it.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(native_path(r.target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept)) SetFileAttributesW(temp.c_str(), attributes & kKept);
    if (!move_over(temp, native_path(r.target))) return fail(GetLastError());
    return true;
}

}  // namespace pakex::platform::windows
