/*
 * Turns one stat call into a value to keep and compare later: the identity tells whether a file
 * has changed, the key only whether it is the same file.
 */
#include "files/file_identity.hpp"

#include <sys/stat.h>

namespace tovik {

namespace {

// Nanoseconds count too, so two changes within one second can still be told apart.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::optional<FileKey> file_key_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileKey{info.st_dev, info.st_ino};
}

}  // namespace tovik
