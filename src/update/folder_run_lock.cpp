/*
 * Takes, retries and retakes the lock that keeps two runs out of one application folder. Every way
 * in ends in `take`, which makes one attempt after another until it gets the lock, runs out of
 * waiting time or is cancelled. `acquire` adds the sweep of what dead runs left, while
 * `acquire_for_write` and `reacquire` leave that out and print no warning. A run on a file system
 * without locks is marked by `lockless_`, which differs from merely not holding the lock, as after
 * `release`.
 */
#include "update/folder_run_lock.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "manifest/app_dir.hpp"
#include "update/app_folder_leftovers.hpp"
#include "update/app_manifest.hpp"

namespace tovik {

namespace {

constexpr std::chrono::milliseconds retry_interval{100};

}  // namespace

Result<FolderRunLock> FolderRunLock::acquire(const std::filesystem::path& lock_file,
                                             const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                             const CancellationToken& token, LocklessFolder lockless) {
    auto lock = take(lock_file, folder, wait, token, lockless, true);
    // Also reached by a run that goes on without the lock; `sweep_dead_runs` asks `held()` itself
    // and then does nothing.
    if (lock) lock->sweep_dead_runs();
    return lock;
}

void FolderRunLock::sweep_dead_runs() const {
    // Only runs that died can have left anything now: a living one would hold the lock.
    if (held() && holds_application(folder_)) remove_dead_runs_leftovers(folder_);
}

Result<FolderRunLock> FolderRunLock::take(const std::filesystem::path& lock_file, const std::filesystem::path& folder,
                                          std::chrono::milliseconds wait, const CancellationToken& token,
                                          LocklessFolder lockless, bool warn) {
    FolderRunLock lock(lock_file, folder);
    std::chrono::milliseconds waited{0};
    for (;;) {
        // There are three outcomes: an error, an empty value when another run holds the lock, and
        // the lock itself. Only the empty value leads to another attempt.
        auto taken = ExclusiveFileLock::try_lock(lock_file);
        if (!taken && taken.error().has_tag(tags::folder_not_writable))
            return fail(std::move(taken.error()).context(format_text("目录不可写: {}", display_path(folder))));
        if (!taken && taken.error().has_tag(tags::no_file_locks)) {
            if (lockless == LocklessFolder::refuse)
                return fail(std::move(taken.error())
                                .context(format_text("此目录所在的文件系统不支持文件锁: {}", display_path(folder))));
            if (warn)
                eprint_line(format_text("警告: 此目录所在的文件系统不支持文件锁，本次运行不加锁: {}", display_path(folder)));
            // `held()` stays false for such a run; this mark is what lets `reacquire` succeed at
            // once.
            lock.lockless_ = true;
            return lock;
        }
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
        // The last pause is cut to what is left: a wait of 250 ms sleeps 100, 100 and 50 ms, with
        // an attempt after each. A wait of zero gives a single attempt, since the check above
        // follows the first one.
        const auto pause = std::min(retry_interval, wait - waited);
        if (!sleeper().sleep(pause, token)) return fail(Error("操作已取消").tag(tags::cancelled));
        waited += pause;
    }
}

Result<FolderRunLock> FolderRunLock::acquire_in(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                                const CancellationToken& token, LocklessFolder lockless) {
    return acquire(folder / folder_run_lock_file_name, folder, wait, token, lockless);
}

Result<FolderRunLock> FolderRunLock::acquire_for_write(const std::filesystem::path& folder) {
    return take(folder / folder_run_lock_file_name, folder, std::chrono::milliseconds(0), CancellationToken::none(),
                LocklessFolder::go_on, false);
}

Result<void> FolderRunLock::reacquire(std::chrono::milliseconds wait) {
    // Nothing to do when the lock was not released, or when there was none to begin with.
    if (held() || lockless_) return {};
    auto again = take(lock_file_, folder_, wait, CancellationToken::none(), LocklessFolder::go_on, false);
    if (!again) return fail(std::move(again.error()));
    // Only the lock and the mark move over, as both objects have the same paths. On a failure
    // above, this object stays released and `reacquire` can be called again.
    lock_ = std::move(again->lock_);
    lockless_ = again->lockless_;
    return {};
}

Result<FolderRunLock> acquire_application_run_lock(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds wait, const CancellationToken& token,
                                                   LocklessFolder lockless) {
    // Goes round again only when the manifest could be read after the first test had found no
    // application.
    for (;;) {
        if (holds_application(folder)) return FolderRunLock::acquire_in(folder, wait, token, lockless);
        // No application: the failure its manifest's read gives, unless an
        // install has written it meanwhile (the install holds the lock).
        const ScopedAppDirPin pin(folder);
        // The pin makes this read look in `folder`. It ends with each pass, so it is no longer in
        // force when the lock is taken.
        auto manifest = read_local_manifest();
        if (!manifest) return fail(std::move(manifest.error()).tag(tags::no_application));
    }
}

}  // namespace tovik
