// Whether an installed package's record in tovik.lock asks for the version the
// store offers.
#pragma once

#include <string_view>

namespace tovik {

// Looks the package's record up in tovik.lock of the current directory (its
// name under its lock `type`) and prints one line on standard output saying what it found:
//   "  {} 不在锁文件中，需要更新"                 no record (or an unreadable lock): true
//   "  {} 已是最新版本 (v{})"                     the same version text: false
//   "  {} 需要更新: 锁文件 v{} -> 远程 v{}"       the locked version ranks lower: true
//   "  {} 锁文件版本 v{} 高于远程 v{}，无需更新"  anything else: false
// Both versions are compared without their leading range markers.
bool lock_needs_update(std::string_view name, std::string_view type, std::string_view remote_version);

}  // namespace tovik
