/*
 * Takes an exclusive lock on a file without waiting for another holder. try_lock opens the file,
 * locks it through the replaceable call in lock_call and moves the descriptor into the returned
 * object, which keeps the lock until that descriptor closes. A lock held elsewhere comes back as
 * an empty success, not as an error.
 */
#include "files/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tovik {

namespace {

// Atomic, so that replacing the call in one thread does not race with locking in another.
std::atomic<FileLockCall> lock_call{::flock};

// An opening refused because nothing may be written in the lock file's folder.
bool folder_refuses_writes(const std::filesystem::path& path, int err) {
    if (err == EROFS) return true;
    // These errors can also come from the lock file's own permissions, so the folder is named as
    // the reason only when access confirms that it cannot be written.
    if (err != EACCES && err != EPERM) return false;
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return ::access(folder.c_str(), W_OK) != 0;
}

}  // namespace

int lock_exclusive_now(int fd) {
    const FileLockCall call = lock_call.load();
    int rc;
    do rc = call(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    return rc;
}

bool is_no_locks_error(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// The exchange yields the call in force before, so nested scopes must end in reverse order to
// restore the right one.
ScopedFileLockCall::ScopedFileLockCall(FileLockCall call) : previous_(lock_call.exchange(call)) {}

ScopedFileLockCall::~ScopedFileLockCall() { lock_call.store(previous_); }

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_lock(const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        const int err = errno;
        Error error = Error::from_errno(err);
        if (folder_refuses_writes(path, err)) error.tag(tags::folder_not_writable);
        return fail(std::move(error));
    }
    UniqueFd fd(raw);
    // flock locks belong to the open file: a second opening in this same
    // process is refused too, unlike record locks.
    if (lock_exclusive_now(fd.get()) == 0) return std::optional<ExclusiveFileLock>(ExclusiveFileLock(std::move(fd)));
    const int err = errno;
    if (err == EWOULDBLOCK) return std::optional<ExclusiveFileLock>{};
    Error error = Error::from_errno(err);
    if (is_no_locks_error(err)) error.tag(tags::no_file_locks);
    return fail(std::move(error));
}

void ExclusiveFileLock::release() { (void)fd_.close(); }

}  // namespace tovik
