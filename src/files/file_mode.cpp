#include "files/file_mode.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovik {

Result<void> add_execute_permission(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return fail(Error::from_errno(errno));
    return {};
}

}  // namespace tovik
