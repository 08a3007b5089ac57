// Whole files read and written at once, and new directories: what a front end that only looks
// at an image needs beside it. POSIX only: a Windows build needs its own.
#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pakex/files.h"
#include "replacement.h"

namespace pakex::platform {

// The result holds the file's full length beside the bytes read, so a caller can tell a start from
// a whole file.
std::optional<FileStart> read_file_start(const std::string& path, Extent extent, std::string* why) {
    const auto fail = [why](std::string reason) -> std::optional<FileStart> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    FileStart start;
    start.length = static_cast<std::uint64_t>(info.st_size);
    // The extent function gets the length and answers how many bytes are wanted; min caps that at
    // the file's end. For a 1000-byte file, an answer of 4096 reads 1000 bytes and an answer of 64
    // reads 64. With no function, the whole file is read.
    start.bytes.resize(static_cast<std::size_t>(extent ? std::min(start.length, extent(start.length)) : start.length));
    const bool whole = detail::read_whole(fd, start.bytes);
    ::close(fd);
    if (!whole) return fail("the file could not be read whole");
    return start;
}

DirectoryState directory_state(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to nothing counts as missing.
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? DirectoryState::missing : DirectoryState::not_directory;
    if (!S_ISDIR(info.st_mode)) return DirectoryState::not_directory;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return DirectoryState::not_directory;
    DirectoryState state = DirectoryState::empty;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Every directory lists these two, so only another name makes it not empty.
        if (name != "." && name != "..") {
            state = DirectoryState::not_empty;
            break;
        }
    }
    ::closedir(dir);
    return state;
}

bool create_directory(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (why) *why = std::strerror(errno);
    return false;
}

bool write_new_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, std::string* why) {
    // An existing file makes this fail and stays untouched, so the unlink below removes only what
    // this call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Kept now because close may change errno.
    const int write_error = done < count ? (errno ? errno : EIO) : 0;
    // close stands first in the condition so that it runs after a failed write too. It can report
    // an error of its own, but a write error takes precedence in the message.
    if (::close(fd) != 0 || write_error != 0) {
        if (why) *why = std::strerror(write_error ? write_error : errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace pakex::platform
#endif
