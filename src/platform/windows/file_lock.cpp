// Locks between runs on Windows: a named mutex whose name comes from the volume serial number
// and file index of the file or directory, so that every path to it names the same lock.
//
// The system drops a mutex with the last process that holds it, however that process ends, and
// it writes nothing to disk. A lock that needed an open handle on the file (LockFileEx) would
// keep the run from moving its new image over the old one, since Windows does not replace a
// file that is open; nor can LockFileEx lock a directory.
//
// A run replaces the image by moving a new file over it, so a run that waited may wake holding
// the lock of a file that no longer has the name; it then locks what the name stands for now,
// until the two agree.
#include "pakex/file_lock.h"

#include <cstdio>

#include "windows_text.h"

namespace pakex::platform {

namespace {

using windows::FileIdentity;

std::wstring mutex_name(const char* space, const FileIdentity& identity) {
    char name[96];
    std::snprintf(name, sizeof name, "%s\\pakex-lock-%08lx-%016llx", space,
                  static_cast<unsigned long>(identity.volume_serial),
                  static_cast<unsigned long long>(identity.file_index));
    return windows::widen(name);
}

// Every session on the machine sees a Global name; where the system refuses one, the session's
// own.
HANDLE open_mutex(const FileIdentity& identity) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name("Global", identity).c_str());
    if (!mutex) mutex = CreateMutexW(nullptr, FALSE, mutex_name("Local", identity).c_str());
    return mutex;
}

// False with the error set when waiting failed.
bool take(HANDLE mutex, bool& said_wait, const std::function<void()>& on_wait) {
    DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_TIMEOUT) {
        if (!said_wait && on_wait) on_wait();
        said_wait = true;
        result = WaitForSingleObject(mutex, INFINITE);
    }
    // An abandoned mutex belonged to a run that ended without releasing it: ours now.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace

FileLock FileLock::acquire(const std::string& path, const std::function<void()>& on_wait) {
    FileLock lock;
    bool said_wait = false;
    for (;;) {
        const auto identity = windows::identity_of(path);
        if (!identity) {
            lock.state_ = State::failed;
            lock.why_ = windows::error_text(GetLastError());
            return lock;
        }
        const HANDLE mutex = open_mutex(*identity);
        if (!mutex || !take(mutex, said_wait, on_wait)) {
            lock.state_ = State::failed;
            lock.why_ = windows::error_text(GetLastError());
            if (mutex) CloseHandle(mutex);
            return lock;
        }
        lock.handle_ = reinterpret_cast<std::intptr_t>(mutex);
        lock.state_ = State::held;
        if (windows::identity_of(path) == identity) return lock;
        // Replaced while we waited: the lock that counts is the one on the new file.
        lock.release();
    }
}

void FileLock::release() {
    if (handle_ != -1) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    handle_ = -1;
    if (state_ == State::held) state_ = State::none;
}

}  // namespace pakex::platform
