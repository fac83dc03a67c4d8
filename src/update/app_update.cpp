/*
 * Brings an installed application up to its release in the store. `update_app` compares the locked
 * version with the store's and stops unless the lock is older or has no usable version; it then
 * checks the manifest's name and installs either the manifest alone or the exported files as well.
 * Names, digests and file ownership are checked before the first export is downloaded. The lock
 * record is written last, so a run that fails earlier leaves the old version recorded and the next
 * run tries again. `plan_app_release` goes through the same checks but installs nothing.
 */
#include "update/app_update.hpp"

#include <optional>
#include <vector>

#include "base/console.hpp"
#include "base/debug_text.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/export_target.hpp"
#include "files/directory_tree.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/package_type.hpp"
#include "manifest/platform.hpp"
#include "manifest/semver.hpp"
#include "store/s3_errors.hpp"
#include "update/app_manifest.hpp"
#include "update/app_manifest_merge.hpp"
#include "update/installed_file_owners.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

namespace {

constexpr std::string_view manifest_file_name = tool_files::manifest;

// A lookup that fails counts as no record, and `update_app` then treats the application as a first
// install.
std::optional<std::string> locked_version_or_none(std::string_view name) {
    auto locked = locked_package_version(name, package_type_name(PackageType::app));
    if (!locked) return std::nullopt;
    return *locked;
}

std::string optional_debug(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

// Writes the merged manifest to `path`; the remote text as received when the merge fails.
Result<void> write_new_local_manifest(const std::filesystem::path& path, const std::string& remote_text) {
    // The merge reads the old file at `path`, so it must run before the write replaces that file.
    // If it fails, the local-only fields are lost but the update goes on.
    auto merged = merge_local_manifest_fields(path, remote_text);
    const std::string& text = merged ? *merged : remote_text;
    return wrap_error_update_local_manifest(write_file_replacing_unfollowed(path, text), display_path(path));
}

Result<void> install_manifest_only(std::string_view name, std::string_view local_version,
                                   const RemoteAppManifest& remote) {
    const std::filesystem::path dir = resolve_app_dir();
    if (auto created = wrap_error_create_app_dir(create_directory_tree(dir)); !created) return created;
    if (auto written = write_new_local_manifest(dir / manifest_file_name, remote.text); !written) return written;
    // The empty last argument is the file list: such a release has no exports to record. The
    // record follows the manifest, so a failed write does not mark the version as installed.
    if (auto recorded = upsert_lock_package(remote.manifest.uuid, std::string(name), remote.manifest.version,
                                            std::string(local_version), "app", {});
        !recorded)
        return recorded;
    print_line(format_text("  仅清单应用已安装: {} v{}", name, remote.manifest.version));
    return {};
}

struct PlannedExport {
    std::string key;
    // Points into the `ExportsMap` given to `plan_app_exports`, which must outlive the plan.
    const ExportEntry* entry;
    std::filesystem::path relative;  // the checked `file`, inside the application directory
};

// Every export must stay inside the application directory, a program must
// have the whole file's digest, and no file may be another package's or the
// tool's (against `records`); nothing is fetched otherwise.
Result<std::vector<PlannedExport>> plan_app_exports(std::string_view name, const TovikConfig& manifest,
                                                    const ExportsMap& exports,
                                                    const std::vector<PackageLock>& records) {
    std::vector<PlannedExport> plan;
    std::vector<std::string> files;
    for (const auto& [key, entry] : exports) {
        auto relative = sanitize_export_target_path(entry.file);
        if (!relative) return fail(std::move(relative.error()));
        // The text copy for the ownership check must be taken before the next line moves
        // `relative` away.
        files.push_back(relative->generic_string());
        plan.push_back({key, &entry, std::move(*relative)});
    }
    // Runs over the whole export map, so one program without its digest refuses the release before
    // any of its files is fetched.
    if (auto checked = require_code_digests(name, exports, manifest); !checked) return fail(std::move(checked.error()));
    if (auto owned = check_package_files(records, name, "app", manifest.uuid, files); !owned)
        return fail(std::move(owned.error()));
    return plan;
}

// The name becomes the local manifest's, which the next run reads the store by.
Result<void> check_app_name(std::string_view name, const TovikConfig& manifest) {
    // Since the two names must also be equal, this validates `name` as well, which becomes part of
    // the store keys.
    if (auto valid = validate_app_name(manifest.name); !valid) return fail(std::move(valid.error()));
    return require_app_manifest_name(manifest, name);
}

// A release without files: its saved manifest may not be another's file.
Result<void> check_manifest_only_release(std::string_view name, const TovikConfig& manifest,
                                         const std::vector<PackageLock>& records) {
    if (auto owned = check_package_files(records, name, "app", manifest.uuid, {}); !owned)
        return fail(std::move(owned.error()));
    return {};
}

// The exports of this platform, refused when they hold another platform's
// program (a program among the exports every platform shares is a warning,
// handed back in `platform_warning`).
Result<PlatformExports> select_release_exports(std::string_view name, const TovikConfig& manifest,
                                               std::string* platform_warning) {
    const std::string platform = current_platform();
    auto selected = select_platform_exports(manifest, platform);
    // Nothing selected means the release has no exports this platform can use. That is an error,
    // unlike a release without any exports, which the callers handle before coming here.
    if (!selected) return fail(format_text("包 {} 未发布平台 {}", name, platform));
    if (auto foreign = refuse_foreign_program("应用 {} 的导出文件与当前平台不匹配: {}", name, *selected, platform,
                                              platform_warning);
        !foreign)
        return fail(std::move(foreign.error()));
    return std::move(*selected);
}

Result<void> install_with_files(std::string_view name, std::string_view local_version, const RemoteAppManifest& remote,
                                const CancellationToken& token) {
    const TovikConfig& manifest = remote.manifest;
    const std::string platform = current_platform();
    std::string platform_warning;
    const auto selected = select_release_exports(name, manifest, &platform_warning);
    if (!selected) return fail(std::move(selected.error()));
    const std::string prefix = format_text("app/{}", name);
    // Version 1.2.0 of "demo" gives "app/demo/1.2.0/", and with a platform key k
    // "app/demo/1.2.0/k/". The closing slash lets the export's `file` be appended directly.
    const std::string base_key =
        selected->platform_key ? format_text("{}/{}/{}/", prefix, manifest.version, *selected->platform_key)
                               : format_text("{}/{}/", prefix, manifest.version);
    if (!platform_warning.empty()) print_line(format_text("  警告: {}", platform_warning));
    print_line(format_text("  远程版本: {}", manifest.version));
    print_line(format_text("  平台: {}", platform));
    print_line(format_text("  导出文件: {}", exports_map_debug(*selected->exports)));

    // The records are read and the whole plan is checked before the application directory is
    // created, so a refused release changes nothing there.
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    auto plan = plan_app_exports(name, manifest, *selected->exports, *records);
    if (!plan) return fail(std::move(plan.error()));

    const std::filesystem::path dir = resolve_app_dir();
    if (auto created = wrap_error_create_app_dir(create_directory_tree(dir)); !created) return created;
    print_line(format_text("  应用目录: {}", display_path(dir)));

    std::vector<std::vector<std::string>> loader;
    for (const auto& [key, entry, relative] : *plan) {
        std::filesystem::path folder = dir;
        // HTML files go below "web" and all others directly below the application directory:
        // "index.html" lands in "web/index.html", "lib/a.so" in "lib/a.so".
        if (is_html_file(relative.generic_string())) {
            folder = dir / "web";
            if (auto created = with_context(create_directory_tree(folder), "创建 web 目录失败"); !created) return created;
        }
        const ExportTargetPaths paths = export_target_paths(folder, relative.generic_string());
        if (auto created = with_context(create_directory_tree(paths.parent), "创建目标目录失败"); !created) return created;
        if (!is_valid_utf8(paths.parent.string())) return fail("目标目录不是有效 UTF-8");
        // The store key uses `file` as the manifest writes it, while the local target uses the
        // checked `relative`.
        const std::string store_key = base_key + entry->file;
        print_line(format_text("  下载: {} -> {}", store_key, display_path(paths.target)));
        const ExportFileInstall file{store_key, folder, relative.generic_string(), entry, true};
        // A failure here leaves the files installed so far in place, with the old manifest and
        // lock record. The version still counts as due, so the next run goes through all exports
        // again.
        if (auto installed = install_export_file(file, manifest, format_text("下载 {} 失败", entry->file), token);
            !installed)
            return installed;
        print_line(format_text("  下载完成: {}", entry->file));
        // Recorded as the manifest names it, without the "web" folder that an HTML file was put
        // in.
        loader.push_back({key, entry->file});
    }

    const std::filesystem::path manifest_path = dir / manifest_file_name;
    // Reached only when every export is in place, so the local manifest does not announce a
    // version whose files are incomplete.
    if (auto written = write_new_local_manifest(manifest_path, remote.text); !written) return written;
    print_line(format_text("  已更新本地配置: {}", display_path(manifest_path)));
    if (auto recorded = upsert_lock_package(manifest.uuid, std::string(name), manifest.version,
                                            std::string(local_version), "app", std::move(loader));
        !recorded)
        return fail(std::move(recorded.error()).context("更新锁文件失败"));
    print_line(format_text("  应用更新完成: {} v{}", name, manifest.version));
    return {};
}

}  // namespace

Result<void> update_app(std::string_view name, std::string_view local_version, bool online,
                        const CancellationToken& token) {
    print_line(format_text("开始检查应用更新: {}", name));
    // Offline, the store is left alone only if the lock and `local_version` agree. A missing
    // record or a different version goes on to the same store check as an online run.
    if (!online) {
        if (auto locked = locked_version_or_none(name)) {
            const auto a = exact_version_from_requirement(*locked);
            const auto b = exact_version_from_requirement(local_version);
            if (a == b) {
                print_line(format_text("  离线模式：应用已是最新 (v{})，跳过线上检查", *locked));
                return {};
            }
        }
    }
    std::optional<std::string> lock_version;
    // A locked text from which no exact version can be taken leaves `lock_version` empty, just
    // like a missing record, and leads to an install.
    if (auto locked = locked_version_or_none(name)) lock_version = exact_version_from_requirement(*locked);
    print_line(format_text("  锁文件中的版本: {}", optional_debug(lock_version)));

    auto remote = fetch_remote_app_manifest(name, token);
    if (!remote) return fail(std::move(remote.error()));
    // The store's version text is used as it stands when it has no exact form, so there is a value
    // to compare and print.
    const std::string remote_version =
        exact_version_from_requirement(remote->manifest.version).value_or(remote->manifest.version);
    print_line(format_text("  远程应用版本: {}", remote_version));

    if (!lock_version) {
        print_line("  锁文件中无该包记录，视为首次安装，需要更新");
    } else if (*lock_version == remote_version) {
        print_line(format_text("  已是最新版本 (本地 {} == 远程 {})", *lock_version, remote_version));
        // Equal versions end the run before the name and export checks, so those apply only to a
        // release that will be installed.
        return {};
    } else if (semver_less_than(*lock_version, remote_version)) {
        print_line(format_text("  需要更新: 本地 {} -> 远程 {}", *lock_version, remote_version));
    } else {
        // A locked version that is neither equal nor older is kept; the store never downgrades an
        // installation.
        print_line(format_text("  本地版本 {} 高于远程 {}，无需更新", *lock_version, remote_version));
        return {};
    }

    const TovikConfig& manifest = remote->manifest;
    if (auto named = check_app_name(name, manifest); !named) return named;
    // Both maps must be empty. A release with only platform exports has files, and goes on to the
    // selection for this platform.
    if (manifest.exports.empty() && manifest.platform_exports.empty()) {
        auto records = read_lock_packages();
        if (!records) return fail(std::move(records.error()));
        if (auto owned = check_manifest_only_release(name, manifest, *records); !owned) return owned;
        return install_manifest_only(name, local_version, *remote);
    }
    return install_with_files(name, local_version, *remote, token);
}

// Makes the checks of an update in the same order, against the caller's `records` instead of
// reading the lock file. No version is compared, and nothing is downloaded or written.
Result<PlannedLoader> plan_app_release(std::string_view name, const TovikConfig& manifest,
                                       const std::vector<PackageLock>& records) {
    if (auto named = check_app_name(name, manifest); !named) return fail(std::move(named.error()));
    if (manifest.exports.empty() && manifest.platform_exports.empty()) {
        if (auto owned = check_manifest_only_release(name, manifest, records); !owned)
            return fail(std::move(owned.error()));
        // An empty loader is a success: the release consists of its manifest alone.
        return PlannedLoader{};
    }
    // Null because a platform warning is not reported from here; a foreign program still fails.
    const auto selected = select_release_exports(name, manifest, nullptr);
    if (!selected) return fail(std::move(selected.error()));
    auto plan = plan_app_exports(name, manifest, *selected->exports, records);
    if (!plan) return fail(std::move(plan.error()));
    PlannedLoader loader;
    // The same key and file pairs, in the same order, that `install_with_files` puts into the lock
    // record.
    for (const auto& planned : *plan) loader.push_back({planned.key, planned.entry->file});
    return loader;
}

// Decided by the error's tag, not by its message, so the wording can change freely.
bool is_not_published_error(const Error& error) { return error.has_tag(tags::s3_not_found); }

bool is_html_file(std::string_view path) {
    // Only the last component counts, after either kind of slash, so the dot in "site.html/readme"
    // is not taken for an extension.
    const auto slash = path.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".html" is not HTML, while "a.html" is.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(last.substr(dot + 1));
    // Lowers ASCII letters only, independent of the locale, so "INDEX.HTM" matches.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "htm" || ext == "html";
}

ExportTargetPaths export_target_paths(const std::filesystem::path& folder, std::string_view file) {
    ExportTargetPaths paths;
    // `file` must be relative, since joining an absolute path would discard `folder`. Folder
    // "/x/web" with "a/b.html" gives parent "/x/web/a" and file name "b.html".
    paths.target = folder / std::filesystem::path(file);
    paths.parent = paths.target.has_parent_path() ? paths.target.parent_path() : folder;
    paths.file_name = paths.target.filename().string();
    // A path ending in "/" has no file name; the whole text stands in, so the field is empty only
    // for an empty `file`.
    if (paths.file_name.empty()) paths.file_name = std::string(file);
    return paths;
}

}  // namespace tovik
