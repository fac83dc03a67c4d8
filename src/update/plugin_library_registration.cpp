#include "update/plugin_library_registration.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_copy.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view hook_library_file = "plugin_lib.dll";

// A path under the application directory in the form in which two names of
// the same file compare equal: normalised and ASCII lower-cased.
std::optional<std::string> comparable_path(std::string_view relative) {
    auto normalized = normalize_relative_path(relative);
    if (!normalized) return std::nullopt;
    return to_lower_ascii(*normalized);
}

std::optional<std::string> comparable_library_path(std::string_view file) {
    return comparable_path(format_text("libary/{}", file));
}

// The name beside a system library's file under which setup calls load it:
// "bin/libz.so" is also kept as "bin/libz.dll".
std::optional<std::string> loader_alias(std::string_view file) {
    auto normalized = normalize_relative_path(file);
    if (!normalized) return std::nullopt;
    const auto slash = normalized->rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : normalized->substr(0, slash + 1);
    return folder + std::string(final_path_component(to_dll_file_name(*normalized)));
}

// Every file under the application directory that a record's loader lists.
std::vector<std::string> owned_files(const PackageLock& record) {
    std::vector<std::string> files;
    const auto add = [&files](std::optional<std::string> path) {
        if (path) files.push_back(std::move(*path));
    };
    for (const auto& entry : record.loader) {
        if (entry.size() < 2) continue;
        const std::string& file = entry[1];
        if (record.type == "sys") {
            add(comparable_library_path(file));
            if (auto alias = loader_alias(file)) add(comparable_library_path(*alias));
        } else if (record.type == "design_plugins") {
            if (is_plugin_library_file(file)) add(comparable_library_path(file));
        } else if (record.type == "core" || record.type == "app") {
            add(comparable_path(file));
        }
    }
    return files;
}

bool path_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

bool is_plugin_library_file(std::string_view file) {
    if (file.empty()) return false;
    const std::string lower = to_lower_ascii(file);
    for (const std::string_view suffix : {".dll", ".so", ".alib", ".dylib"})
        if (lower.ends_with(suffix)) return true;
    return false;
}

Result<void> refuse_foreign_library_replacement(std::string_view plugin, const ExportsMap& exports,
                                                const std::vector<PackageLock>& records,
                                                const std::string& library_folder) {
    std::map<std::string, std::string> owners;  // comparable path -> owning package
    std::vector<std::string> own;
    for (const auto& record : records) {
        const bool is_own = record.name == plugin && record.type == "design_plugins";
        for (auto& path : owned_files(record)) {
            if (is_own) {
                own.push_back(std::move(path));
            } else {
                owners.emplace(std::move(path), record.name);
            }
        }
    }
    const auto hook = comparable_library_path(hook_library_file);
    for (const auto& [key, entry] : exports) {
        if (!is_plugin_library_file(entry.file) || !validate_library_name(entry.file)) continue;
        const auto destination = comparable_library_path(entry.file);
        if (!destination) continue;
        if (const auto owner = owners.find(*destination); owner != owners.end())
            return fail(format_text("插件 {} 的库 {} 会覆盖包 {} 的 libary/{}，已拒绝安装", plugin, entry.file,
                                    owner->second, entry.file));
        const bool owns_it = std::find(own.begin(), own.end(), *destination) != own.end();
        if (*destination == *hook && !owns_it && path_present(fs::path(library_folder) / entry.file))
            return fail(format_text("插件 {} 不是 libary/{} 的所属包，不能覆盖它，已拒绝安装", plugin, entry.file));
    }
    return {};
}

Result<void> register_plugin_libraries(const ExportsMap& exports, const std::string& package_folder,
                                       const std::string& library_folder) {
    for (const auto& [key, entry] : exports) {
        if (!is_plugin_library_file(entry.file)) continue;
        const fs::path source = format_text("{}/{}", package_folder, entry.file);
        const std::string destination = format_text("{}/{}", library_folder, entry.file);
        std::error_code ec;
        if (!fs::exists(fs::status(source, ec)) || ec) continue;
        if (auto copied = copy_file_replacing(source, destination); !copied) return copied;
        print_line(format_text("  插件注册到 libary: {}", destination));
    }
    return {};
}

}  // namespace tovik
