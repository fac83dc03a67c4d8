#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_copy.hpp"
#include "manifest/lock_file.hpp"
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
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    if (auto owned = check_manifest_only_package(*records, system_library_frame, name, fetched.manifest.uuid); !owned)
        return owned;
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

// The init scripts' file names, in the order the `init` list first names
// them, which is the order they run in. Every entry must be a safe relative
// path.
Result<std::vector<std::string>> init_script_names(const TovikConfig& manifest) {
    for (const auto& entry : manifest.init)
        if (auto safe = normalize_relative_path(entry); !safe) return fail(std::move(safe.error()));
    return strip_export_name_prefixes(manifest.init);
}

bool is_init_name(const std::vector<std::string>& init_names, std::string_view file_name) {
    return std::ranges::find(init_names, file_name) != init_names.end();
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

// The name under which the setup loader opens an export's library, beside
// its target `relative` (inside "libary"): the store's name of a file every
// platform shares ("libq.dll" for "libq.so"), a platform's own file's name.
std::string library_alias(bool platform_build, const ExportEntry& entry, const std::string& relative) {
    return loader_name_beside(relative, platform_build ? entry.file : to_dll_file_name(entry.file));
}

// An older file under the loader's name, which an install of `installed` refreshes.
bool stale_library_alias(const fs::path& alias, const fs::path& installed) {
    std::error_code ec;
    return alias != installed && path_present(alias) && !fs::equivalent(alias, installed, ec);
}

// The name under which the setup loader opens a library ("{name}.dll") may
// hold an older file than the one just installed under the export's own
// name. The loader's name then gets the same bytes, so that no stale library
// is loaded; but only when that name is not another package's file. True
// when the copy was made.
Result<bool> refresh_library_alias(const fs::path& alias, const fs::path& installed, const std::string& alias_path,
                                   std::string_view package, std::string_view file, const InstalledFileOwners& owners) {
    if (!stale_library_alias(alias, installed)) return false;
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

// The init scripts that lie in the package folder, downloaded there by this
// update or an earlier one, as the job lists them: in running order.
std::vector<std::string> placed_init_scripts(const std::vector<std::string>& init_names,
                                             const std::string& package_folder) {
    std::vector<std::string> placed;
    for (const auto& script : init_names) {
        if (script_present(fs::path(package_folder) / script)) {
            placed.push_back("./" + script);
        } else {
            print_line(format_text("  警告: init 脚本 {} 未下载，跳过", script));
        }
    }
    return placed;
}

// The checks before anything is downloaded: export targets, init names, the
// digests of code and init scripts, and whose files are whose.
struct SystemLibraryPlan {
    std::vector<std::string> targets;
    std::vector<std::string> init_names;
    // An init script goes straight into the package folder, where it runs and where the manifest goes; every
    // other export into the library folder.
    std::vector<std::optional<std::string>> scripts;
    InstalledFileOwners owners;
};

Result<SystemLibraryPlan> plan_system_library(std::string_view name, const TovikConfig& manifest,
                                              const ExportsMap& exports, const std::vector<PackageLock>& records) {
    auto targets = checked_export_targets(exports);
    if (!targets) return fail(std::move(targets.error()));
    auto init_names = init_script_names(manifest);
    if (!init_names) return fail(std::move(init_names.error()));
    if (auto checked = require_library_digests(name, exports, manifest, *init_names); !checked)
        return fail(std::move(checked.error()));
    auto scripts = init_script_exports(exports, *init_names);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < targets->size(); ++i)
        files.push_back(scripts[i] ? format_text("{}/{}", name, *scripts[i]) : (*targets)[i]);
    files.push_back(format_text("{}/{}", name, tool_files::manifest));
    auto owners = check_package_files(records, name, system_library_frame.lock_type, manifest.uuid, files);
    if (!owners) return fail(std::move(owners.error()));
    return SystemLibraryPlan{std::move(*targets), std::move(*init_names), std::move(scripts), std::move(*owners)};
}

}  // namespace

Result<PlannedLoader> plan_system_library_files(std::string_view name, const TovikConfig& manifest,
                                                const PlatformExports& selected,
                                                const std::vector<PackageLock>& records) {
    auto plan = plan_system_library(name, manifest, *selected.exports, records);
    if (!plan) return fail(std::move(plan.error()));
    const fs::path lib = system_library_folder();
    PlannedLoader loader;
    std::size_t index = 0;
    for (const auto& [key, entry] : *selected.exports) {
        const auto& script = plan->scripts[index];
        const std::string& relative = plan->targets[index];
        ++index;
        if (script) {
            loader.push_back({key, format_text("{}/{}", name, *script)});
            continue;
        }
        // The copy under the loader's name the install would make, as it stands now.
        std::optional<std::string> copy;
        const std::string alias = library_alias(selected.platform_key.has_value(), entry, relative);
        if (stale_library_alias(lib / alias, lib / relative) &&
            !plan->owners.refusal(name, system_library_frame.lock_type, format_text("libary/{}", alias)))
            copy = alias;
        loader.push_back(system_library_loader_entry(key, entry.file, relative, copy));
    }
    return loader;
}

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

    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    auto plan = plan_system_library(name, manifest, selected->exports, *records);
    if (!plan) return fail(std::move(plan.error()));
    const std::vector<std::string>* targets = &plan->targets;
    const std::vector<std::string>* init_names = &plan->init_names;
    const std::vector<std::optional<std::string>>& scripts = plan->scripts;
    const InstalledFileOwners* owners = &plan->owners;

    const std::string lib = system_library_folder();
    if (auto created = create_folder(lib); !created) return created;
    const std::string package_folder = format_text("{}/{}", lib, name);
    std::vector<std::vector<std::string>> loader;
    // The scripts wait at their staging names until every file of the version is in place: until then the
    // package folder keeps the installed version's scripts, which its kept jobs run.
    std::vector<std::pair<StagedFile, std::string>> staged_scripts;
    std::size_t index = 0;
    for (const auto& [key, entry] : selected->exports) {
        const std::string local = selected->platform_key ? entry.file : to_dll_file_name(entry.file);
        const std::string remote = selected->version_prefix + local;
        const std::optional<std::string>& script = scripts[index];
        const std::string& folder = script ? package_folder : lib;
        const std::string& relative = script ? *script : (*targets)[index];
        ++index;
        const fs::path target = fs::path(folder) / relative;
        const std::string dir = target.parent_path().string();
        if (auto created = create_folder(dir); !created) return created;
        if (!is_valid_utf8(dir)) return fail("库目录不是有效 UTF-8");
        const std::string file_name = target.filename().string();
        if (file_name.empty() || !is_valid_utf8(file_name)) return fail("库文件名不是有效 UTF-8");
        print_line(format_text("  下载: {} -> {}", remote, target));
        const ExportFileInstall file{remote, folder, relative, &entry, true};
        std::string failure = format_text("下载系统库 {} 失败", local);
        if (script) {
            // Two exports of one script share its staging name: the later one is the one installed.
            std::erase_if(staged_scripts, [&](const auto& staged) { return staged.first.destination() == target; });
            auto staged = stage_export_file(file, manifest, failure, token);
            if (!staged) return fail(std::move(staged.error()));
            staged_scripts.emplace_back(std::move(*staged), std::move(failure));
        } else if (auto installed = install_export_file(file, manifest, failure, token); !installed) {
            return installed;
        }
        std::optional<std::string> alias_made;
        if (!script) {
            const std::string alias = library_alias(selected->platform_key.has_value(), entry, relative);
            auto refreshed = refresh_library_alias(fs::path(lib) / alias, target, format_text("libary/{}", alias),
                                                   name, entry.file, *owners);
            if (!refreshed) return fail(std::move(refreshed.error()));
            if (*refreshed) alias_made = alias;
        }
        print_line(format_text("  下载完成: {}", entry.file));
        if (script) loader.push_back({key, format_text("{}/{}", name, *script)});
        else loader.push_back(system_library_loader_entry(key, entry.file, relative, alias_made));
    }

    for (auto& [staged, failure] : staged_scripts)
        if (auto installed = install_staged_export(staged, failure); !installed) return installed;
    auto saved_folder = save_system_package_manifest(name, fetched->text);
    if (!saved_folder) return fail(std::move(saved_folder.error()));
    std::vector<std::string> placed = placed_init_scripts(*init_names, *saved_folder);
    if (auto recorded = record_installed_package(frame, name, requirement, manifest, std::move(loader)); !recorded)
        return recorded;
    print_line(format_text("  系统库更新完成: {} v{}", name, manifest.version));
    if (!placed.empty())
        library_jobs.emplace_back(std::string(name), InitScriptJob{*saved_folder, std::move(placed)});
    return {};
}

}  // namespace tovik
