#include "pakex/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#ifndef _WIN32
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

// What every system shares is here; the POSIX side of the rest too, the Windows side in
// windows/files.cpp.
namespace pakex::platform {

Stream::~Stream() { close(); }

Stream::Stream(Stream&& other) noexcept
    : file_(other.file_), sink_(other.sink_), copy_(other.copy_), buffer_(std::move(other.buffer_)) {
    other.file_ = nullptr;
    other.sink_ = nullptr;
    other.copy_ = nullptr;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        sink_ = other.sink_;
        copy_ = other.copy_;
        buffer_ = std::move(other.buffer_);
        other.copy_ = nullptr;
        other.file_ = nullptr;
        other.sink_ = nullptr;
    }
    return *this;
}

#ifndef _WIN32
Stream Stream::open(const std::string& path, const char* mode) {
    return Stream(std::fopen(path.c_str(), mode));
}

Stream Stream::from_memory(const void* data, std::size_t size) {
    // fmemopen refuses a zero-length buffer; an empty stream reads as end of file at once.
    static const char empty = 0;
    if (size == 0) {
        std::FILE* file = fmemopen(const_cast<char*>(&empty), 1, "rb");
        if (file) std::fgetc(file);
        return Stream(file);
    }
    return Stream(fmemopen(const_cast<void*>(data), size, "rb"));
}

Stream Stream::temporary() { return Stream(std::tmpfile()); }
#endif

Stream Stream::into_memory(std::vector<std::uint8_t>& sink) {
    Stream stream;
    stream.sink_ = &sink;
    return stream;
}

Stream Stream::open_copied(const std::string& path, const char* mode, WrittenCopy& copy) {
    copy.clear();
    // Room for a whole packed module at once: a copy grown by doubling would touch every
    // page of it about twice.
    copy.reserve(kWrittenCopyRoom);
    Stream stream = open(path, mode);
    if (stream) stream.copy_ = &copy;
    return stream;
}

bool Stream::set_buffer_size(std::size_t size) {
    // The C library takes the size only together with a buffer.
    if (!file_) return false;
    // Not zero-filled: the C library fills the buffer before it reads from it, and pages it
    // never reaches cost nothing. (make_unique_for_overwrite, which says so, is missing from
    // the C++ library of the WebAssembly build.)
    std::unique_ptr<char[]> buffer(new char[size]);
    if (std::setvbuf(file_, buffer.get(), _IOFBF, size) != 0) return false;
    buffer_ = std::move(buffer);
    return true;
}

std::size_t Stream::read(void* buffer, std::size_t count) {
    if (!file_ || count == 0) return 0;
    return std::fread(buffer, 1, count, file_);
}

std::size_t Stream::write(const void* buffer, std::size_t count) {
    if (sink_) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        sink_->insert(sink_->end(), bytes, bytes + count);
        return count;
    }
    if (!file_ || count == 0) return 0;
    const long at = copy_ ? std::ftell(file_) : -1;
    const std::size_t taken = std::fwrite(buffer, 1, count, file_);
    keep_copy(at, static_cast<const std::uint8_t*>(buffer), taken);
    return taken;
}

int Stream::get_byte() { return file_ ? std::fgetc(file_) : EOF; }

bool Stream::put_byte(std::uint8_t value) {
    if (sink_) {
        sink_->push_back(value);
        return true;
    }
    if (!file_) return false;
    const long at = copy_ ? std::ftell(file_) : -1;
    if (std::fputc(value, file_) == EOF) return false;
    keep_copy(at, &value, 1);
    return true;
}

void Stream::keep_copy(long at, const std::uint8_t* bytes, std::size_t count) {
    if (!copy_ || at < 0 || count == 0) return;
    const std::size_t from = static_cast<std::size_t>(at);
    if (copy_->size() < from + count) copy_->resize(from + count);
    std::memcpy(copy_->data() + from, bytes, count);
}

bool Stream::seek(long offset, int whence) { return file_ && std::fseek(file_, offset, whence) == 0; }

long Stream::tell() { return file_ ? std::ftell(file_) : -1; }

void Stream::rewind() {
    if (file_) std::rewind(file_);
}

#ifndef _WIN32
std::optional<std::uint64_t> Stream::file_length() const {
    if (!file_) return std::nullopt;
    const int fd = fileno(file_);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}
#endif

bool Stream::error() const { return file_ && std::ferror(file_) != 0; }

bool Stream::close() {
    sink_ = nullptr;
    copy_ = nullptr;
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    buffer_.reset();
    return ok;
}

#ifndef _WIN32
bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> file_length(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

#endif

bool same_file(const std::string& a, const std::string& b) {
    const auto first = file_id(a);
    return first && file_id(b) == first;
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::string* why) {
    std::optional<FileStart> start = read_file_start(path, nullptr, why);
    if (!start) return std::nullopt;
    return std::move(start->bytes);
}

std::vector<std::uint8_t> read_up_to(Stream& in, std::size_t limit) {
    // Room for the whole file and a byte more, which shows it ended.
    const std::optional<std::uint64_t> length = in.file_length();
    return read_growing(in, static_cast<std::size_t>(std::min<std::uint64_t>(limit, length ? *length + 1 : 1u << 16)), limit);
}

std::optional<std::string> read_whole_file(const std::string& path) {
    Stream stream = Stream::open(path, "rb");
    if (!stream) return std::nullopt;
    std::string content;
    char buffer[8192];
    std::size_t got;
    while ((got = stream.read(buffer, sizeof buffer)) > 0) content.append(buffer, got);
    return content;
}

}  // namespace pakex::platform
