/*
 * Works out the names under which a system library's files are stored, loaded and recorded, and
 * writes its package manifest. The naming functions work on path text alone: file_extension tells
 * a library from other files and to_dll_file_name gives the stored name, so a change to either
 * shifts download names, loader copies and lock records together. init_script_exports picks the
 * exports that go to the package folder instead of the library folder.
 */
#include "update/system_library_files.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/export_target.hpp"
#include "files/directory_tree.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/tool_files.hpp"
#include "update/installed_folders.hpp"

namespace tovik {

namespace {

// The extension of a path's last component; none for no dot, a leading dot
// only, and "..".
std::optional<std::string_view> file_extension(std::string_view file) {
    const std::string_view component = final_path_component(file);
    const std::size_t dot = component.rfind('.');
    // The last dot of ".." is at index 1, so it needs its own test. "libz.so.1" gives "1", which
    // is no library extension, and "a." gives an empty extension rather than none.
    if (dot == std::string_view::npos || dot == 0 || component == "..") return std::nullopt;
    return component.substr(dot + 1);
}

bool is_library_extension(std::string_view extension) {
    const std::string lower = to_lower_ascii(extension);
    return lower == "so" || lower == "dll" || lower == "alib" || lower == "dylib";
}

}  // namespace

bool is_library_file_name(std::string_view file) {
    const auto extension = file_extension(file);
    return extension && is_library_extension(*extension);
}

std::optional<std::string> loader_name_copy_path(std::string_view library_path) {
    const std::string_view file = final_path_component(library_path);
    if (!is_library_file_name(file)) return std::nullopt;
    // Cutting by length relies on the file name being the very end of the path: "bin/libz.so" less
    // the 7 characters of "libz.so" leaves "bin/".
    std::string copy(library_path.substr(0, library_path.size() - file.size()));
    copy += to_dll_file_name(file);
    // The comparison is exact, so "libz.DLL" still yields the copy path "libz.dll".
    if (copy == library_path) return std::nullopt;
    return copy;
}

std::string loader_name_beside(std::string_view target, std::string_view local) {
    const std::string_view name = final_path_component(target);
    return std::string(target.substr(0, target.size() - name.size())) + std::string(final_path_component(local));
}

std::vector<std::string> system_library_loader_entry(std::string key, std::string file, std::string_view target,
                                                     const std::optional<std::string>& copy) {
    std::vector<std::string> entry{std::move(key), std::move(file)};
    if (copy) entry.push_back(*copy);
    else if (loader_name_copy_path(target)) entry.emplace_back();
    return entry;
}

std::string to_dll_file_name(std::string_view file) {
    const auto extension = file_extension(file);
    // Folders in front stay here, unlike in the library case below: "bin/libz" gives
    // "bin/libz.dll", but "bin/libz.so" gives "libz.dll".
    if (!extension || !is_valid_utf8(*extension)) return std::string(file) + ".dll";
    if (!is_library_extension(*extension)) return std::string(file);
    const std::string_view component = final_path_component(file);
    // Only the last extension goes, with its dot: "libz.1.so" has 9 characters, less 2 and 1
    // leaves "libz.1", stored as "libz.1.dll".
    const std::string_view stem = component.substr(0, component.size() - extension->size() - 1);
    if (!is_valid_utf8(stem)) return std::string(file) + ".dll";
    return std::string(stem) + ".dll";
}

std::optional<std::string> strip_dot_slash(std::string_view path) {
    const std::string rest = strip_leading_dot_slash(path);
    const std::string_view name = final_path_component(rest);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return to_utf8_lossy(name);
}

std::vector<std::string> strip_export_name_prefixes(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths)
        if (auto name = strip_dot_slash(path); name && std::ranges::find(names, *name) == names.end())
            names.push_back(std::move(*name));
    return names;
}

// Works in two passes, since a later export can take an init name from an earlier one: the first
// settles which target delivers each name, the second marks the exports that have that target.
std::vector<std::optional<std::string>> init_script_exports(const ExportsMap& exports,
                                                            const std::vector<std::string>& init_names) {
    std::vector<std::string> targets;
    std::map<std::string, std::string, std::less<>> delivering;  // init name -> the target that delivers it
    for (const auto& [key, entry] : exports) {
        auto target = sanitize_export_target_path(entry.file);
        // A refused target becomes an empty text instead of being left out, so that the result
        // keeps one element per export; plan_system_library reads it by the same index as its
        // targets.
        targets.push_back(target ? target->generic_string() : std::string());
        const std::string& path = targets.back();
        const std::string_view name = final_path_component(path);
        if (path.empty() || std::ranges::find(init_names, name) == init_names.end()) continue;
        // try_emplace keeps the first target for a name, and only a bare one displaces it:
        // "x/init.js" followed by "init.js" ends with "init.js".
        const auto chosen = delivering.try_emplace(std::string(name), path).first;
        if (path == name) chosen->second = path;
    }
    std::vector<std::optional<std::string>> scripts;
    for (const auto& path : targets) {
        const auto chosen = delivering.find(final_path_component(path));
        // Whole targets are compared, so two exports with the same target are both marked;
        // update_sys then drops the earlier staged file.
        scripts.push_back(chosen != delivering.end() && chosen->second == path ? std::optional(chosen->first)
                                                                                : std::nullopt);
    }
    return scripts;
}

Result<std::string> save_system_package_manifest(std::string_view name, std::string_view manifest_text) {
    // The name becomes a folder in the path below, so it is checked before anything is created.
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));
    const std::string folder = format_text("{}/{}", system_library_folder(), name);
    if (auto created = create_directory_tree(folder); !created)
        return fail(std::move(created.error()).context(format_text("创建目录失败: {}", display_path(folder))));
    const std::filesystem::path saved = std::filesystem::path(folder) / tool_files::manifest;
    // Callers save the manifest before they record the package, so a failure here leaves the lock
    // record unwritten.
    if (auto written = write_file_replacing_unfollowed(saved, manifest_text); !written)
        return fail(std::move(written.error()).context(format_text("写入 {} 失败", display_path(saved))));
    print_line(format_text("  已保存包清单: {}/tovik.json", display_path(folder)));
    return folder;
}

// This wrapper and the three after it take a parse that has already run; they differ only in the
// location they name.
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
