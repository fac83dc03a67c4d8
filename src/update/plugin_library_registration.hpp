// A design plugin's native libraries in the application's shared `libary`
// folder: which exports are libraries, the rule that keeps the hook library
// its owner's, and the copy into the folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/lock_file.hpp"

namespace tovik {

// True for a file that is registered into `libary`: it ends, in any ASCII
// letter case, with ".dll", ".so", ".alib" or ".dylib".
bool is_plugin_library_file(std::string_view file);

// Refuses the plugin when one of its library exports would replace the hook
// library "plugin_lib.dll" in `libary` while it is there already and the
// plugin's own lock record does not list it: "插件 {} 不是 libary/{} 的所属包，
// 不能覆盖它，已拒绝安装". (Files that other records list are refused by the
// ownership rule of every package.) Nothing is written.
Result<void> refuse_hook_library_replacement(std::string_view plugin, const ExportsMap& exports,
                                             const std::vector<PackageLock>& records,
                                             const std::string& library_folder);

// Copies each library export from the package folder into the library
// folder (through a sibling that is renamed over the destination), printing
// "  插件注册到 libary: {}"; an export whose file is not in the package folder
// is passed over. A failed copy is "复制库文件失败: {} -> {}" over the
// system's error.
Result<void> register_plugin_libraries(const ExportsMap& exports, const std::string& package_folder,
                                       const std::string& library_folder);

}  // namespace tovik
