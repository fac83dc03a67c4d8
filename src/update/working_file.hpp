// The working file of a download: written piece by piece as the bytes
// arrive, made durable on disk, then renamed to the file's name. It is never
// written through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/error.hpp"
#include "utils/posix_file.hpp"

namespace tovik {

class WorkingFile {
public:
    // Creates the file, emptying an existing one. Fails with the system's error.
    static Result<WorkingFile> create(const std::filesystem::path& path);
    // Opens an existing file to append to it. Fails with the system's error.
    static Result<WorkingFile> open_for_append(const std::filesystem::path& path);

    // Writes all of `bytes` at the end of the file.
    Result<void> write(std::string_view bytes);
    // Makes the content durable on disk and closes the file.
    Result<void> sync_and_close();
    // Closes without waiting for the disk (after a failure).
    void close() { (void)fd_.close(); }

private:
    explicit WorkingFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Size of the file at `path`, or none when its metadata cannot be read.
std::optional<std::uint64_t> existing_file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there, and makes the rename durable.
Result<void> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovik
