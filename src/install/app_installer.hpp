// The application installer: the application's manifest from the store as
// the directory's tovik.json, the update engine's run over it, the desktop
// shortcut and the post-install self-update of the tool copy the install
// brought, with install.log in the directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "install/install_log.hpp"
#include "install/install_progress.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// The console install (`tovik install app NAME`): code 2 "缺少应用名" for a
// blank name, code 3 when the directory already holds tovik.json, code 1
// "安装应用失败: {:#}" when the install fails and "启动应用失败: {:#}" when
// `launch` cannot start the installed program.
CommandResult install_app_command(const std::filesystem::path& install_dir, std::string_view name, bool launch,
                                  bool json);

// Runs the install steps with `sink` for the installer's reports and
// `engine_progress` for the update engine's. Returns the installed program.
// Cancelling `cancel` abandons the install at its next wait (the manifest
// read or the engine's), as a failure.
Result<std::filesystem::path> install_app(const std::filesystem::path& install_dir, std::string_view name,
                                          const InstallSink& sink, UpdateProgressFn engine_progress,
                                          const CancellationToken& cancel = CancellationToken::none());

// Reads "app/{name}/tovik.json" from the store (reporting "获取应用配置..."),
// giving up when `cancel` is set.
Result<std::string> read_app_config_text(std::string_view name, const InstallSink& sink,
                                         const CancellationToken& cancel = CancellationToken::none());

// Logs the read of "app/{name}/tovik.json" and its outcome `text`, checks the
// text and writes it as the directory's tovik.json exactly as read.
Result<TovikConfig> fetch_app_config(const InstallLog& log, std::string_view name, const InstallSink& sink,
                                     const std::filesystem::path& install_dir, Result<std::string> text);

// Makes `dir` current; returns the previous current directory (none when it
// could not be read).
Result<std::optional<std::filesystem::path>> enter_dir(const std::filesystem::path& dir);

// The tool copy in the directory that this install placed: the file that
// `find_tool_executable` finds, when tovik.lock records the core package
// `tovik` with that file among the files it placed in a record that is not
// one of `records_before` (the lock's records before the install's engine
// run), or when the application tovik.lock records lists the file in its
// tovik.json with a digest it still matches. Any other file of that name
// counts as not found.
std::optional<std::filesystem::path> find_installed_tool_copy(const std::filesystem::path& install_dir,
                                                              std::string_view app_name,
                                                              const std::vector<PackageLock>& records_before);

}  // namespace tovik
