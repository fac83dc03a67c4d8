// One run at a time per application folder: every command that runs the
// update engine on a folder (install, update, the windows' workers, the test
// command's dependency folder) holds the folder's run lock for as long as it
// works there, and lets go before it starts a program that may run the
// engine on the same folder. The lock file stays in the folder, also when
// the run ends (others may be waiting on it); the lock itself goes with the
// process that holds it, so a killed run never leaves the folder locked.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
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
// An update was asked for in a folder that holds no application.
inline constexpr std::string_view no_application = "no-application";
}  // namespace tags

// What a run does in a folder whose file system takes no locks.
enum class LocklessFolder {
    go_on,   // it works without the lock, after one warning line on standard error
    refuse,  // it fails (tagged `no_file_locks`), as the startup update, which then skips the folder
};

class FolderRunLock {
public:
    // Locks `lock_file` for runs on `folder` (whose name the messages show),
    // trying again every 100 ms for up to `wait`. Another run holding it all
    // that time fails with "另一个 tovik 正在更新此目录（{folder}），请稍后重试",
    // tagged `folder_busy`; a folder that cannot be written fails with
    // "目录不可写: {folder}" over the system's error (tagged
    // `folder_not_writable`); another lock file that cannot be opened names
    // it ("打开运行锁失败: {lock file}"). Where the file system takes no
    // locks, `lockless` decides, and the warning is
    // "警告: 此目录所在的文件系统不支持文件锁，本次运行不加锁: {folder}".
    //
    // Once really held, in a folder that holds an application (installed or
    // being installed), what runs that died left there and in the temporary
    // folder is removed (`remove_dead_runs_leftovers`); a run that goes on
    // without the lock removes nothing.
    static Result<FolderRunLock> acquire(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                         std::chrono::milliseconds wait,
                                         const CancellationToken& token = CancellationToken::none(),
                                         LocklessFolder lockless = LocklessFolder::go_on);
    // The lock file ".tovik-run.lock" in `folder` itself.
    static Result<FolderRunLock> acquire_in(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                            const CancellationToken& token = CancellationToken::none(),
                                            LocklessFolder lockless = LocklessFolder::go_on);
    // The lock of `folder` for one short write by a command that otherwise
    // works without it (the lock-file sweep of `update --check`, the update
    // window's postponement): taken at once or not at all, with no sweep.
    // The errors are `acquire`'s; where the file system takes no locks it
    // goes on without the lock, silently.
    static Result<FolderRunLock> acquire_for_write(const std::filesystem::path& folder);

    // Holding the lock (false also for a run that goes on without one).
    bool held() const { return lock_.held(); }
    // The sweep of `acquire`, for a holder that has just made the folder an
    // application folder (an install's mark): nothing unless the lock is
    // held and the folder holds an application.
    void sweep_dead_runs() const;
    // Lets go, before a program is started that may run on the same folder.
    void release() { lock_.release(); }
    // Takes the lock again after `release`, with the same wait rules (at
    // once for a run that goes on without the lock).
    Result<void> reacquire(std::chrono::milliseconds wait);

private:
    static Result<FolderRunLock> take(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                      std::chrono::milliseconds wait, const CancellationToken& token,
                                      LocklessFolder lockless, bool warn);
    FolderRunLock(std::filesystem::path lock_file, std::filesystem::path folder)
        : lock_file_(std::move(lock_file)), folder_(std::move(folder)) {}

    std::filesystem::path lock_file_;
    std::filesystem::path folder_;
    ExclusiveFileLock lock_;
    bool lockless_ = false;  // the file system takes no locks: the run goes on without one
};

// The run lock of the application folder `folder` for an update (the full
// update, `--init`, the update window's run): taken by `acquire_in` only once
// the folder holds an application (tovik.json, or the mark of an install that
// is writing it), so that a folder without one gets no lock file and no
// sweep. Without one it fails with the error of reading its tovik.json
// ("配置文件 tovik.json 不存在"), tagged `no_application`.
Result<FolderRunLock> acquire_application_run_lock(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds wait,
                                                   const CancellationToken& token = CancellationToken::none(),
                                                   LocklessFolder lockless = LocklessFolder::go_on);

// The text of the skip in startup mode, where a busy folder is not waited for.
inline constexpr std::string_view folder_busy_startup_skip = "另一个 tovik 正在更新此目录，本次跳过";
// The same for a folder whose lock cannot be made (it cannot be written, or
// its file system takes no locks), with the reason.
inline constexpr std::string_view folder_unlockable_startup_skip = "无法锁定此目录，本次跳过: {}";

}  // namespace tovik
