#include "files/held_working_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/file_lock.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// What an entry has between its making and its lock: no write permission
// for its owner. Its working mode always has it.
constexpr mode_t newborn_file_mode = 0400;
constexpr mode_t newborn_folder_mode = 0500;

bool settled(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int retry_interrupted(auto call) {
    int result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// Takes the entry's lock without waiting. False where the file system has no
// locks; another holder is an error (the entry is not the caller's).
Result<bool> lock_now(int fd) {
    if (lock_exclusive_now(fd) == 0) return true;
    if (is_no_locks_error(errno)) return false;
    return fail(Error::from_errno(errno));
}

// Removes `path` when it still leads to the entry `fd` is open on.
bool remove_when_still(const fs::path& path, int fd) {
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_entry(held, named)) return false;
    if (S_ISDIR(named.st_mode)) {
        std::error_code ec;
        fs::remove_all(path, ec);
        return !ec;
    }
    return ::unlink(path.c_str()) == 0;
}

using Kind = WorkingEntryKind;

// Makes the new entry (without following a link at `path`) and opens it.
Result<UniqueFd> make_newborn(const fs::path& path, Kind kind) {
    if (kind == Kind::file) {
        const int fd = retry_interrupted([&] {
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newborn_file_mode);
        });
        if (fd < 0) return fail(Error::from_errno(errno));
        return UniqueFd(fd);
    }
    if (::mkdir(path.c_str(), newborn_folder_mode) != 0) return fail(Error::from_errno(errno));
    auto open_folder = [&] {
        return retry_interrupted(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    };
    int fd = open_folder();
    // A umask that takes the owner's own permissions leaves a folder that
    // cannot be opened; it is still this run's own, new folder.
    if (fd < 0 && errno == EACCES && ::chmod(path.c_str(), newborn_folder_mode) == 0) fd = open_folder();
    if (fd < 0) {
        const int err = errno;
        ::rmdir(path.c_str());
        return fail(Error::from_errno(err));
    }
    return UniqueFd(fd);
}

struct NewEntry {
    UniqueFd fd;
    bool locked = false;
};

Result<NewEntry> create_entry(const fs::path& path, Kind kind, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        auto fd = make_newborn(path, kind);
        if (!fd) {
            // A run that died under this name (the same id in another pid
            // namespace, or one used again) left it: it may go.
            if (fd.error().detail("os_error") == EEXIST && attempt == 0 && remove_if_abandoned(path, kind)) continue;
            return fail(std::move(fd.error()));
        }
        auto locked = lock_now(fd->get());
        if (locked && ::fchmod(fd->get(), mode & 07777) != 0) locked = fail(Error::from_errno(errno));
        if (!locked) {
            remove_when_still(path, fd->get());
            return fail(std::move(locked.error()));
        }
        return NewEntry{std::move(*fd), *locked};
    }
}

}  // namespace

Result<HeldWorkingEntry> HeldWorkingEntry::create_file(const fs::path& path, mode_t mode) {
    auto made = create_entry(path, Kind::file, mode);
    if (!made) return fail(std::move(made.error()));
    return HeldWorkingEntry(path, std::move(made->fd), made->locked);
}

Result<HeldWorkingEntry> HeldWorkingEntry::create_folder(const fs::path& path, mode_t mode) {
    auto made = create_entry(path, Kind::folder, mode);
    if (!made) return fail(std::move(made.error()));
    return HeldWorkingEntry(path, std::move(made->fd), made->locked);
}

Result<HeldWorkingEntry> HeldWorkingEntry::hold_file(const fs::path& path) {
    const int raw = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (raw < 0) return fail(Error::from_errno(errno));
    UniqueFd fd(raw);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    auto locked = lock_now(fd.get());
    if (!locked) return fail(std::move(locked.error()));
    return HeldWorkingEntry(path, std::move(fd), *locked);
}

HeldWorkingEntry& HeldWorkingEntry::operator=(HeldWorkingEntry&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = std::move(other.fd_);
        locked_ = other.locked_;
    }
    return *this;
}

HeldWorkingEntry::~HeldWorkingEntry() { remove(); }

void HeldWorkingEntry::remove() noexcept {
    if (!fd_.valid()) return;
    remove_when_still(path_, fd_.get());
    release();
}

void HeldWorkingEntry::release() noexcept { (void)fd_.close(); }

bool remove_if_abandoned(const fs::path& path, WorkingEntryKind kind, AbandonedEntries which) {
    const auto may_go = [which](const struct stat& st) { return which == AbandonedEntries::any || settled(st); };
    struct stat named{};
    if (::lstat(path.c_str(), &named) != 0 || named.st_uid != ::geteuid() || !may_go(named)) return false;
    const bool folder = kind == Kind::folder;
    if (!(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) return false;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    const int raw = retry_interrupted([&] { return ::open(path.c_str(), flags); });
    if (raw < 0) return false;
    UniqueFd fd(raw);
    struct stat opened{};
    if (::fstat(fd.get(), &opened) != 0 || !same_entry(named, opened) || !may_go(opened)) return false;
    // Taken: no run holds it, and its run had taken it before it settled (or
    // the caller's own lock keeps every run that makes it away).
    if (lock_exclusive_now(fd.get()) != 0) return false;
    return remove_when_still(path, fd.get());
}

}  // namespace tovik
