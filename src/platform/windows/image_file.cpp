// The image file on Windows: read whole through one handle, replaced as replacement.h tells.
#include "pakex/image_file.h"

#include <algorithm>

#include "platform/windows/replacement.h"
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
    if (GetFileAttributesW(native_path(real_path_).c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    windows::Replacement replacement;
    replacement.target = real_path_;
    replacement.temp_path = windows::unique_name_in(windows::directory_of(real_path_));
    replacement.fail_after = fail_after_;
    fail_after_.reset();
    if (!windows::replace(replacement, bytes_.data(), bytes_.size(), why)) return false;
    original_ = bytes_;
    return true;
}

}  // namespace pakex::platform
