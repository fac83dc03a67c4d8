#include "files/checked_open.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tovik {

Result<UniqueFd> open_checked_regular_file(const std::filesystem::path& path, const FileKey& expected) {
    int raw;
    do raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return fail(Error::from_errno(errno));
    UniqueFd fd(raw);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail(Error::from_errno(errno));
    if (S_ISDIR(opened.st_mode)) return fail(Error::from_errno(EISDIR));
    if (!S_ISREG(opened.st_mode)) return fail("不是普通文件");
    if (FileKey{opened.st_dev, opened.st_ino} != expected) return fail("文件在检查后被替换");
    // A regular file reads the same either way; the reads that follow may wait for the disk.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
    return fd;
}

}  // namespace tovik
