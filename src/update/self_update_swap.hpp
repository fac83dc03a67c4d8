// Putting a new build of the program in place of the running one.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Gives `program` mode 0755. Error: "设置可执行权限失败: {}" over the system's error.
Result<void> set_program_mode(const std::filesystem::path& program);

// A downloaded program that this machine cannot run is deleted and refused
// ("下载的文件不是本机可执行程序: {}" over the reason); a native one gets mode 0755.
Result<void> make_downloaded_program_runnable(const std::filesystem::path& new_file);

// Where the old program stays reachable during a swap: the program's path
// with its extension replaced by "exe.old" (tovik gives tovik.exe.old).
std::filesystem::path old_program_path(const std::filesystem::path& program);

// Replaces `program` with `new_file` (in the same folder):
// 1. `new_file` must be a native executable of this machine (otherwise it is
//    deleted and the swap fails) and is made mode 0755;
// 2. `new_file` is flushed to the disk (a failure deletes it: "替换 tovik 失败: {}");
// 3. the old copy is made beside the program, a hard link or else a copy, so
//    that the old program is reachable at every moment;
// 4. `new_file` is renamed over the program in one step; on failure the old
//    program is restored and the copy removed ("替换 tovik 失败: {}");
//    on success the folder is flushed and the copy removed (it stays when
//    that fails).
// When no old copy can be made, a detached process moves the file into
// place after a pause ("  当前进程退出后将自动替换: {}"), or the swap fails
// with "启动替换进程失败: {}" when that process cannot be started.
Result<void> replace_running_exe(const std::filesystem::path& new_file, const std::filesystem::path& program);

}  // namespace tovik
