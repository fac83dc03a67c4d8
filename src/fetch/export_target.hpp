// The destination of an exported file inside its package folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// Turns an export target ("bin/app.exe", "./lib//a.dll/") into a relative
// path that stays inside the folder it is joined to. "/" and "\" both
// separate components; "." and empty components are dropped. A root, a drive
// or share prefix, a ".." component, or a text the package model's path
// validator refuses fails with "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: {}";
// a target without a name fails with "导出目标文件名为空".
Result<std::filesystem::path> sanitize_export_target_path(std::string_view target);

}  // namespace tovik
