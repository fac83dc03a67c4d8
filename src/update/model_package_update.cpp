/*
 * Brings one model package to the version the store offers. update_model fetches the manifest,
 * selects the exports and has check_model_files approve them before it creates the folder or
 * downloads anything. The files then arrive one by one, and the lock record is written last.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/package_kind_updates.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

// The ownership check comes last because it works on the targets that the export check yields. The
// first failure is returned as it is.
Result<void> check_model_files(std::string_view name, const TovikConfig& manifest, const ExportsMap& exports,
                               const std::vector<PackageLock>& records) {
    // Model files lie directly in the model's folder.
    if (auto plain = require_plain_file_names(exports); !plain) return plain;
    auto targets = checked_export_targets(exports);
    if (!targets) return fail(std::move(targets.error()));
    // Model files are data: loaded, never run, so they need no digest beyond their own and never become programs.
    if (auto owned = check_package_files(records, name, model_package_frame.lock_type, manifest.uuid, *targets); !owned)
        return fail(std::move(owned.error()));
    return {};
}

Result<void> update_model(std::string_view name, std::string_view requirement, const CancellationToken& token) {
    const PackageKindFrame& frame = model_package_frame;
    auto fetched = fetch_package_manifest(frame, name, requirement, token);
    if (!fetched) return fail(std::move(fetched.error()));
    const TovikConfig& manifest = fetched->manifest;
    // This branch leaves before export selection and the version check, so neither is applied here
    // to such a package.
    if (is_manifest_only(manifest))
        return install_manifest_only_package(frame, name, requirement, *fetched, model_package_folder(name),
                                             "  仅清单模型已安装: {} v{}");
    auto selected = select_package_exports(frame, name, manifest);
    if (!selected) return fail(std::move(selected.error()));
    // Selection has already run, so a manifest whose exports cannot be selected fails even when
    // the installed version is current.
    if (installed_version_is_current(name, frame.lock_type, manifest)) return {};

    // Read at this package's turn, because packages installed earlier in the same run may have
    // changed the lock.
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    if (auto checked = check_model_files(name, manifest, selected->exports, *records); !checked) return checked;

    const std::string folder = model_package_folder(name);
    if (auto created = create_folder(folder); !created) return created;
    print_line(format_text("  安装目录: {}", display_path(folder)));
    std::vector<std::vector<std::string>> loader;
    for (const auto& [key, entry] : selected->exports) {
        // The version prefix belongs to the store path only: with prefix "p/" and file "m.bin",
        // "p/m.bin" is fetched and lies as "m.bin" in the model's folder.
        const std::string remote = selected->version_prefix + entry.file;
        print_line(format_text("  下载: {} -> {}/{}", remote, display_path(folder), entry.file));
        const ExportFileInstall file{remote, folder, entry.file, &entry, false};
        // A failure returns before the package is recorded, so the lock does not claim the new
        // version for a folder that is only partly filled.
        if (auto installed =
                install_export_file(file, manifest, format_text("下载模型 {}/{} 失败", name, entry.file), token);
            !installed)
            return installed;
        loader.push_back({key, entry.file});
    }
    if (auto recorded = record_installed_package(frame, name, requirement, manifest, std::move(loader)); !recorded)
        return recorded;
    print_line(format_text("  模型更新完成: {} v{}", name, manifest.version));
    return {};
}

}  // namespace tovik
