#include "update/system_library_files.hpp"

#include <filesystem>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"

namespace tovik {

namespace {

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string to_dll_file_name(std::string_view file) {
    const std::string_view component = final_path_component(file);
    const std::size_t dot = component.rfind('.');
    // No dot, a leading dot only, and ".." have no extension.
    if (dot == std::string_view::npos || dot == 0 || component == "..") return std::string(file) + ".dll";
    const std::string extension = to_lower_ascii(component.substr(dot + 1));
    if (extension == "so" || extension == "dll" || extension == "alib" || extension == "dylib")
        return std::string(component.substr(0, dot)) + ".dll";
    return std::string(file);
}

std::optional<std::string> strip_dot_slash(std::string_view path) {
    const std::string rest = strip_leading_dot_slash(path);
    const std::string_view name = final_path_component(rest);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return to_utf8_lossy(name);
}

void strip_export_name_prefixes(const std::vector<std::string>& paths, std::unordered_set<std::string>& names) {
    for (const auto& path : paths)
        if (auto name = strip_dot_slash(path)) names.insert(std::move(*name));
}

std::string system_library_folder() { return without_trailing_slashes(resolve_app_dir()) + "/libary"; }

Result<std::string> save_system_package_manifest(std::string_view name, std::string_view manifest_text) {
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));
    const std::string folder = format_text("{}/{}", system_library_folder(), name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (auto written = write_file_replacing(std::filesystem::path(folder) / "tovik.json", manifest_text); !written)
        return fail(std::move(written.error()));
    print_line(format_text("  已保存包清单: {}/tovik.json", folder));
    return folder;
}

Result<TovikConfig> wrap_error_parse_system_manifest(Result<TovikConfig> parsed, std::string_view name) {
    return with_context(std::move(parsed), format_text("解析 system/{}/tovik.json 失败", name));
}

Result<TovikConfig> wrap_error_parse_web_manifest(Result<TovikConfig> parsed, std::string_view name) {
    return with_context(std::move(parsed), format_text("解析 webs/{}/tovik.json 失败", name));
}

Result<TovikConfig> wrap_error_parse_package_manifest(Result<TovikConfig> parsed, std::string_view name) {
    return with_context(std::move(parsed), format_text("解析 {}/tovik.json 失败", name));
}

Result<TovikConfig> wrap_error_parse_remote_manifest(Result<TovikConfig> parsed, std::string_view location) {
    return with_context(std::move(parsed), format_text("解析 {} 失败", location));
}

}  // namespace tovik
