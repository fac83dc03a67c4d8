// An exclusive advisory lock on a file, held through an open descriptor: the
// system drops it when the descriptor closes or the process dies, so a
// killed process never leaves it behind. The descriptor is not inherited by
// programs the process starts.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

class ExclusiveFileLock {
public:
    ExclusiveFileLock() = default;
    ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
    ExclusiveFileLock& operator=(ExclusiveFileLock&&) noexcept = default;

    // Opens (creating it when missing, never through a symbolic link) and
    // locks `path` without waiting. Empty when another holder has it locked;
    // a file that cannot be opened or locked is the system's error.
    static Result<std::optional<ExclusiveFileLock>> try_lock(const std::filesystem::path& path);

    bool held() const { return fd_.valid(); }
    // Drops the lock; the file stays.
    void release();

private:
    explicit ExclusiveFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace tovik
