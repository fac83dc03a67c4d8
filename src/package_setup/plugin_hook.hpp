// Telling the application about an installed or updated design plugin: the
// hook functions `install_plugin` and `update_plugin` of the library
// `plugin_lib` in `libary` are called with the plugin's directory, then the
// plugin's own "setup.json" runs its requests. The companion program is not
// started for either.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

inline constexpr std::string_view plugin_hook_library = "plugin_lib";
inline constexpr std::string_view plugin_install_function = "install_plugin";
inline constexpr std::string_view plugin_update_function = "update_plugin";

// Calls `install_plugin` (or `update_plugin`) and then runs the plugin's
// setup file; gives the hook reply's `data`. A failed hook leaves the setup
// file unrun; a failed setup file drops the data.
Result<JsonValue> register_plugin_install(const std::string& app_dir, const std::string& plugin_dir);
Result<JsonValue> register_plugin_update(const std::string& app_dir, const std::string& plugin_dir);

// One hook call with the body {"dir": the plugin directory made absolute};
// any reply code other than 200 fails.
Result<JsonValue> call_plugin_lib(const std::string& app_dir, std::string_view function, const std::string& plugin_dir);

// Runs "setup.json" of the plugin directory when it is a regular file with
// requests: "  执行插件 setup.json: {}（{} 个请求）", then each request.
Result<void> run_plugin_setup_file(const std::string& app_dir, const std::string& plugin_dir);

}  // namespace tovik
