#include "install/file_presence.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovik {

Result<bool> file_is_present(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return fail(Error::from_errno(EINVAL));
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(Error::from_errno(errno));
}

}  // namespace tovik
