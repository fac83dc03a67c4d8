/*
 * Looks a path up and sorts the result into present, absent or error; the two public functions
 * differ only in whether a final symbolic link is followed.
 */
#include "install/file_presence.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovik {

namespace {

Result<bool> present(const std::filesystem::path& path, int (*look)(const char*, struct stat*)) {
    // c_str() would end at the NUL and look up a shorter path.
    if (path.native().find('\0') != std::string::npos) return fail(Error::from_errno(EINVAL));
    struct stat info {};
    if (look(path.c_str(), &info) == 0) return true;
    // ENOTDIR, as for a name below a regular file, stays an error.
    if (errno == ENOENT) return false;
    return fail(Error::from_errno(errno));
}

}  // namespace

Result<bool> file_is_present(const std::filesystem::path& path) { return present(path, ::stat); }

Result<bool> name_is_taken(const std::filesystem::path& path) { return present(path, ::lstat); }

}  // namespace tovik
