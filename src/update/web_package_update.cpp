/*
 * Installs or updates one web package from the store. update_webs fetches the manifest, selects
 * the exports and stops early when the installed version is current; plan_web_package then settles
 * targets, init scripts, digests and file ownership before the package's files are downloaded.
 * Exports are installed first, then the init scripts, then the package is recorded, and last an
 * init job is queued for the caller. check_web_package_files applies the same plan without
 * installing.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "integrity/checksum.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/init_script_export.hpp"
#include "manifest/path_validation.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/package_kind_updates.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

namespace {

// One init script of the package: where it comes from and where it goes.
struct WebInitScript {
    std::string entry;               // as listed in `init`
    std::string file_name;           // its last component: the name in the web folder
    // Not owned: the exports map given to plan_init_scripts must outlive this. Null means the
    // script is fetched under its own name and must have a checksum entry.
    const ExportEntry* export_entry; // the export that publishes it with a digest, if any
};

// Every init entry must be a safe relative path, and each script must be
// checked by a digest: its export's, or a `checksums` entry of its name.
Result<std::vector<WebInitScript>> plan_init_scripts(std::string_view name, const TovikConfig& manifest,
                                                     const ExportsMap& exports) {
    std::vector<WebInitScript> scripts;
    for (const auto& entry : manifest.init) {
        auto normalised = normalize_relative_path(entry);
        if (!normalised) return fail(std::move(normalised.error()));
        // Folders in the entry are dropped, so "scripts/setup.json" is saved as "setup.json"
        // directly in the package's web folder.
        std::string file_name(final_path_component(*normalised));
        const ExportEntry* published =
            init_script_export(*normalised, file_name, exports, InitScriptExports::with_digest);
        // Only a script that no export publishes with a digest needs a checksum entry. The lookup
        // uses the bare file name, the same name download_init_script later verifies it under.
        if (!published)
            if (auto whole = require_whole_checksum(name, entry, find_checksum_entry(file_name, manifest.checksums));
                !whole)
                return fail(std::move(whole.error()));
        scripts.push_back({entry, std::move(file_name), published});
    }
    return scripts;
}

// The script is built and checked at its staging name and replaces the one
// in the folder only when every digest it has matches.
Result<void> download_init_script(const WebInitScript& script, const std::string& folder,
                                  const std::string& version_prefix, const TovikConfig& manifest,
                                  const CancellationToken& token) {
    const std::string local = format_text("{}/{}", folder, script.file_name);
    // With the prefix "p/1.0/", a script published by an export of "dist/setup.json" is read from
    // "p/1.0/dist/setup.json"; without an export it is read from "p/1.0/setup.json".
    const std::string remote = version_prefix + (script.export_entry ? script.export_entry->file : script.file_name);
    print_line(format_text("  下载初始化脚本: {} -> {}", remote, local));
    // Both branches end with a staged file that is not yet installed, so the verification and the
    // replacement below are the same for either source.
    auto staged = [&]() -> Result<StagedFile> {
        // Published scripts are stored as chunk sets under their digest.
        if (script.export_entry) {
            auto fetched = stage_store_file(remote, folder, script.file_name, script.export_entry->sha256, token);
            if (!fetched)
                return fail(std::move(fetched.error()).context(format_text("下载初始化脚本 {} 失败", script.entry)));
            return fetched;
        }
        StagedFile file(local);
        ContentDigest written;
        if (!download_location_to_file(remote, DownloadDestination::file(file.path()), token,
                                       DownloadDurability::durable, std::nullopt, &written))
            return fail(format_text("下载初始化脚本 {} 失败", script.entry));
        // Hands the digest taken during the download to the staged file; the verification below
        // receives it through written().
        file.set_written(std::move(written));
        return file;
    }();
    if (!staged) return fail(std::move(staged.error()));
    // Must come before install(): a mismatch returns here, and the script already in the folder
    // stays. A published script passes through this check too, besides the export digest it was
    // fetched with.
    if (auto verified =
            verify_file_checksum_or_delete(staged->path(), script.file_name, manifest.checksums, staged->written());
        !verified)
        return verified;
    if (auto installed = staged->install(); !installed)
        return fail(std::move(installed.error()).context(format_text("下载初始化脚本 {} 失败", script.entry)));
    return {};
}

// The checks before anything is downloaded: export targets, init scripts
// with their digests, the digests of code, and whose files are whose.
struct WebPackagePlan {
    std::vector<std::string> targets;
    std::vector<WebInitScript> init_scripts;
};

// Runs the checks in a fixed order and returns the first failure, so the caller gets either a
// complete plan or one error.
Result<WebPackagePlan> plan_web_package(std::string_view name, const TovikConfig& manifest, const ExportsMap& exports,
                                        const std::vector<PackageLock>& records) {
    auto targets = checked_export_targets(exports);
    if (!targets) return fail(std::move(targets.error()));
    auto init_scripts = plan_init_scripts(name, manifest, exports);
    if (!init_scripts) return fail(std::move(init_scripts.error()));
    if (auto checked = require_code_digests(name, exports, manifest); !checked) return fail(std::move(checked.error()));
    // A copy, because the targets themselves are moved into the plan at the end. The script names
    // are added since scripts land in the same web folder and could collide with another package's
    // files just as exports could.
    std::vector<std::string> files = *targets;
    for (const auto& script : *init_scripts) files.push_back(script.file_name);
    if (auto owned = check_package_files(records, name, web_package_frame.lock_type, manifest.uuid, files); !owned)
        return fail(std::move(owned.error()));
    return WebPackagePlan{std::move(*targets), std::move(*init_scripts)};
}

}  // namespace

Result<void> check_web_package_files(std::string_view name, const TovikConfig& manifest, const ExportsMap& exports,
                                     const std::vector<PackageLock>& records) {
    // The plan is built by the function the installation uses and then dropped, so a package
    // accepted here has passed the same rules for the same records.
    if (auto plan = plan_web_package(name, manifest, exports, records); !plan) return fail(std::move(plan.error()));
    return {};
}

Result<void> update_webs(std::string_view name, std::string_view requirement, InitJobList& web_jobs,
                         const CancellationToken& token) {
    const PackageKindFrame& frame = web_package_frame;
    auto fetched = fetch_package_manifest(frame, name, requirement, token);
    if (!fetched) return fail(std::move(fetched.error()));
    const TovikConfig& manifest = fetched->manifest;
    // Handled before the exports are selected. This path returns without queuing an init job.
    if (is_manifest_only(manifest))
        return install_manifest_only_package(frame, name, requirement, *fetched, web_package_folder(name),
                                             "  仅清单 Web 包已安装: {} v{}");
    auto selected = select_package_exports(frame, name, manifest);
    if (!selected) return fail(std::move(selected.error()));
    // Comes after the selection, so a manifest whose exports cannot be selected fails even when
    // its version is installed. Returning here queues no init job, so an unchanged package does
    // not run its scripts again.
    if (installed_version_is_current(name, frame.lock_type, manifest)) return {};

    // Ownership is judged against the lock records as they stand now, before this package's own
    // record is rewritten.
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    auto plan = plan_web_package(name, manifest, selected->exports, *records);
    if (!plan) return fail(std::move(plan.error()));
    // These are references into `plan`. The scripts in turn point to entries of `selected`, so
    // both must stay alive until the downloads are done.
    const auto& [targets, init_scripts] = *plan;

    const std::string web = web_package_folder(name);
    if (auto created = create_folder(web); !created) return created;
    std::vector<std::vector<std::string>> loader;
    std::size_t index = 0;
    for (const auto& [key, entry] : selected->exports) {
        // The targets are paired with the exports by position, so `index` must advance once per
        // export in the map's order. An iteration that skipped it would install later files under
        // the wrong names.
        const std::string& relative = targets[index++];
        const std::filesystem::path target = std::filesystem::path(web) / relative;
        const std::string dir = target.parent_path().string();
        // A target may lie in a subfolder: "js/a.js" needs "js" under the web folder before its
        // file can be installed.
        if (auto created = create_folder(dir); !created) return created;
        if (!is_valid_utf8(dir)) return fail("Web 目录不是有效 UTF-8");
        const std::string remote = selected->version_prefix + entry.file;
        print_line(format_text("  下载: {} -> {}", remote, target));
        const ExportFileInstall file{remote, web, relative, &entry, true};
        if (auto installed = install_export_file(file, manifest, format_text("下载 Web 资源 {} 失败", entry.file), token);
            !installed)
            return installed;
        print_line(format_text("  下载完成: {}", entry.file));
        // Keeps the export key with the file's name in the store, not with the local target; the
        // list goes into the package's record.
        loader.push_back({key, entry.file});
    }
    for (const auto& script : init_scripts)
        if (auto downloaded = download_init_script(script, web, selected->version_prefix, manifest, token); !downloaded)
            return downloaded;
    // Reached only when every export and script is in place. A failure above returns first, so a
    // half-installed version is not recorded as installed.
    if (auto recorded = record_installed_package(frame, name, requirement, manifest, std::move(loader)); !recorded)
        return recorded;
    print_line(format_text("  Web 资源下载完成: {} v{}", name, manifest.version));
    // Queued last, so a package that failed at any step leaves no job. The scripts are not run
    // here; the caller gets the folder and the entries as the manifest lists them.
    if (!manifest.init.empty()) web_jobs.emplace_back(std::string(name), InitScriptJob{web, manifest.init});
    return {};
}

}  // namespace tovik
