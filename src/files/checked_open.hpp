// Opening for reading the very file that an earlier look at a path found:
// nothing put in its place since (a link, a FIFO, a device, another file) is
// ever read, and the open never waits.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "files/file_identity.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// Opens `path` for reading when it is still the regular file `expected`. A
// link at its last component is not followed, and the open does not wait for
// a writer (a FIFO) or a device. Errors: the system's when it cannot be
// opened (a link there gives ELOOP); EISDIR for a folder; "不是普通文件" for
// anything else that is no regular file; "文件在检查后被替换" for another file.
Result<UniqueFd> open_checked_regular_file(const std::filesystem::path& path, const FileKey& expected);

}  // namespace tovik
