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
#include "update/folder_run_lock.hpp"

namespace tovik {

// The console install (`tovik install app NAME`): code 2 "缺少应用名" for a
// blank name, code 3 when the directory already holds tovik.json (unless an
// unfinished install of the same application left it, which then runs again
// from the start), code 1 "安装应用失败: {:#}" when the install fails and
// "启动应用失败: {:#}" when `launch` cannot start the installed program.
// `run_lock` is the folder's run lock, held by the caller.
CommandResult install_app_command(const std::filesystem::path& install_dir, std::string_view name, bool launch,
                                  bool json, FolderRunLock& run_lock);

// Runs the install steps with `sink` for the installer's reports and
// `engine_progress` for the update engine's. Returns the installed program.
// Cancelling `cancel` abandons the install at its next wait (the manifest
// read, the engine's, the companion program's start or the wait for the run
// lock), as a failure.
// The caller holds the folder's run lock `run_lock`; it is let go before the
// post-install self-update starts and is not held when the install returns.
// The folder is marked as an unfinished install from before its tovik.json
// is written until the last step has run. A fresh install (no tovik.json, no
// such mark) replaces a tovik.lock it finds with an empty one, saying so on
// the console and in install.log, so that every file is fetched and verified.
Result<std::filesystem::path> install_app(const std::filesystem::path& install_dir, std::string_view name,
                                          const InstallSink& sink, UpdateProgressFn engine_progress,
                                          FolderRunLock& run_lock,
                                          const CancellationToken& cancel = CancellationToken::none());

// Creates the install folder with its missing parents ("创建安装目录失败: {}").
Result<void> create_install_dir(const std::filesystem::path& install_dir);

// The install of a caller that holds no run lock yet (the install wizard's
// worker): creates the folder, waits for its run lock (giving up when
// `cancel` is set) and runs `install_app`.
Result<std::filesystem::path> install_app_in_folder(const std::filesystem::path& install_dir, std::string_view name,
                                                    const InstallSink& sink, UpdateProgressFn engine_progress,
                                                    const CancellationToken& cancel);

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
