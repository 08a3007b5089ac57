#include "pakex/output_file.h"
#include "pakex/files.h"

#include <algorithm>
#include <cstring>
#include <utility>
#ifndef _WIN32
#include <cerrno>
#include <climits>
#include <random>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replacement.h"
#endif

// The buffering is the same everywhere; opening, writing and putting in place are the POSIX side
// here and the Windows side in windows/output_file.cpp.
namespace pakex::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        handle_ = std::exchange(other.handle_, kNoHandle);
        target_ = std::move(other.target_);
        temp_path_ = std::exchange(other.temp_path_, {});
        mode_ = other.mode_;
        owner_ = other.owner_;
        buffer_ = std::move(other.buffer_);
        written_ = other.written_;
        fail_after_ = other.fail_after_;
        durable_ = other.durable_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

void OutputFile::start(const OutputOptions& options) {
    abandon();
    failure_.clear();
    written_ = 0;
    fail_after_ = options.fail_after;
    durable_ = options.durable;
    mode_.reset();
    owner_.reset();
}

bool OutputFile::fail(std::string why) {
    if (failure_.empty()) failure_ = why.empty() ? "write error" : std::move(why);
    return false;
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (!is_open() || !failure_.empty()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // What does not fit the buffer goes out at once, without a copy.
    if (buffer_.size() + count > kBufferSize) {
        if (!flush_buffer()) return false;
        if (count >= kBufferSize) return put(bytes, count);
    }
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return true;
}

bool OutputFile::flush() { return is_open() && flush_buffer(); }

bool OutputFile::flush_buffer() {
    if (buffer_.empty()) return failure_.empty();
    const bool ok = put(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool write_output(const std::string& path, const void* data, std::size_t count, std::string* why) {
    OutputFile out;
    if (!out.open(path, why)) return false;
    if (!out.write(data, count)) {
        if (why) *why = out.failure();
        return false;
    }
    return out.commit(why);
}

bool DirectoryOutput::open(const std::string& path, std::string* why) {
    abandon();
    target_ = path;
    while (target_.size() > 1 && (target_.back() == '/' || target_.back() == '\\')) target_.pop_back();
    temporary_ = directory_state(path) == DirectoryState::missing;
    if (!temporary_) {
        building_ = path;
        return true;
    }
    return make_directory_beside(path, building_, why);
}

bool DirectoryOutput::write_file(const std::string& name, const std::uint8_t* bytes, std::size_t count, std::string* why) {
    if (building_.empty()) return false;
    const std::string path = building_ + "/" + name;
    if (!write_new_file(path, bytes, count, why)) return false;
    written_.push_back(path);
    return true;
}

bool DirectoryOutput::commit(std::string* why) {
    if (building_.empty()) return false;
    if (temporary_ && !move_to_new_name(building_, target_, why)) {
        abandon();
        return false;
    }
    written_.clear();
    building_.clear();
    return true;
}

void DirectoryOutput::abandon() {
    for (const std::string& path : written_) remove_file(path);
    written_.clear();
    if (temporary_ && !building_.empty()) remove_empty_directory(building_);
    building_.clear();
}

#ifndef _WIN32
namespace {

std::string error_text(int error) { return std::strerror(error); }

bool write_all(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, data, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        data += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// Flushes a directory's entries to the disk, so that a rename in it lasts.
void flush_directory(const std::string& directory) {
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// A rename that never replaces what the target names: another run's output that appeared
// meanwhile, or a directory the user made, is left alone.
bool rename_keeping_target(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Where a new file named `path` is made: through a link that names nothing yet (and every link
// in a row), at the name it points to, so that the link stays a link.
std::string new_file_place(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        char next[PATH_MAX];
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        const ssize_t length = ::readlink(at.c_str(), next, sizeof next);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof next) return at;
        const std::string named(next, static_cast<std::size_t>(length));
        at = named.front() == '/' ? named : detail::directory_of(at) + "/" + named;
    }
    return at;
}

}  // namespace

bool OutputFile::open(const std::string& path, std::string* why, const OutputOptions& options) {
    start(options);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            if (why) *why = error_text(errno);
            return false;
        }
        return open_temporary(new_file_place(path), options.temp_path, why);
    }
    // A directory is taken for a target to replace: the rename refuses it, so a run tells it
    // where it tells of any target that cannot be replaced, once its work is done.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return open_in_place(path, why);
    // Through a link, on its target: the link stays a link.
    char resolved[PATH_MAX];
    const std::string target = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    mode_ = info.st_mode & 07777;
    owner_ = std::make_pair(static_cast<std::uint32_t>(info.st_uid), static_cast<std::uint32_t>(info.st_gid));
    return open_temporary(target, options.temp_path, why);
}

bool OutputFile::open_in_place(const std::string& path, std::string* why) {
    // No O_TRUNC: a device or a FIFO has no length to cut.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    handle_ = fd;
    target_ = path;
    return true;
}

bool OutputFile::open_temporary(const std::string& target, const std::string& temp_path, std::string* why) {
    // The temporary file of an existing target is private until it takes the target's
    // permissions; a new file's are those the umask leaves.
    const mode_t mode = mode_ ? 0600 : 0666;
    std::string name = temp_path;
    const int fd = name.empty() ? detail::create_unique(detail::directory_of(target), mode, name)
                                : ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    handle_ = fd;
    target_ = target;
    temp_path_ = name;
    return true;
}

bool OutputFile::put(const std::uint8_t* data, std::size_t count) {
    if (!failure_.empty()) return false;
    const int fd = static_cast<int>(handle_);
    std::size_t to_write = count;
    if (fail_after_) to_write = static_cast<std::size_t>(std::min<std::uint64_t>(count, *fail_after_ - std::min(*fail_after_, written_)));
    if (!write_all(fd, data, to_write)) return fail(error_text(errno));
    written_ += to_write;
    if (to_write < count) return fail(error_text(ENOSPC));
    return true;
}

bool OutputFile::copy_from(const std::string& source, std::uint64_t offset, std::uint64_t length) {
    if (!flush_buffer()) return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(error_text(errno));
    struct stat info {};
    if (::fstat(in, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != offset + length) {
        ::close(in);
        return fail(source + " changed while it was being read");
    }
    std::vector<std::uint8_t> block(kCopyBlock);
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const ssize_t got = ::pread(in, block.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(in);
            return fail(got < 0 ? error_text(errno) : source + " ended early");
        }
        if (!put(block.data(), static_cast<std::size_t>(got))) {
            ::close(in);
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    ::close(in);
    return true;
}

void OutputFile::close_handle() {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}

bool OutputFile::commit(std::string* why) {
    const auto give_up = [&](std::string reason) {
        abandon();
        if (why) *why = std::move(reason);
        return false;
    };
    if (!is_open()) return give_up(error_text(EBADF));
    if (!flush_buffer()) return give_up(failure_);
    const int fd = static_cast<int>(handle_);
    if (temp_path_.empty()) {
        // A device that keeps what it is given (a disk) has it on the medium; a FIFO or a
        // terminal has nothing to flush.
        if (durable_ && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) return give_up(error_text(errno));
        handle_ = kNoHandle;
        if (::close(fd) != 0 && errno != EINTR) {
            if (why) *why = error_text(errno);
            return false;
        }
        return true;
    }
    if (durable_ && ::fsync(fd) != 0) return give_up(error_text(errno));
    if (mode_ && ::fchmod(fd, static_cast<mode_t>(*mode_)) != 0) return give_up(error_text(errno));
    // Giving the owner needs privileges; a file the process could write is still its to replace.
    if (owner_ && ::fchown(fd, static_cast<uid_t>(owner_->first), static_cast<gid_t>(owner_->second)) != 0) {
        // best effort
    }
    handle_ = kNoHandle;
    if (::close(fd) != 0) return give_up(error_text(errno));
    // A new target is made only if it is still missing: what appeared meanwhile is not ours.
    const bool renamed = mode_ ? ::rename(temp_path_.c_str(), target_.c_str()) == 0
                               : rename_keeping_target(temp_path_, target_);
    if (!renamed) return give_up(error_text(errno));
    temp_path_.clear();
    if (durable_) flush_directory(detail::directory_of(target_));
    return true;
}

void OutputFile::abandon() {
    close_handle();
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
    std::vector<std::uint8_t>().swap(buffer_);
}

bool DirectoryOutput::make_directory_beside(const std::string& path, std::string& made, std::string* why) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = detail::directory_of(path) + "/.pakex-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        if (::mkdir(name.c_str(), 0777) == 0) {
            made = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (why) *why = error_text(errno);
    return false;
}

void DirectoryOutput::remove_empty_directory(const std::string& path) { ::rmdir(path.c_str()); }

bool DirectoryOutput::move_to_new_name(const std::string& from, const std::string& to, std::string* why) {
    if (rename_keeping_target(from, to)) {
        flush_directory(detail::directory_of(to));
        return true;
    }
    if (why) *why = error_text(errno);
    return false;
}
#endif

}  // namespace pakex::platform
