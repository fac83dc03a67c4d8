// The mark of an application install that has not finished: written into the
// install folder before its tovik.json and removed after the install's last
// step. While it names the application, the same install may run again from
// the start and finish what a kill, a full disk or a failed step left undone.
// It also keeps the lock records the folder held before the first attempt,
// which are not the install's own work however often it runs again.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

inline constexpr std::string_view install_marker_file_name = tool_files::installing_marker;

// True when the folder's marker is there and names `app_name`.
bool install_marker_names(const std::filesystem::path& install_dir, std::string_view app_name);

// The lock records the folder held before the unfinished install of
// `app_name` began; none when no such install is marked, or the marker does
// not hold them whole.
std::optional<std::vector<PackageLock>> unfinished_install_lock_before(const std::filesystem::path& install_dir,
                                                                       std::string_view app_name);

// Writes the marker: `app_name` on the first line, then the records
// ("写入 {} 失败" over the system's error).
Result<void> write_install_marker(const std::filesystem::path& install_dir, std::string_view app_name,
                                  const std::vector<PackageLock>& lock_before);

// Removes the marker; a marker that cannot be removed only lets the same
// install run again later.
void remove_install_marker(const std::filesystem::path& install_dir);

}  // namespace tovik
