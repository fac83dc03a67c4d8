// One run at a time per application folder: every command that runs the
// update engine on a folder (install, update, the windows' workers, the test
// command's dependency folder) holds the folder's run lock for as long as it
// works there, and lets go before it starts a program that may run the
// engine on the same folder. The lock file stays in the folder; the lock
// itself goes with the process that holds it, so a killed run never leaves
// the folder locked.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "files/file_lock.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

inline constexpr std::string_view folder_run_lock_file_name = tool_files::run_lock;

// How long a run waits for another one on the same folder to finish.
inline constexpr std::chrono::seconds folder_run_lock_wait{10};

namespace tags {
// The folder's run lock is held by another run.
inline constexpr std::string_view folder_busy = "folder-busy";
}  // namespace tags

class FolderRunLock {
public:
    // Locks `lock_file` for runs on `folder` (whose name the messages show),
    // trying again every 100 ms for up to `wait`. Another run holding it all
    // that time fails with "另一个 tovik 正在更新此目录（{folder}），请稍后重试",
    // tagged `folder_busy`; a lock file that cannot be opened names it. Once
    // held, what runs that died left in `folder` and in the temporary folder
    // is removed (`remove_dead_runs_leftovers`).
    static Result<FolderRunLock> acquire(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                         std::chrono::milliseconds wait,
                                         const CancellationToken& token = CancellationToken::none());
    // The lock file ".tovik-run.lock" in `folder` itself.
    static Result<FolderRunLock> acquire_in(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                            const CancellationToken& token = CancellationToken::none());

    bool held() const { return lock_.held(); }
    // Lets go, before a program is started that may run on the same folder.
    void release() { lock_.release(); }
    // Takes the lock again after `release`, with the same wait rules.
    Result<void> reacquire(std::chrono::milliseconds wait);

private:
    static Result<FolderRunLock> take(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                      std::chrono::milliseconds wait, const CancellationToken& token);
    FolderRunLock(std::filesystem::path lock_file, std::filesystem::path folder)
        : lock_file_(std::move(lock_file)), folder_(std::move(folder)) {}

    std::filesystem::path lock_file_;
    std::filesystem::path folder_;
    ExclusiveFileLock lock_;
};

// The text of the skip in startup mode, where a busy folder is not waited for.
inline constexpr std::string_view folder_busy_startup_skip = "另一个 tovik 正在更新此目录，本次跳过";

}  // namespace tovik
