// Putting a new program file in place of an installed one, with the swap
// that self-update uses: the name holds one whole program at every instant.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Refuses a target that stands there but is no file the install may replace
// (a folder, a link that leads to no file, a device), and an old copy's name
// "tovik.exe.old" beside it that holds anything but a file or a link:
// "{} 已存在且不是普通文件，未做任何改动；请移走或改名后重试" (the name refused).
// A missing target, a file and a link to a file pass.
Result<void> check_replaceable_target(const std::filesystem::path& target);

// The target must pass `check_replaceable_target` (its error comes back
// unchanged). `new_file` is flushed to the disk, the previous program is kept
// at "tovik.exe.old" in the target's folder (a hard link, else a copy; an
// old copy left there is removed first), `new_file` is renamed onto `target`
// in one step, the folder is flushed, and the old copy is removed (it stays
// when it cannot be, e.g. while it still runs). Without a previous program an
// old copy left there stays until the new one is in place. On every failure
// `new_file` is removed and the target is as it was. Errors, each over the
// system's error: "备份旧版本失败（文件可能正在运行，请关闭后重试）: {}" (no old
// copy could be made); "写入新版本失败: {}" (flushing or renaming failed).
Result<void> replace_installed_exe(const std::filesystem::path& new_file, const std::filesystem::path& target);

}  // namespace tovik
