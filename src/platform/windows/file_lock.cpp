// Locks between runs on Windows.
//
// A file is locked with LockFileEx on a handle opened for reading, with every kind of sharing,
// so that other programs may still read it and a run may still replace it. Windows' byte-range
// locks are mandatory, so the lock covers one byte far past the end of any image instead of
// its contents: other handles, the run's own among them, read and write the file as before.
//
// LockFileEx cannot lock a directory. A directory is locked with a named mutex whose name comes
// from its volume serial number and file index: the system drops it with the last process
// that holds it, however that process ends, and it writes nothing to disk.
//
// A run replaces the image by moving a new file over it, so a run that waited may wake holding
// the lock of a file that no longer has the name; it then locks what the name stands for now,
// until the two agree.
#include "pakex/file_lock.h"

#include <cstdio>

#include "platform/windows/windows_text.h"

namespace pakex::platform {

namespace {

using windows::error_text;
using windows::FileIdentity;

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;

OVERLAPPED lock_region() {
    OVERLAPPED region{};
    region.Offset = kLockOffsetLow;
    region.OffsetHigh = kLockOffsetHigh;
    return region;
}

bool file_system_has_no_locks(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

// What acquiring one object gave: held, or the error that stopped it.
struct Attempt {
    bool held = false;
    DWORD error = 0;
};

Attempt lock_file(HANDLE file, bool& said_wait, const std::function<void()>& on_wait) {
    OVERLAPPED region = lock_region();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) return {true, 0};
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return {false, error};
    if (!said_wait && on_wait) on_wait();
    said_wait = true;
    region = lock_region();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region)) return {true, 0};
    return {false, GetLastError()};
}

std::wstring mutex_name(const char* space, const FileIdentity& identity) {
    char name[96];
    std::snprintf(name, sizeof name, "%s\\pakex-directory-%08lx-%016llx", space,
                  static_cast<unsigned long>(identity.volume_serial),
                  static_cast<unsigned long long>(identity.file_index));
    return windows::widen(name);
}

// Every session on the machine sees a Global name; where the system refuses one, the session's own.
HANDLE open_directory_mutex(const FileIdentity& identity) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name("Global", identity).c_str());
    if (!mutex) mutex = CreateMutexW(nullptr, FALSE, mutex_name("Local", identity).c_str());
    return mutex;
}

Attempt lock_mutex(HANDLE mutex, bool& said_wait, const std::function<void()>& on_wait) {
    // An abandoned mutex belonged to a run that ended without releasing it: ours now.
    DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_TIMEOUT) {
        if (!said_wait && on_wait) on_wait();
        said_wait = true;
        result = WaitForSingleObject(mutex, INFINITE);
    }
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return {true, 0};
    return {false, GetLastError()};
}

bool is_file_handle(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), state_(other.state_), why_(std::move(other.why_)) {
    other.handle_ = -1;
    other.state_ = State::none;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        state_ = other.state_;
        why_ = std::move(other.why_);
        other.handle_ = -1;
        other.state_ = State::none;
    }
    return *this;
}

FileLock FileLock::acquire(const std::string& path, const std::function<void()>& on_wait) {
    FileLock lock;
    bool said_wait = false;
    for (;;) {
        const HANDLE file = CreateFileW(windows::native_path(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        const auto identity = file == INVALID_HANDLE_VALUE ? std::nullopt : windows::identity_of(file);
        if (!identity) {
            lock.state_ = State::failed;
            lock.why_ = error_text(GetLastError());
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            return lock;
        }
        HANDLE held = file;
        Attempt attempt;
        if (identity->directory) {
            CloseHandle(file);
            held = open_directory_mutex(*identity);
            attempt = held ? lock_mutex(held, said_wait, on_wait) : Attempt{false, GetLastError()};
        } else {
            attempt = lock_file(file, said_wait, on_wait);
        }
        if (!attempt.held) {
            if (held) CloseHandle(held);
            lock.state_ = file_system_has_no_locks(attempt.error) ? State::unsupported : State::failed;
            lock.why_ = error_text(attempt.error);
            return lock;
        }
        lock.handle_ = reinterpret_cast<std::intptr_t>(held);
        lock.state_ = State::held;
        if (identity->directory || windows::identity_of(path) == identity) return lock;
        // Replaced while we waited: the lock that counts is the one on the new file.
        lock.release();
    }
}

void FileLock::release() {
    if (handle_ != -1) {
        const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
        if (is_file_handle(handle)) {
            OVERLAPPED region = lock_region();
            UnlockFileEx(handle, 0, 1, 0, &region);
        } else {
            ReleaseMutex(handle);
        }
        CloseHandle(handle);
    }
    handle_ = -1;
    if (state_ == State::held) state_ = State::none;
}

}  // namespace pakex::platform
