#pragma once
// File services for everything except the image itself (see image_file.h): buffered streams
// over named files, rename, delete, temporary names and file identity.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pakex::platform {

// The bytes a stream made by Stream::open_copied has written to its file, where they are in
// the file, as far as the file took them.
using WrittenCopy = std::vector<std::uint8_t>;
// What open_copied reserves for the copy at first: a packed module of the largest kind, with
// its header, fits.
constexpr std::size_t kWrittenCopyRoom = 0x10400;

// A buffered binary stream that owns its FILE (or writes into memory, see into_memory). Moving
// transfers ownership; the destructor closes.
class Stream {
public:
    Stream() = default;
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // `mode` as for fopen ("rb", "wb", "r+b", "w+b"). Check is_open() afterwards.
    static Stream open(const std::string& path, const char* mode);
    // A read-only stream over caller-owned memory that must outlive the stream.
    static Stream from_memory(const void* data, std::size_t size);
    // A new empty read-write stream over an unnamed file that vanishes when the stream closes.
    static Stream temporary();
    // A write-only stream that appends what is written to `sink`, which must outlive it: a
    // member decoded for a look at it needs no file. It reads nothing and cannot seek.
    static Stream into_memory(std::vector<std::uint8_t>& sink);
    // As open(path, mode) for writing, the file seeing the very same calls, with `copy`
    // (emptied first, and outliving the stream) kept equal to what the file was given.
    static Stream open_copied(const std::string& path, const char* mode, WrittenCopy& copy);

    bool is_open() const { return file_ != nullptr || sink_ != nullptr; }
    explicit operator bool() const { return is_open(); }

    // Gives the stream a buffer of `size` bytes; only before its first read or write.
    bool set_buffer_size(std::size_t size);
    std::size_t read(void* buffer, std::size_t count);
    std::size_t write(const void* buffer, std::size_t count);
    int get_byte();  // EOF (-1) at the end
    bool put_byte(std::uint8_t value);
    bool seek(long offset, int whence = SEEK_SET);
    long tell();
    void rewind();  // also clears the end and error indicators
    bool error() const;
    // Returns false when the close reported a failure (a write that could not be flushed).
    bool close();

    std::FILE* handle() { return file_; }
    // Length of the regular file under the stream; none for anything else (memory, pipes).
    std::optional<std::uint64_t> file_length() const;

private:
    explicit Stream(std::FILE* file) : file_(file) {}
    // Records what a write gave the file at `at` in the copy of an open_copied stream.
    void keep_copy(long at, const std::uint8_t* bytes, std::size_t count);
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t>* sink_ = nullptr;
    WrittenCopy* copy_ = nullptr;  // open_copied's
    std::unique_ptr<char[]> buffer_;  // set_buffer_size's; freed only after the FILE is closed
};

bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);
bool file_exists(const std::string& path);
std::optional<std::uint64_t> file_length(const std::string& path);
// True when both paths name the same existing file (device and inode), whatever the spelling.
bool same_file(const std::string& a, const std::string& b);
// Which file a path names (device and inode, or volume and file index), for comparing one file
// with many; none when it names nothing that exists.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);
// The absolute path of the current directory ("." when it cannot be told).
std::string current_directory();
// Reads a whole file; none when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path);
// Reads `in` (anything whose read(buffer, count) gives 0 at its end) to its end, or `limit` bytes
// when it holds more, into a buffer of `first` bytes (at most `limit`) that doubles as it fills.
template <class Source>
std::vector<std::uint8_t> read_growing(Source& in, std::size_t first, std::size_t limit) {
    std::vector<std::uint8_t> bytes(first);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got == limit) break;
            bytes.resize(std::min(limit, 2 * bytes.size()));
        }
        const std::size_t n = in.read(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}
// Reads `in` from where it stands to its end, or `limit` bytes when it holds more; the caller
// looks at in.error(). A file's length sizes the buffer at once; a pipe's starts at 64 KB.
std::vector<std::uint8_t> read_up_to(Stream& in, std::size_t limit);
// Reads a whole regular file, opened for reading only; none when it cannot be opened or read
// whole or is no regular file, with the reason in `why`.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::string* why);
// How many bytes of the start of a file of `file_length` bytes a reader needs.
using Extent = std::uint64_t (*)(std::uint64_t file_length);
// The start of a regular file and the length of the whole file.
struct FileStart {
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
};
// As read_regular_file, reading no more of the file than `extent` asks for.
std::optional<FileStart> read_file_start(const std::string& path, Extent extent, std::string* why);

enum class DirectoryState { missing, empty, not_empty, not_directory };
DirectoryState directory_state(const std::string& path);
// Creates a directory (rwx for whom the umask allows); false with the reason in `why`.
bool create_directory(const std::string& path, std::string* why);
// Writes `bytes` to a file that must not exist yet (nothing is ever overwritten) and closes it;
// false with the reason in `why`, and then no partial file is left.
bool write_new_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, std::string* why);

}  // namespace pakex::platform
