// Thin wrappers over POSIX file descriptors: an owning handle and the read and
// write loops that the streaming file code shares. Failures carry the
// system's error text (Error::from_errno).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace tovik {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports a failed close (a late write error on some file systems).
    Result<void> close();

private:
    int fd_ = -1;
};

// Opens an existing file for reading; symbolic links are followed.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The same for a file that is no stream (a document): the open never waits
// for a writer, so a FIFO that has none reads as an empty file.
Result<UniqueFd> open_for_reading_without_waiting(const std::filesystem::path& path);

// Creates (or empties) a file for writing without following a symbolic link
// in the last component; a new file gets `mode`.
Result<UniqueFd> create_file_no_follow(const std::filesystem::path& path, mode_t mode);

// Opens a file of the user's for writing (`flags` adds O_TRUNC, O_APPEND or
// O_CREAT; a new file gets `mode`), symbolic links followed. The open never
// waits: only a regular file is written, and a FIFO or a device at the name
// (with or without a reader) fails at once with "不是普通文件: {path}"
// (os_error ENXIO); a folder fails with the system's EISDIR.
Result<UniqueFd> open_user_file_for_writing(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// One read call (repeated when interrupted); 0 is the end of the file.
Result<std::size_t> read_some(int fd, std::span<unsigned char> buffer);

// Reads until `buffer` is full or the file ends; returns the bytes read.
Result<std::size_t> read_up_to(int fd, std::span<unsigned char> buffer);

// Writes every byte (short writes and interruptions are continued).
Result<void> write_all(int fd, std::span<const unsigned char> data);
Result<void> write_all(int fd, std::string_view text);

// Makes a file's content and metadata durable on disk (links followed).
Result<void> sync_file(const std::filesystem::path& path);

// Makes a folder's entries (a rename inside it) durable on disk. Failures are
// ignored: the change itself has already taken effect.
void sync_folder(const std::filesystem::path& folder);

// The file's size in bytes from its metadata (links followed); errors as from stat(2).
Result<std::uint64_t> file_size_of(const std::filesystem::path& path);

}  // namespace tovik
