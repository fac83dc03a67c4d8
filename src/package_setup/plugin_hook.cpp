/*
 * Registers a plugin by calling a hook function with the plugin's directory and then running the
 * requests of its setup file. Install and update share one path and differ only in the function
 * name they pass. Both steps go through the setup request code, which changes the current
 * directory during a call, so the plugin directory is made absolute beforehand.
 */
#include "package_setup/plugin_hook.hpp"

#include <filesystem>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "package_setup/setup_requests.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// Absolute against the current directory, lexically: links are not resolved.
Result<std::string> absolute_plugin_dir(const std::string& plugin_dir) {
    if (plugin_dir.empty()) return fail(Error("cannot make an empty path absolute").context("解析插件目录失败"));
    std::error_code ec;
    const fs::path absolute = fs::absolute(plugin_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context("解析插件目录失败"));
    return to_utf8_lossy(absolute.string());
}

// The hook comes first and its failure returns at once, so setup requests run only for a plugin
// the hook has accepted. The hook's data is held back until the setup file has succeeded too.
Result<JsonValue> register_plugin(const std::string& app_dir, std::string_view function,
                                  const std::string& plugin_dir) {
    auto absolute = absolute_plugin_dir(plugin_dir);
    if (!absolute) return fail(std::move(absolute.error()));
    auto data = call_plugin_lib(app_dir, function, *absolute);
    if (!data) return data;
    if (auto setup = run_plugin_setup_file(app_dir, *absolute); !setup) return fail(std::move(setup.error()));
    return data;
}

}  // namespace

Result<JsonValue> register_plugin_install(const std::string& app_dir, const std::string& plugin_dir) {
    return register_plugin(app_dir, plugin_install_function, plugin_dir);
}

Result<JsonValue> register_plugin_update(const std::string& app_dir, const std::string& plugin_dir) {
    return register_plugin(app_dir, plugin_update_function, plugin_dir);
}

Result<JsonValue> call_plugin_lib(const std::string& app_dir, std::string_view function,
                                  const std::string& plugin_dir) {
    // Needed for callers that pass a relative path: the called function runs with the application
    // directory as current, where the same text would mean another folder. A path that is already
    // absolute still names the same place.
    auto absolute = absolute_plugin_dir(plugin_dir);
    if (!absolute) return fail(std::move(absolute.error()));
    const JsonValue body = JsonValue::object({{"dir", *absolute}});
    // The last argument is allow_error; with false, a reply code other than 200 becomes an error.
    return call_ffi_setup_request(app_dir, plugin_hook_library, function, body, false);
}

Result<void> run_plugin_setup_file(const std::string& app_dir, const std::string& plugin_dir) {
    const fs::path path = fs::path(plugin_dir) / "setup.json";
    std::error_code ec;
    // The error code is not looked at, so a missing file, a directory of that name and an
    // unreadable status all count as having no setup file, which is success.
    if (!fs::is_regular_file(path, ec)) return {};
    const std::string shown = path.string();
    auto file = read_setup_file(shown);
    if (!file) return fail(std::move(file.error()).context(format_text("读取插件 setup.json 失败: {}", shown)));
    if (file->requests.empty()) return {};
    print_line(format_text("  执行插件 setup.json: {}（{} 个请求）", shown, file->requests.size()));
    if (auto ran = run_setup_requests(app_dir, file->requests); !ran)
        return fail(std::move(ran.error()).context(format_text("执行插件 setup.json 失败: {}", shown)));
    return {};
}

}  // namespace tovik
