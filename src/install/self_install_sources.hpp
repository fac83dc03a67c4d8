// The two places a new program file comes from: the running program itself
// and the newest build in the store. Both leave it, ready to run, in a working
// file beside the installed program.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "files/held_working_entry.hpp"
#include "install/self_install.hpp"
#include "install/self_install_log.hpp"

namespace tovik {

struct InstalledBuild {
    std::string version;
    InstallSource source = InstallSource::bundled;
};

// A new program file beside the installed one, held by this run until it has
// taken the installed program's name; dropped before that, it is removed.
struct StagedBuild {
    InstalledBuild build;
    HeldWorkingEntry file;
};

// Copies the running program into the new file `destination` with mode 0755
// and logs "使用内置版本: v0.3.1". Errors: "获取当前可执行文件失败" over the
// system's error; "复制当前 tovik 失败: {}" (the running program) over what
// failed, which names the file: "写入 {} 失败" (the destination, e.g. in a
// folder this user may not write), or the running program's own read error.
Result<StagedBuild> copy_running_exe(const std::filesystem::path& destination, const SetupLog& log);

// Downloads the newest build of this machine's platform from the store to
// `destination`, verified by its SHA-256 digest (the manifest's, or the digest
// object beside the file; one is required), makes it runnable and tries it
// (`make_downloaded_program_runnable`). Logs "在线版本: v{}（{}）" and, only
// after a real check, "SHA-256 校验通过". A failure leaves no file at
// `destination` and no working folder beside it.
Result<StagedBuild> fetch_online_tool_build(const std::filesystem::path& destination, const SetupLog& log);

}  // namespace tovik
