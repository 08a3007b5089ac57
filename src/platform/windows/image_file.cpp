// The image file on Windows: read whole through one handle, replaced through a temporary file in
// its own directory that reaches the disk (FlushFileBuffers) before it is moved over the image
// with write-through.
#include "pakex/image_file.h"

#include <algorithm>
#include <random>

#include "platform/windows/windows_text.h"

namespace pakex::platform {

namespace {

using windows::error_text;
using windows::narrow;
using windows::native_path;

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        const bool ok = !valid() || CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

// The path the handle's file has now, links resolved; the path given when that is unknown.
std::string final_path(HANDLE handle, const std::string& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return path;
        if (length < buffer.size()) {
            buffer.resize(length);
            return narrow(buffer);
        }
        buffer.resize(length + 1);
    }
}

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside `target` for the replacement; sets `temp` to its name.
HANDLE create_beside(const std::string& target, std::string& temp) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    const std::string stem = directory_of(target) + "\\." + base_of(target) + ".pakex-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem;
        for (int i = 0; i < 6; ++i) temp += kLetters[pick() % (sizeof kLetters - 1)];
        const HANDLE handle = CreateFileW(native_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
    }
    return INVALID_HANDLE_VALUE;
}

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

}  // namespace

bool ImageFile::open(const std::string& path, std::string* why) {
    open_ = false;
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (why) *why = "not a regular file";
        return false;
    }
    // Others may read, write and replace the file meanwhile, as on POSIX; the lock between runs
    // is what keeps two runs apart.
    Handle file(CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
        if (why) *why = "not a regular file";
        return false;
    }
    bytes_.assign(static_cast<std::size_t>(size.QuadPart), 0);
    std::size_t got = 0;
    while (got < bytes_.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes_.size() - got, 1u << 30));
        if (!ReadFile(file.get(), bytes_.data() + got, chunk, &n, nullptr) || n == 0) break;
        got += n;
    }
    if (got != bytes_.size()) {
        if (why) *why = "the file could not be read whole";
        return false;
    }
    real_path_ = final_path(file.get(), path);
    path_ = path;
    original_ = bytes_;
    position_ = 0;
    open_ = true;
    return true;
}

bool ImageFile::commit(std::string* why) {
    if (!modified()) return true;
    const DWORD attributes = GetFileAttributesW(native_path(real_path_).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    std::string temp;
    Handle file(create_beside(real_path_, temp));
    if (!file.valid()) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    auto fail = [&](DWORD error) {
        file.close();
        DeleteFileW(native_path(temp).c_str());
        if (why) *why = error_text(error);
        return false;
    };
    std::size_t to_write = bytes_.size();
    const bool injected = fail_after_.has_value();
    if (injected) to_write = std::min(to_write, *fail_after_);
    fail_after_.reset();
    if (!write_all(file.get(), bytes_.data(), to_write)) return fail(GetLastError());
    if (injected) return fail(ERROR_DISK_FULL);
    if (!FlushFileBuffers(file.get())) return fail(GetLastError());
    if (!file.close()) return fail(GetLastError());
    // The attributes a user sets on an image (hidden, archive, not indexed) stay with it.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes & kKept) SetFileAttributesW(native_path(temp).c_str(), attributes & kKept);
    if (!MoveFileExW(native_path(temp).c_str(), native_path(real_path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError());
    original_ = bytes_;
    return true;
}

}  // namespace pakex::platform
