// Outputs on Windows: a disk file is replaced through a temporary file beside it, flushed
// (FlushFileBuffers) and moved over it with write-through; a device (NUL, a console) or a named
// pipe is written into.
#include "pakex/output_file.h"

#include <algorithm>

#include "replacement.h"
#include "windows_text.h"

namespace pakex::platform {

using windows::error_text;
using windows::native_path;

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// What a name stands for: a disk file, something else that exists, or nothing yet.
enum class Existing { none, disk_file, directory, other };

struct Found {
    Existing what = Existing::none;
    std::string final_path;  // a disk file's, links resolved
};

Found look_up(const std::string& path) {
    Found found;
    // No access asked: this only looks at what the name stands for, and opens a device without
    // touching it.
    const HANDLE handle = CreateFileW(native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        found.what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Existing::none : Existing::disk_file;
        found.final_path = path;
        return found;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        found.what = Existing::other;
    } else {
        const auto identity = windows::identity_of(handle);
        found.what = identity && identity->directory ? Existing::directory : Existing::disk_file;
        found.final_path = windows::final_path(handle, path);
    }
    CloseHandle(handle);
    return found;
}

bool write_all(HANDLE handle, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        if (!WriteFile(handle, data, chunk, &done, nullptr)) return false;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += done;
        count -= done;
    }
    return true;
}

// Windows does not move a file over one that any process holds open, even one that shares it
// for deletion: another run that looks at the image for an instant, a virus scanner or an
// indexer makes the move fail for that instant. Such a move is tried again for a while.
bool move_over(const std::wstring& from, const std::wstring& to, DWORD flags) {
    constexpr int kTries = 100;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kTries) return false;
        Sleep(20);
        SetLastError(error);
    }
}

}  // namespace

bool OutputFile::open(const std::string& path, std::string* why, const OutputOptions& options) {
    start(options);
    const Found found = look_up(path);
    switch (found.what) {
        case Existing::other: return open_in_place(path, why);
        // A directory is taken for a target to replace: the move refuses it, so a run tells it
        // where it tells of any target that cannot be replaced, once its work is done.
        case Existing::directory:
        case Existing::disk_file:
            // Marks the target as existing: it is moved over, not only created.
            mode_ = 0;
            return open_temporary(found.final_path,
                                  options.temp_path.empty() ? windows::unique_name_in(windows::directory_of(found.final_path))
                                                            : options.temp_path,
                                  why);
        case Existing::none: break;
    }
    return open_temporary(path, options.temp_path.empty() ? windows::unique_name_in(windows::directory_of(path)) : options.temp_path,
                          why);
}

bool OutputFile::open_in_place(const std::string& path, std::string* why) {
    const HANDLE handle = CreateFileW(native_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    target_ = path;
    return true;
}

bool OutputFile::open_temporary(const std::string& target, const std::string& temp_path, std::string* why) {
    const HANDLE handle = CreateFileW(native_path(temp_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    target_ = target;
    temp_path_ = temp_path;
    return true;
}

bool OutputFile::put(const std::uint8_t* data, std::size_t count) {
    if (!failure_.empty()) return false;
    std::size_t to_write = count;
    if (fail_after_) to_write = static_cast<std::size_t>(std::min<std::uint64_t>(count, *fail_after_ - std::min(*fail_after_, written_)));
    if (!write_all(as_handle(handle_), data, to_write)) return fail(error_text(GetLastError()));
    written_ += to_write;
    if (to_write < count) return fail(error_text(ERROR_DISK_FULL));
    return true;
}

bool OutputFile::copy_from(const std::string& source, std::uint64_t offset, std::uint64_t length) {
    if (!flush_buffer()) return false;
    const HANDLE in = CreateFileW(native_path(source).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
    LARGE_INTEGER size{};
    LARGE_INTEGER from{};
    from.QuadPart = static_cast<LONGLONG>(offset);
    if (!GetFileSizeEx(in, &size) || static_cast<std::uint64_t>(size.QuadPart) != offset + length ||
        !SetFilePointerEx(in, from, nullptr, FILE_BEGIN)) {
        CloseHandle(in);
        return fail(source + " changed while it was being read");
    }
    std::vector<std::uint8_t> block(kCopyBlock);
    std::uint64_t done = 0;
    while (done < length) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(block.size(), length - done));
        if (!ReadFile(in, block.data(), want, &got, nullptr) || got == 0) {
            CloseHandle(in);
            return fail(source + " ended early");
        }
        if (!put(block.data(), got)) {
            CloseHandle(in);
            return false;
        }
        done += got;
    }
    CloseHandle(in);
    return true;
}

void OutputFile::close_handle() {
    if (handle_ != kNoHandle) CloseHandle(as_handle(handle_));
    handle_ = kNoHandle;
}

bool OutputFile::commit(std::string* why) {
    const auto give_up = [&](DWORD error) {
        abandon();
        if (why) *why = error_text(error);
        return false;
    };
    if (!is_open()) return give_up(ERROR_INVALID_HANDLE);
    if (!flush_buffer()) {
        const std::string reason = failure_;
        abandon();
        if (why) *why = reason;
        return false;
    }
    const HANDLE handle = as_handle(handle_);
    if (temp_path_.empty()) {
        handle_ = kNoHandle;
        if (!CloseHandle(handle)) return give_up(GetLastError());
        return true;
    }
    if (durable_ && !FlushFileBuffers(handle)) return give_up(GetLastError());
    handle_ = kNoHandle;
    if (!CloseHandle(handle)) return give_up(GetLastError());
    const std::wstring temp = native_path(temp_path_);
    // The attributes a user sets on a file (hidden, archive, not indexed) stay with it.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(native_path(target_).c_str());
    // A directory is never moved over: no retry would change that.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return give_up(ERROR_ACCESS_DENIED);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept)) SetFileAttributesW(temp.c_str(), attributes & kKept);
    // A new target is made only if it is still missing: what appeared meanwhile is not ours.
    if (!move_over(temp, native_path(target_), mode_ ? MOVEFILE_REPLACE_EXISTING : 0)) return give_up(GetLastError());
    temp_path_.clear();
    return true;
}

void OutputFile::abandon() {
    close_handle();
    if (!temp_path_.empty()) DeleteFileW(native_path(temp_path_).c_str());
    temp_path_.clear();
    std::vector<std::uint8_t>().swap(buffer_);
}

bool DirectoryOutput::make_directory_beside(const std::string& path, std::string& made, std::string* why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = windows::unique_name_in(windows::directory_of(path));
        if (CreateDirectoryW(native_path(name).c_str(), nullptr)) {
            made = name;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (why) *why = error_text(GetLastError());
    return false;
}

void DirectoryOutput::remove_empty_directory(const std::string& path) { RemoveDirectoryW(native_path(path).c_str()); }

bool DirectoryOutput::move_to_new_name(const std::string& from, const std::string& to, std::string* why) {
    if (MoveFileExW(native_path(from).c_str(), native_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    if (why) *why = error_text(GetLastError());
    return false;
}

}  // namespace pakex::platform
