#include "pakex/image_file.h"

#include "pakex/fresh_memory.h"
#include "pakex/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include "windows/replacement.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replacement.h"
#endif

// The copy in memory and the scratch name are the same everywhere; opening and replacing the
// file is the POSIX side here and the Windows side in windows/image_file.cpp.
namespace pakex::platform {

namespace {

#ifdef _WIN32
using windows::base_of;
using windows::directory_of;
#else
using detail::base_of;
using detail::directory_of;
#endif

std::uint64_t fnv1a64(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

// Room for `size` bytes in `bytes`, with its pages there before anything is written to it.
void reserve_populated(std::vector<std::uint8_t>& bytes, std::size_t size) {
    bytes.reserve(size);
    populate_for_writing(bytes.data(), size);
}

}  // namespace

void ImageFile::start_from_bytes(const std::string& path) {
    path_ = path;
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    reserve_populated(*copy, bytes_.size());
    copy->assign(bytes_.begin(), bytes_.end());
    on_disk_ = std::move(copy);
    tail_ = 0;
    position_ = 0;
    open_ = true;
}

std::string ImageFile::scratch_name_for(const std::string& real_path) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(base_of(real_path))));
    return directory_of(real_path) + "/.pakex-" + hash;
}

#ifndef _WIN32
namespace {

std::string error_text(int error) { return std::strerror(error); }


}  // namespace

bool ImageFile::open(const std::string& path, std::string* why, const std::function<void()>& on_wait, Extent extent) {
    close();
    // Only a regular file is locked: a directory given as the image may be the one this run
    // has locked already.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        if (why) *why = "not a regular file";
        return false;
    }
    if (!take_lock(path, why, on_wait)) return false;
    // Read only once the lock is held: what another run committed meanwhile is read, not lost.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = error_text(errno);
        lock_.release();
        return false;
    }
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (read) {
        file_length_ = static_cast<std::uint64_t>(info.st_size);
        const auto size = static_cast<std::size_t>(extent ? std::min(file_length_, extent(file_length_)) : file_length_);
        reserve_populated(bytes_, size);
        bytes_.assign(size, 0);
        read = detail::read_whole(fd, bytes_);
    }
    ::close(fd);
    if (!read) {
        if (why) *why = "the file could not be read whole";
        lock_.release();
        return false;
    }
    char resolved[PATH_MAX];
    real_path_ = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    // A run killed while it committed left its temporary file; with the lock held, no live run
    // is writing it.
    if (lock_.held()) ::unlink(scratch_name_for(real_path_).c_str());
    start_from_bytes(path);
    return true;
}
#endif

bool ImageFile::take_lock(const std::string& path, std::string* why, const std::function<void()>& on_wait) {
    lock_ = FileLock::acquire(path, on_wait);
    if (lock_.state() != FileLock::State::failed) return true;
    if (why) *why = lock_.why();
    return false;
}

void ImageFile::reserve_tail(std::size_t count) {
    const std::size_t file_length = length();
    if (count <= bytes_.size()) return;
    tail_ = count - file_length;
    bytes_.resize(count, 0);
}

bool ImageFile::modified() const {
    const std::size_t n = length();
    const std::vector<std::uint8_t>& on_disk = *on_disk_;
    return n != on_disk.size() || !std::equal(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n), on_disk.begin());
}

void ImageFile::note_committed() {
    const auto file_bytes = bytes_.begin() + static_cast<std::ptrdiff_t>(length());
    // Nobody else holds the old bytes (the usual case): they are overwritten in place, which
    // touches no new memory.
    if (on_disk_.use_count() == 1) {
        on_disk_->assign(bytes_.begin(), file_bytes);
        return;
    }
    on_disk_ = std::make_shared<std::vector<std::uint8_t>>(bytes_.begin(), file_bytes);
}

bool ImageFile::put_in_place(std::string* why) {
    OutputOptions options;
    // Without a lock another run may be committing this image: no fixed name then.
    if (lock_.held()) options.temp_path = scratch_name_for(real_path_);
    options.fail_after = fail_after_;
    fail_after_.reset();
    OutputFile out;
    if (!out.open(real_path_, why, options)) {
        if (why) *why += " in directory " + directory_of(real_path_);
        return false;
    }
    // Only the file's own bytes: the zero tail reserve_tail added behind them stays in memory.
    bool written = out.write(bytes_.data(), length());
    if (written && file_length_ > length()) written = out.copy_from(real_path_, length(), file_length_ - length());
    if (!written) {
        if (why) *why = out.failure();
        return false;
    }
    if (!out.commit(why)) return false;
    note_committed();
    return true;
}

void ImageFile::close() {
    open_ = false;
    lock_.release();
}

std::size_t ImageFile::read(void* buffer, std::size_t count) {
    if (position_ >= length()) return 0;
    const std::size_t n = std::min<std::size_t>(count, length() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += static_cast<std::uint32_t>(n);
    return n;
}

std::size_t ImageFile::write(const void* buffer, std::size_t count) {
    // The image never grows: a write is cut at the end of the file.
    if (position_ >= length()) return 0;
    const std::size_t n = std::min<std::size_t>(count, length() - position_);
    std::memcpy(bytes_.data() + position_, buffer, n);
    position_ += static_cast<std::uint32_t>(n);
    return n;
}

#ifndef _WIN32
bool ImageFile::commit(std::string* why) {
    if (!modified()) return true;
    struct stat info {};
    if (::stat(real_path_.c_str(), &info) != 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        if (why) *why = "not a regular file";
        return false;
    }
    // The rename would replace a file the user may only read; that is not ours to change.
    if (::faccessat(AT_FDCWD, real_path_.c_str(), W_OK, AT_EACCESS) != 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    return put_in_place(why);
}
#endif

}  // namespace pakex::platform
