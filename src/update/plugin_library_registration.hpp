// A design plugin's native libraries in the application's shared `libary`
// folder: which exports are libraries, the rule that a plugin never replaces
// a library another package owns, and the copy into the folder.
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

// Refuses the plugin when one of its library exports would replace, in
// `libary`, a file that another lock record lists (a system library's file or
// the name its setup calls load it by, another plugin's library, a core or
// application file inside `libary`), or the hook library "plugin_lib.dll"
// when it is there already and the plugin's own record does not list it.
// Names compare without regard to ASCII case. Nothing is written.
Result<void> refuse_foreign_library_replacement(std::string_view plugin, const ExportsMap& exports,
                                                const std::vector<PackageLock>& records,
                                                const std::string& library_folder);

// Copies each library export from the package folder into the library
// folder (through a sibling that is renamed over the destination), printing
// "  插件注册到 libary: {}"; an export whose file is not in the package folder
// is passed over.
Result<void> register_plugin_libraries(const ExportsMap& exports, const std::string& package_folder,
                                       const std::string& library_folder);

}  // namespace tovik
