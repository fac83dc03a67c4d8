#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_copy.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/tool_files.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/package_kind_updates.hpp"
#include "update/package_update_frame.hpp"
#include "update/system_library_files.hpp"

namespace fs = std::filesystem;

namespace tovik {

namespace {

Result<void> install_manifest_only_library(std::string_view name, std::string_view requirement,
                                           const FetchedPackageManifest& fetched) {
    const std::string saved_manifest = format_text("{}/{}", name, tool_files::manifest);
    if (auto owned = check_package_files(name, system_library_frame.lock_type, fetched.manifest.uuid, {saved_manifest});
        !owned)
        return fail(std::move(owned.error()));
    if (auto saved = save_system_package_manifest(name, fetched.text); !saved) return fail(std::move(saved.error()));
    if (auto recorded = record_installed_package(system_library_frame, name, requirement, fetched.manifest, {});
        !recorded)
        return recorded;
    print_line(format_text("  仅清单包已安装: {} v{}", name, fetched.manifest.version));
    return {};
}

bool path_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// A script counts as lying in the package folder when the file system gives
// its metadata: a link counts by what it points to.
bool script_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// The init scripts' file names, in a fixed order. Every entry must be a safe
// relative path.
Result<std::vector<std::string>> init_script_names(const TovikConfig& manifest) {
    for (const auto& entry : manifest.init)
        if (auto safe = normalize_relative_path(entry); !safe) return fail(std::move(safe.error()));
    std::unordered_set<std::string> names;
    strip_export_name_prefixes(manifest.init, names);
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool is_init_name(const std::vector<std::string>& init_names, std::string_view file_name) {
    return std::binary_search(init_names.begin(), init_names.end(), file_name);
}

// Libraries, programs and the exports that are init scripts are run as code.
Result<void> require_library_digests(std::string_view name, const ExportsMap& exports, const TovikConfig& manifest,
                                     const std::vector<std::string>& init_names) {
    for (const auto& [key, entry] : exports) {
        const bool init_script = is_init_name(init_names, final_path_component(entry.file));
        if (init_script || is_code_file(entry.file))
            if (auto whole = require_whole_digest(name, entry, manifest); !whole) return whole;
    }
    return {};
}

// The name under which the setup loader opens a library ("{name}.dll") may
// hold an older file than the one just installed under the export's own
// name. The loader's name then gets the same bytes, so that no stale library
// is loaded; but only when that name is not another package's file. True
// when the copy was made.
Result<bool> refresh_library_alias(const fs::path& alias, const fs::path& installed, const std::string& alias_path,
                                   std::string_view package, std::string_view file, const InstalledFileOwners& owners) {
    std::error_code ec;
    if (alias == installed || !path_present(alias) || fs::equivalent(alias, installed, ec)) return false;
    if (auto refused = owners.refusal(package, system_library_frame.lock_type, alias_path)) {
        if (refused->reason == FileRefusal::Reason::owned)
            print_line(format_text("  警告: 加载名 {} 属于包 {}，未用 {} 覆盖", alias_path, refused->owner, file));
        else
            print_line(format_text("  警告: 加载名 {} 是 tovik 使用的文件或目录，未用 {} 覆盖", alias_path, file));
        return false;
    }
    if (auto copied = copy_file_replacing(installed, alias); !copied)
        return fail(std::move(copied.error()).context(format_text("复制库文件失败: {} -> {}", installed, alias)));
    return true;
}

// Moves the init scripts that this update downloaded from the library folder
// into the package folder; lists the scripts that lie there.
Result<std::vector<std::string>> place_init_scripts(const std::vector<std::string>& init_names,
                                                    const std::map<std::string, fs::path>& downloaded_scripts,
                                                    const std::string& package_folder) {
    std::vector<std::string> placed;
    for (const auto& script : init_names) {
        const fs::path destination = fs::path(package_folder) / script;
        const auto source = downloaded_scripts.find(script);
        const bool source_present = source != downloaded_scripts.end() && path_present(source->second);
        if (!source_present) {
            if (script_present(destination)) {
                placed.push_back("./" + script);
            } else {
                print_line(format_text("  警告: init 脚本 {} 未下载，跳过", script));
            }
            continue;
        }
        std::error_code ec;
        if (path_present(destination)) fs::remove(destination, ec);
        if (!ec) fs::rename(source->second, destination, ec);
        if (ec)
            return fail(Error::from_error_code(ec).context(
                format_text("移动 init 脚本失败: {} -> {}", source->second, destination)));
        print_line(format_text("  init 脚本: {} -> {}", source->second, destination));
        placed.push_back("./" + script);
    }
    return placed;
}

}  // namespace

Result<void> update_sys(std::string_view name, std::string_view requirement, InitJobList& library_jobs,
                        const CancellationToken& token) {
    const PackageKindFrame& frame = system_library_frame;
    auto fetched = fetch_package_manifest(frame, name, requirement, token);
    if (!fetched) return fail(std::move(fetched.error()));
    const TovikConfig& manifest = fetched->manifest;
    if (is_manifest_only(manifest)) return install_manifest_only_library(name, requirement, *fetched);
    auto selected = select_package_exports(frame, name, manifest);
    if (!selected) return fail(std::move(selected.error()));
    if (installed_version_is_current(name, frame.lock_type, manifest)) {
        if (auto saved = save_system_package_manifest(name, fetched->text); !saved) return fail(std::move(saved.error()));
        return {};
    }

    auto targets = checked_export_targets(selected->exports);
    if (!targets) return fail(std::move(targets.error()));
    auto init_names = init_script_names(manifest);
    if (!init_names) return fail(std::move(init_names.error()));
    if (auto checked = require_library_digests(name, selected->exports, manifest, *init_names); !checked)
        return checked;
    // Init scripts pass through the library folder on their way into the package folder, where the manifest goes.
    std::vector<std::string> files = *targets;
    for (const auto& target : *targets)
        if (const auto script = final_path_component(target); is_init_name(*init_names, script))
            files.push_back(format_text("{}/{}", name, script));
    files.push_back(format_text("{}/{}", name, tool_files::manifest));
    auto owners = check_package_files(name, frame.lock_type, manifest.uuid, files);
    if (!owners) return fail(std::move(owners.error()));

    const std::string lib = system_library_folder();
    if (auto created = create_folder(lib); !created) return created;
    std::map<std::string, fs::path> downloaded_scripts;
    std::vector<std::vector<std::string>> loader;
    std::size_t index = 0;
    for (const auto& [key, entry] : selected->exports) {
        const std::string local = selected->platform_key ? entry.file : to_dll_file_name(entry.file);
        const std::string remote = selected->version_prefix + local;
        const std::string& relative = (*targets)[index++];
        const fs::path target = fs::path(lib) / relative;
        const std::string dir = target.parent_path().string();
        if (auto created = create_folder(dir); !created) return created;
        if (!is_valid_utf8(dir)) return fail("库目录不是有效 UTF-8");
        const std::string file_name = target.filename().string();
        if (file_name.empty() || !is_valid_utf8(file_name)) return fail("库文件名不是有效 UTF-8");
        const bool init_script = is_init_name(*init_names, file_name);
        print_line(format_text("  下载: {} -> {}", remote, target));
        const ExportFileInstall file{remote, lib, relative, &entry, true};
        if (auto installed = install_export_file(file, manifest, format_text("下载系统库 {} 失败", local), token);
            !installed)
            return installed;
        std::optional<std::string> alias_made;
        if (!init_script) {
            const std::string alias_name(final_path_component(local));
            const std::string alias = relative.substr(0, relative.size() - file_name.size()) + alias_name;
            auto refreshed = refresh_library_alias(fs::path(dir) / alias_name, target, format_text("libary/{}", alias),
                                                   name, entry.file, *owners);
            if (!refreshed) return fail(std::move(refreshed.error()));
            if (*refreshed) alias_made = alias;
        }
        print_line(format_text("  下载完成: {}", entry.file));
        if (init_script) {
            // A script at the top of the library folder wins over one of the same name further down.
            auto [slot, inserted] = downloaded_scripts.emplace(file_name, target);
            if (!inserted && target.parent_path() == fs::path(lib)) slot->second = target;
            loader.push_back({key, format_text("{}/{}", name, file_name)});
        } else {
            loader.push_back(system_library_loader_entry(key, entry.file, relative, alias_made));
        }
    }

    auto package_folder = save_system_package_manifest(name, fetched->text);
    if (!package_folder) return fail(std::move(package_folder.error()));
    auto placed = place_init_scripts(*init_names, downloaded_scripts, *package_folder);
    if (!placed) return fail(std::move(placed.error()));
    if (auto recorded = record_installed_package(frame, name, requirement, manifest, std::move(loader)); !recorded)
        return recorded;
    print_line(format_text("  系统库更新完成: {} v{}", name, manifest.version));
    if (!placed->empty())
        library_jobs.emplace_back(std::string(name), InitScriptJob{*package_folder, std::move(*placed)});
    return {};
}

}  // namespace tovik
