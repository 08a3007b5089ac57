#pragma once
// Writing a file a run was asked to write, to whatever its name stands for.
//
// What the name stands for when the output is opened decides how it is written:
//   - nothing yet: the bytes go to a temporary file beside it, which reaches the disk (unless
//     the output is not durable, see OutputOptions) and is renamed to the name when the output
//     is committed; the new file gets the permissions a new file gets (0666 less the umask);
//   - a regular file (or a link to one): the same, renamed over the file (over the link's
//     target), which keeps its permissions, and its owner where the process may give it;
//   - anything else that can be written (a device, a FIFO): the bytes go into it as they come;
//     it is never renamed over nor removed.
// A directory is refused when the output is committed (the rename fails), and what cannot be
// opened for writing (a socket) when it is opened. Readers of a
// regular file see it whole before or whole after, never a part. An output that is given up, or
// destroyed before its commit, removes its temporary file and nothing else.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pakex::platform {

struct OutputOptions {
    // The temporary file's name, instead of a fresh one beside the target: the image's, which
    // the next run that holds its lock removes when a killed run left it. It must not exist.
    std::string temp_path;
    // Test hook: the output fails, as on a full disk, once this many bytes have been written.
    std::optional<std::uint64_t> fail_after;
    // False for a file the run can make again from its inputs (a scratch archive, a packed
    // module): it is renamed into place without first waiting for it to reach the disk. Readers
    // still see it whole or not at all; only a power cut right after the run may lose it.
    bool durable = true;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the output `path`; false with the reason in `why` when it cannot be written.
    bool open(const std::string& path, std::string* why, const OutputOptions& options = {});
    bool is_open() const { return handle_ != kNoHandle; }
    // True when the bytes go into the target itself (a device, a FIFO), not a temporary file.
    bool writes_in_place() const { return is_open() && temp_path_.empty(); }

    // Buffered (a write of a buffer's size or more goes out at once); false once any write has
    // failed (and every later call does nothing).
    bool write(const void* data, std::size_t count);
    // Sends what the buffer holds; false when that, or any write before, failed.
    bool flush();
    // Appends the bytes of the file `source` from `offset` to its end, which must lie `length`
    // bytes further: the rest of a file of which only the start was read.
    bool copy_from(const std::string& source, std::uint64_t offset, std::uint64_t length);
    // Puts what was written in place (see the top); false with the reason in `why`, and then a
    // regular target is as it was and the temporary file is gone.
    bool commit(std::string* why);
    // Gives the output up: the temporary file is removed; a target written into keeps what it
    // was given.
    void abandon();
    // The first failure of a write, "" while there was none.
    const std::string& failure() const { return failure_; }

private:
    static constexpr std::intptr_t kNoHandle = -1;
    // As a C stream's: a write that fails is told by the call that makes it, unless it is small.
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kCopyBlock = 1u << 16;

    // Forgets any earlier output, for a new one with `options`.
    void start(const OutputOptions& options);
    bool open_in_place(const std::string& path, std::string* why);
    bool open_temporary(const std::string& target, const std::string& temp_path, std::string* why);
    bool flush_buffer();
    bool put(const std::uint8_t* data, std::size_t count);  // to the handle, unbuffered
    bool fail(std::string why);
    void close_handle();

    std::intptr_t handle_ = kNoHandle;  // a descriptor, or a Windows handle
    std::string target_;     // renamed over: the real file, not a link to it
    std::string temp_path_;  // empty when the target is written into
    std::optional<std::uint32_t> mode_;  // an existing target's permissions, given to the new file
    std::optional<std::pair<std::uint32_t, std::uint32_t>> owner_;  // and its owner and group
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    std::optional<std::uint64_t> fail_after_;
    bool durable_ = true;
    std::string failure_;
};

// A directory of new files made as one. One that does not exist yet is built under a temporary
// name beside it and renamed to its name when complete, so that it appears whole or not at all;
// into one that exists (and is empty), the files go directly. Given up, or destroyed before its
// commit, it removes every file it wrote and the temporary directory, and nothing else.
class DirectoryOutput {
public:
    DirectoryOutput() = default;
    ~DirectoryOutput() { abandon(); }
    DirectoryOutput(const DirectoryOutput&) = delete;
    DirectoryOutput& operator=(const DirectoryOutput&) = delete;

    // Prepares the directory `path`; false with the reason in `why`.
    bool open(const std::string& path, std::string* why);
    // Writes the new file `name` in it; false with the reason in `why`, no part of it left.
    bool write_file(const std::string& name, const std::uint8_t* bytes, std::size_t count, std::string* why);
    bool commit(std::string* why);
    void abandon();

private:
    // A fresh directory beside `path`; false with the reason in `why`.
    static bool make_directory_beside(const std::string& path, std::string& made, std::string* why);
    static void remove_empty_directory(const std::string& path);
    // Renames the directory `from` to `to`, which must not exist.
    static bool move_to_new_name(const std::string& from, const std::string& to, std::string* why);

    std::string target_;
    std::string building_;  // where the files go: the temporary directory, or the target itself
    bool temporary_ = false;
    std::vector<std::string> written_;
};

// Writes `count` bytes as one output to `path` (see OutputFile); false with the reason in `why`.
bool write_output(const std::string& path, const void* data, std::size_t count, std::string* why);

}  // namespace pakex::platform
