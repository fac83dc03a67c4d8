// Working files and folders beside the file they serve (a copy about to be
// renamed into place, a download folder), made afresh under a fixed name.
// The name is always created new and links are never followed, so a file or
// link left under that name (by an interrupted run, or planted there) is
// never opened or written through: an entry already there is removed without
// following it, and the creation is tried once more.
#pragma once

#include <filesystem>
#include <sys/types.h>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// Creates `path` as a new, empty file open for writing (O_CREAT | O_EXCL |
// O_NOFOLLOW, `mode` less the umask). Failures are the system's; an entry
// that is back after its removal is "File exists".
Result<UniqueFd> create_fresh_file(const std::filesystem::path& path, mode_t mode);

// Creates `path` as a new, empty folder the same way (its parent must exist).
Result<void> create_fresh_directory(const std::filesystem::path& path, mode_t mode = 0777);

// Copies the content and permission bits of `source` (links to it are
// followed) to `destination`, which is created afresh as above and flushed to
// disk, ready to be renamed into place; a copy that fails part-way is
// removed. Failures are the system's.
Result<void> copy_to_fresh_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the content and permission bits of `source` (links to it are
// followed) into the empty file open for writing at `destination_fd`, named
// `destination`, and flushes it to disk. Errors name the file that failed:
// "打开文件失败: {}" or "读取文件失败: {}" (the source), "写入 {} 失败" (the
// destination), each over the system's error.
Result<void> copy_into_open_file(const std::filesystem::path& source, int destination_fd,
                                 const std::filesystem::path& destination);

}  // namespace tovik
