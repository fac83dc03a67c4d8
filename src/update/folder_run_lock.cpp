#include "update/folder_run_lock.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text_format.hpp"
#include "fetch/dead_run_leftovers.hpp"
#include "files/path_display.hpp"

namespace tovik {

namespace {

constexpr std::chrono::milliseconds retry_interval{100};

}  // namespace

Result<FolderRunLock> FolderRunLock::acquire(const std::filesystem::path& lock_file,
                                             const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                             const CancellationToken& token) {
    auto lock = take(lock_file, folder, wait, token);
    // Only runs that died can have left anything now: a living one would hold the lock.
    if (lock) remove_dead_runs_leftovers(folder);
    return lock;
}

Result<FolderRunLock> FolderRunLock::take(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                          std::chrono::milliseconds wait, const CancellationToken& token) {
    FolderRunLock lock(lock_file, folder);
    std::chrono::milliseconds waited{0};
    for (;;) {
        auto taken = ExclusiveFileLock::try_lock(lock_file);
        if (!taken)
            return fail(std::move(taken.error()).context(format_text("打开运行锁失败: {}", display_path(lock_file))));
        if (*taken) {
            lock.lock_ = std::move(**taken);
            return lock;
        }
        // Time is counted in the pauses asked for, so an injected sleeper
        // makes the whole wait pass at once.
        if (waited >= wait)
            return fail(Error(format_text("另一个 tovik 正在更新此目录（{}），请稍后重试", display_path(folder)))
                            .tag(tags::folder_busy));
        const auto pause = std::min(retry_interval, wait - waited);
        if (!sleeper().sleep(pause, token)) return fail(Error("操作已取消").tag(tags::cancelled));
        waited += pause;
    }
}

Result<FolderRunLock> FolderRunLock::acquire_in(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                                const CancellationToken& token) {
    return acquire(folder / folder_run_lock_file_name, folder, wait, token);
}

Result<void> FolderRunLock::reacquire(std::chrono::milliseconds wait) {
    if (held()) return {};
    auto again = take(lock_file_, folder_, wait, CancellationToken::none());
    if (!again) return fail(std::move(again.error()));
    lock_ = std::move(again->lock_);
    return {};
}

}  // namespace tovik
