// Putting a new program file in place of an installed one, with the previous
// file restored when the new one cannot be moved in.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Refuses a target that stands there but is no file the install may replace
// (a folder, a link that leads to no file, a device):
// "{} 已存在且不是普通文件，未做任何改动；请移走或改名后重试".
// A missing target, a file and a link to a file pass.
Result<void> check_replaceable_target(const std::filesystem::path& target);

// The target must pass `check_replaceable_target` (its error comes back
// unchanged). `new_file` is flushed to the disk, the previous program is moved
// aside to "tovik.exe.old" in the target's folder (an old copy left there is
// removed first; without a previous program it stays until the new one is in
// place), `new_file` is renamed onto `target`, the folder is flushed, and the
// old copy is removed (it stays when it cannot be, e.g. while it still runs).
// Errors, each over the system's error:
// "备份旧版本失败（文件可能正在运行，请关闭后重试）: {}" (nothing changed);
// "写入新版本失败: {}" (`new_file` removed, the previous program restored).
Result<void> replace_installed_exe(const std::filesystem::path& new_file, const std::filesystem::path& target);

}  // namespace tovik
