// The stand-ins for the plugin hook library (tests/fixtures/design_plugin_library.cpp):
// placed as "libary/plugin_lib.dll" of an application directory. Each hook
// appends "{function} {request}" to hook.log in the application directory
// and replies with the plugin directory's "hook-reply.json" when there is one.
#pragma once

#include <filesystem>

namespace tovik::testing {

// With `install_plugin` and `update_plugin`.
inline constexpr const char* plugin_hook_library = TOVIK_DESIGN_PLUGIN_LIBRARY;
// With only `post_update_plugin`.
inline constexpr const char* plugin_hook_library_post_update_only = TOVIK_DESIGN_PLUGIN_LIBRARY_POST_UPDATE;

inline std::filesystem::path place_plugin_hook_library(const std::filesystem::path& app_dir,
                                                       const char* library = plugin_hook_library) {
    std::filesystem::create_directories(app_dir / "libary");
    const auto target = app_dir / "libary" / "plugin_lib.dll";
    std::filesystem::copy_file(library, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

}  // namespace tovik::testing
