// The desktop shortcut of an installed application.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// The shortcut's base name: the trimmed name with its first character
// upper-cased (full Unicode, so "ß" gives "SS") and every one of / \ : * ? " < > |
// replaced by "-".
std::string shortcut_link_base_name(std::string_view trimmed_name);

// The desktop folder: TOVIK_DESKTOP_DIR when set and not empty (unchanged),
// else the user's desktop folder; "无法获取桌面目录" when neither is known.
// Then `make_desktop_shortcut` there. Returns the path of the file written.
Result<std::filesystem::path> create_desktop_shortcut(std::string_view app_name, const std::filesystem::path& program);

// The shortcut "{base}.lnk" in `desktop` for `program`, written by the
// platform's shortcut writer with the program's folder as working folder.
// Errors: "应用名为空，无法创建桌面快捷方式", "应用不存在，无法创建桌面快捷方式: {}",
// "解析应用路径失败: {}", "创建桌面目录失败: {}", and the writer's own.
Result<std::filesystem::path> make_desktop_shortcut(const std::filesystem::path& desktop, std::string_view app_name,
                                                    const std::filesystem::path& program);

}  // namespace tovik
