// Putting a new build of the program in place of the running one, and the
// swap that self-update and setup share.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// Gives `program` mode 0755. Error: "设置可执行权限失败: {}" over the system's error.
Result<void> set_program_mode(const std::filesystem::path& program);

// A downloaded program that this machine cannot run is deleted and refused;
// a native one gets mode 0755 and is then tried: run with "--version"
// (reading nothing, its error output dropped), it must end with code 0 within
// the trial's time limit (10 s) and print first the tool's own version line
// ("tovik " and a semantic version), or it is deleted as well. A build that
// reports a version other than the manifest's `version` is taken, with
// "  警告: 下载的程序报告版本 {}，清单版本为 {}" on standard output. Errors:
// "下载的文件不是本机可执行程序: {}" over the reason; "下载的程序试运行失败: {}"
// over "--version 未正常结束（{}）" (the exit status), "--version 未在 {} 秒内结束",
// "不是 tovik 程序: {}" (its first line, control characters escaped) or the
// system's error when it cannot be started.
Result<void> make_downloaded_program_runnable(const std::filesystem::path& new_file, std::string_view version);

// Where the old program stays reachable during a swap: the program's path
// with its extension replaced by "exe.old" (tovik gives tovik.exe.old).
std::filesystem::path old_program_path(const std::filesystem::path& program);

// "{} 已存在且不是普通文件，未做任何改动；请移走或改名后重试": something that is
// no program file stands at a name the swap would take over.
Error not_a_program_file_error(const std::filesystem::path& path);

// Only a file or a link at the old copy's name is an earlier run's copy that
// a swap may replace; anything else there (a user's folder) is refused with
// `not_a_program_file_error`, before anything is fetched.
Result<void> check_old_copy_name(const std::filesystem::path& old_copy);

// Where a swap failed; nothing at the program's name changed in either case.
enum class SwapStep {
    flush,     // the new file could not be made durable
    keep_old,  // no old copy could be made (the old copy's name is as it was)
    place,     // the new file could not be renamed over the program
};

struct SwapFailure {
    SwapStep step;
    Error error;
};

// Replaces `program` with `new_file` (in the same folder) so that the name
// holds one whole program at every instant:
// 1. `new_file` is flushed to the disk;
// 2. when there is a program, it is kept at `old_copy` (an earlier copy there
//    is removed first): a hard link, or else a copy;
// 3. `new_file` is renamed over the program in one step; on failure the
//    old copy made in step 2 is removed (or renamed back, should the program's
//    name be empty);
// 4. the folder is flushed and the old copy removed (it stays when that fails,
//    e.g. while it still runs).
std::expected<void, SwapFailure> swap_program_file(const std::filesystem::path& new_file,
                                                  const std::filesystem::path& program,
                                                  const std::filesystem::path& old_copy);

// Replaces `program` with `new_file` (in the same folder): the old copy's
// name must pass `check_old_copy_name` and `new_file` must be runnable
// (`make_downloaded_program_runnable`, as the build of `version`), then `swap_program_file` with the old
// copy at `old_program_path`; a refusal deletes `new_file`. A failure to flush or to rename
// fails with "替换 tovik 失败: {}" (the system's error); `new_file` is then
// deleted. When no old copy can be made, a detached process moves the file
// into place after a pause ("  当前进程退出后将自动替换: {}"), or the swap
// fails with "启动替换进程失败: {}" when that process cannot be started.
// `held_new_file`, when given, is the descriptor through which the caller
// holds `new_file`: that process holds it too until the file is moved.
Result<void> replace_running_exe(const std::filesystem::path& new_file, const std::filesystem::path& program,
                                 std::string_view version, int held_new_file = -1);

}  // namespace tovik
