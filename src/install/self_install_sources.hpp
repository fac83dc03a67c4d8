// The two places a new program file comes from: the running program itself
// and the newest build in the store. Both leave it, ready to run, in a working
// file beside the installed program.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "install/self_install.hpp"
#include "install/self_install_log.hpp"

namespace tovik {

struct InstalledBuild {
    std::string version;
    InstallSource source = InstallSource::bundled;
};

// Copies the running program to `destination` (replacing a file there) with
// mode 0755 and logs "使用内置版本: v0.3.1". Errors: "获取当前可执行文件失败",
// "复制当前 tovik 失败: {}" (the running program), each over the system's error.
Result<InstalledBuild> copy_running_exe(const std::filesystem::path& destination, const SetupLog& log);

// Downloads the newest build of this machine's platform from the store to
// `destination`, verified by its SHA-256 digest (the manifest's, or the digest
// object beside the file; one is required), and makes it runnable. Logs
// "在线版本: v{}（{}）" and, only after a real check, "SHA-256 校验通过".
// A failure leaves no file at `destination`.
Result<InstalledBuild> fetch_online_tool_build(const std::filesystem::path& destination, const SetupLog& log);

}  // namespace tovik
