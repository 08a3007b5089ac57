// The image file on Windows: its start read through one handle; replaced as an output
// (output_file.h) in the shared part.
#include "pakex/image_file.h"

#include <algorithm>

#include "windows_text.h"

namespace pakex::platform {

namespace {

using windows::error_text;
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

}  // namespace

bool ImageFile::open(const std::string& path, std::string* why, const std::function<void()>& on_wait, Extent extent) {
    close();
    // Only a regular file is locked: a directory given as the image may be the one this run
    // has locked already.
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (why) *why = "not a regular file";
        return false;
    }
    if (!take_lock(path, why, on_wait)) return false;
    // Read only once the lock is held: what another run committed meanwhile is read, not lost.
    // Others may read, write and replace the file meanwhile, as on POSIX.
    Handle file(CreateFileW(native_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        if (why) *why = error_text(GetLastError());
        lock_.release();
        return false;
    }
    LARGE_INTEGER size{};
    bool read = GetFileType(file.get()) == FILE_TYPE_DISK && GetFileSizeEx(file.get(), &size);
    if (read) {
        file_length_ = static_cast<std::uint64_t>(size.QuadPart);
        bytes_.assign(static_cast<std::size_t>(extent ? std::min(file_length_, extent(file_length_)) : file_length_), 0);
        read = windows::read_whole(file.get(), bytes_);
    }
    if (!read) {
        if (why) *why = "the file could not be read whole";
        lock_.release();
        return false;
    }
    real_path_ = windows::final_path(file.get(), path);
    // A run killed while it committed left its temporary file; with the lock held, no live run
    // is writing it.
    if (lock_.held()) DeleteFileW(native_path(scratch_name_for(real_path_)).c_str());
    start_from_bytes(path);
    return true;
}

bool ImageFile::commit(std::string* why) {
    if (!modified()) return true;
    // Moving the new file in would replace a file the user may only read; that is not ours to
    // change.
    Handle writable(CreateFileW(native_path(real_path_).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writable.valid()) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    writable.close();
    return put_in_place(why);
}

}  // namespace pakex::platform
