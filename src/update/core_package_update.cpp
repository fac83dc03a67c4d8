/*
 * Installs a core package: fetches its store manifest, selects and checks the exports, downloads
 * each file into the application directory and records the package in the lock. `update_os` drives
 * the steps and `core_package_targets` gathers the checks, so a refused manifest ends the run
 * before a folder is created or an export downloaded. The first failure is returned at once,
 * leaving files installed up to then in place.
 */
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/package_kind_updates.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

Result<std::vector<std::string>> core_package_targets(std::string_view name, const TovikConfig& manifest,
                                                      const ExportsMap& exports,
                                                      const std::vector<PackageLock>& records) {
    // The targets come first because the ownership check below compares them with the lock
    // records.
    auto targets = checked_export_targets(exports);
    if (!targets) return fail(std::move(targets.error()));
    if (auto checked = require_code_digests(name, exports, manifest); !checked) return fail(std::move(checked.error()));
    if (auto owned = check_package_files(records, name, core_package_frame.lock_type, manifest.uuid, *targets); !owned)
        return fail(std::move(owned.error()));
    return targets;
}

Result<void> update_os(std::string_view name, std::string_view requirement, const CancellationToken& token) {
    const PackageKindFrame& frame = core_package_frame;
    auto fetched = fetch_package_manifest(frame, name, requirement, token);
    if (!fetched) return fail(std::move(fetched.error()));
    const TovikConfig& manifest = fetched->manifest;
    auto selected = select_package_exports(frame, name, manifest);
    if (!selected) return fail(std::move(selected.error()));
    // Asked only after the selection, so a manifest whose exports cannot be selected fails even
    // when the installed version is current.
    if (installed_version_is_current(name, frame.lock_type, manifest)) return {};

    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    auto targets = core_package_targets(name, manifest, selected->exports, *records);
    if (!targets) return fail(std::move(targets.error()));

    const std::string dir = resolve_app_dir().string();
    // Used for the progress message only; the install itself gets `dir`.
    const std::string trimmed_dir = trimmed_app_dir();
    if (auto created = create_folder(dir); !created) return created;
    std::vector<std::vector<std::string>> loader;
    std::size_t index = 0;
    for (const auto& [key, entry] : selected->exports) {
        // `targets` is read in step with the export map, so it must hold one entry per export in
        // the map's iteration order: the first key takes entry 0, the second entry 1.
        const std::string& relative = (*targets)[index++];
        const std::string remote = selected->version_prefix + entry.file;
        print_line(format_text("  下载: {} -> {}", remote, display_path(format_text("{}/{}", trimmed_dir, relative))));
        const ExportFileInstall file{remote, dir, relative, &entry, true};
        if (auto installed = install_export_file(file, manifest, format_text("下载 {} 失败", entry.file), token); !installed)
            return installed;
        print_line(format_text("  下载完成: {}", entry.file));
        // The record lists the export's `file` as the manifest writes it, not the checked target.
        loader.push_back({key, entry.file});
    }
    // Recorded last: a failed download returns earlier, so the lock does not name a version whose
    // files are only partly there.
    if (auto recorded = record_installed_package(frame, name, requirement, manifest, std::move(loader)); !recorded)
        return recorded;
    print_line(format_text("  更新完成: {} v{}", name, manifest.version));
    return {};
}

}  // namespace tovik
