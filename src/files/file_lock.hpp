// An exclusive advisory lock on a file, held through an open descriptor: the
// system drops it when the descriptor closes or the process dies, so a
// killed process never leaves it behind. The descriptor is not inherited by
// programs the process starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

namespace tags {
// The file system takes no locks (ENOLCK, EOPNOTSUPP: some network shares).
inline constexpr std::string_view no_file_locks = "no-file-locks";
// The lock file cannot be made or opened for writing because its folder
// cannot be written (a read-only file system, a folder without write
// permission for this user).
inline constexpr std::string_view folder_not_writable = "folder-not-writable";
}  // namespace tags

class ExclusiveFileLock {
public:
    ExclusiveFileLock() = default;
    ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
    ExclusiveFileLock& operator=(ExclusiveFileLock&&) noexcept = default;

    // Opens (creating it when missing, never through a symbolic link) and
    // locks `path` without waiting. Empty when another holder has it locked;
    // a file that cannot be opened or locked is the system's error, tagged
    // `folder_not_writable` or `no_file_locks` when that is the reason.
    static Result<std::optional<ExclusiveFileLock>> try_lock(const std::filesystem::path& path);

    bool held() const { return fd_.valid(); }
    // Drops the lock; the file stays.
    void release();

private:
    explicit ExclusiveFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Takes the exclusive lock of the open file `fd` without waiting (flock):
// 0, or -1 with errno set. Interrupted calls are tried again.
int lock_exclusive_now(int fd);

// True for the errors of a lock call on a file system that takes no locks.
bool is_no_locks_error(int err);

// The lock call that `lock_exclusive_now` makes, replaceable for a scope: a
// test stands in a file system without locks. Scopes nest.
using FileLockCall = int (*)(int fd, int operation);

class ScopedFileLockCall {
public:
    explicit ScopedFileLockCall(FileLockCall call);
    ~ScopedFileLockCall();
    ScopedFileLockCall(const ScopedFileLockCall&) = delete;
    ScopedFileLockCall& operator=(const ScopedFileLockCall&) = delete;

private:
    FileLockCall previous_;
};

}  // namespace tovik
