/*
 * Carries a store package from its manifest to installed files and a lock record, with one
 * constant frame per kind supplying the messages, store folder and lock type. The usual path is
 * fetch_package_manifest, then either install_manifest_only_package or select_package_exports
 * followed by the checks, the staging of each file and record_installed_package. Checks come
 * before writes, and the lock record is written last, so a failure on the way leaves the old
 * record in place. The checks that take records or a manifest as arguments write nothing, which
 * lets a plan use them too.
 */
#include "update/package_update_frame.hpp"

#include <filesystem>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "fetch/export_target.hpp"
#include "fetch/large_download.hpp"
#include "files/directory_tree.hpp"
#include "files/path_display.hpp"
#include "fetch/remote_reads.hpp"
#include "files/file_mode.hpp"
#include "files/text_file.hpp"
#include "integrity/checksum.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "manifest/semver.hpp"
#include "update/installed_file_owners.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

// The initialisers are positional: the first bool is contexts_use_key, the second
// print_export_map. Swapping two string fields in the struct would still compile and silently mix
// up messages, folder and lock type.
const PackageKindFrame core_package_frame{
    "更新核心包: {} (声明版本 {})", "core", "获取 {}/tovik.json 失败", "解析 {}/tovik.json 失败", false,
    "包 {} 未发布平台 {}",          true,   "core",
};
// The store folder "system" and the lock type "sys" differ: the first builds store keys, the
// second identifies lock records. check_manifest_only_package recognises this object by its
// address, so a copy of it would not be treated as the system library frame.
const PackageKindFrame system_library_frame{
    "更新系统库: {} (声明版本 {})", "system", "获取 system/{}/tovik.json 失败", "解析 system/{}/tovik.json 失败", false,
    "包 {} 未发布平台 {}",          true,     "sys",
};
const PackageKindFrame web_package_frame{
    "更新 Web 资源: {} (声明版本 {})", "webs", "获取 webs/{}/tovik.json 失败", "解析 webs/{}/tovik.json 失败", false,
    "包 {} 未发布平台 {}",             true,   "web",
};
// With contexts_use_key set, a failed read of a model named abc is reported with
// models/abc/tovik.json instead of abc. The export map is not printed for this kind.
const PackageKindFrame model_package_frame{
    "更新模型: {} (声明版本 {})", "models", "获取 {} 失败", "解析 {} 失败", true, "模型 {} 未发布平台 {}", false, "model",
};

Result<FetchedPackageManifest> fetch_package_manifest(const PackageKindFrame& frame, std::string_view name,
                                                      std::string_view requirement, const CancellationToken& token) {
    print_line(format_text(frame.header, name, requirement));
    // The name becomes part of the store key, so it has to pass before the key is built and read.
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));
    const std::string key = format_text("{}/{}/tovik.json", frame.store_folder, name);
    print_line(format_text("  从 S3 获取: {}", key));
    // A view into key or name, not a copy; key must stay alive and unchanged until both error
    // contexts have been formatted.
    const std::string_view subject = frame.contexts_use_key ? std::string_view(key) : name;
    auto text = read_location_text(key, token);
    if (!text) return fail(std::move(text.error()).context(format_text(frame.read_context, subject)));
    auto manifest = parse_manifest_json(*text);
    if (!manifest) return fail(std::move(manifest.error()).context(format_text(frame.parse_context, subject)));
    // The text is moved out only after parsing has read it. It is kept beside the parsed form so
    // that a manifest-only install can save it unaltered.
    return FetchedPackageManifest{std::move(*manifest), std::move(*text)};
}

// Both maps must be empty. A manifest whose platform exports merely leave out the current platform
// is not manifest-only.
bool is_manifest_only(const TovikConfig& manifest) {
    return manifest.exports.empty() && manifest.platform_exports.empty();
}

Result<void> check_manifest_only_package(const std::vector<PackageLock>& records, const PackageKindFrame& frame,
                                         std::string_view name, const std::optional<std::string>& uuid) {
    // The path is relative to the folder the kind installs into. System libraries share one
    // folder, so a package foo needs foo/ in front of the manifest name to tell its file from
    // those of its neighbours.
    const std::string saved = &frame == &system_library_frame ? format_text("{}/{}", name, tool_files::manifest)
                                                              : std::string(tool_files::manifest);
    if (auto owned = check_package_files(records, name, frame.lock_type, uuid, {saved}); !owned)
        return fail(std::move(owned.error()));
    return {};
}

Result<void> install_manifest_only_package(const PackageKindFrame& frame, std::string_view name,
                                           std::string_view requirement, const FetchedPackageManifest& fetched,
                                           const std::string& folder, std::string_view done) {
    // The lock file is read here, ahead of any write, because the ownership check must pass before
    // a manifest already in the folder may be replaced.
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    if (auto owned = check_manifest_only_package(*records, frame, name, fetched.manifest.uuid); !owned) return owned;
    if (auto created = create_folder(folder); !created) return created;
    const std::filesystem::path saved = std::filesystem::path(folder) / tool_files::manifest;
    if (auto written = write_file_replacing_unfollowed(saved, fetched.text); !written)
        return fail(std::move(written.error()).context(format_text("写入 {} 失败", display_path(saved))));
    // Recorded only once the manifest is on disk. If this step fails, the saved manifest stays
    // while the error is returned.
    if (auto recorded = record_installed_package(frame, name, requirement, fetched.manifest, {}); !recorded)
        return recorded;
    print_line(format_text(done, name, fetched.manifest.version));
    return {};
}

Result<SelectedExports> select_package_exports(const PackageKindFrame& frame, std::string_view name,
                                               const TovikConfig& manifest) {
    const std::string platform = current_platform();
    const auto selection = select_platform_exports(manifest, platform);
    if (!selection) return fail(format_text(frame.missing_platform, name, platform));
    // The export map is copied, so the result does not depend on the manifest outliving it.
    SelectedExports selected{*selection->exports, selection->platform_key, {}};
    const std::string base = format_text("{}/{}", frame.store_folder, name);
    // The platform segment is added only when the map came from platform-exports. For core package
    // demo at 1.2.0 the prefix is core/demo/1.2.0/ for shared exports, with the platform key and a
    // slash appended otherwise.
    selected.version_prefix =
        selected.platform_key ? format_version_prefix(base, manifest.version, std::string_view(*selected.platform_key))
                              : format_version_prefix(base, manifest.version);
    print_line(format_text("  远程版本: {}", manifest.version));
    print_line(format_text("  平台: {}", platform));
    if (frame.print_export_map) print_line(format_text("  导出文件: {}", exports_map_debug(selected.exports)));
    return selected;
}

PlannedLoader export_loader(const ExportsMap& exports) {
    PlannedLoader loader;
    // An export with key run and file bin/run becomes the entry [run, bin/run].
    for (const auto& [key, entry] : exports) loader.push_back({key, entry.file});
    return loader;
}

// A missing version, or one on either side that yields no exact version, counts as not current, so
// the update goes ahead. Installed 1.2.0 against offered 1.2.0 is current, against 1.3.0 it is
// not; installed 2.0.0 against 1.9.0 is current too, which prevents a downgrade.
bool recorded_version_is_current(const std::optional<std::string>& locked, const TovikConfig& manifest) {
    if (!locked) return false;
    const auto installed = exact_version_from_requirement(*locked);
    const auto offered = exact_version_from_requirement(manifest.version);
    return installed && offered && !semver_less_than(*installed, *offered);
}

bool installed_version_is_current(std::string_view name, std::string_view type, const TovikConfig& manifest) {
    const auto locked = locked_package_version(name, type);
    // Two layers are tested: whether the lookup succeeded, then whether it found a version. A
    // failed lookup answers false and its error is not reported from here.
    if (!locked || !recorded_version_is_current(*locked, manifest)) return false;
    // The dereferences rely on the test above, which is true only when a version exists and parses
    // as an exact one.
    print_line(format_text("  已是最新版本 (v{})，跳过下载", *exact_version_from_requirement(**locked)));
    return true;
}

Result<void> refuse_foreign_program(std::string_view refusal, std::string_view name, const PlatformExports& selected,
                                    std::string_view platform, std::string* warning) {
    auto mismatch = check_platform_executable_export(*selected.exports, platform);
    if (!mismatch) return {};
    // The presence of a platform key decides between refusal and warning: a map published for this
    // very platform must not hold another platform's program, whereas a shared map may.
    if (selected.platform_key) return fail(format_text(refusal, name, *mismatch));
    // Callers may pass null, in which case the mismatch in a shared map is dropped and the package
    // still passes.
    if (warning) *warning = std::move(*mismatch);
    return {};
}

Result<void> require_plain_file_names(const ExportsMap& exports) {
    for (const auto& [key, entry] : exports)
        if (auto plain = require_plain_export_file_name(entry.file); !plain) return plain;
    return {};
}

// One target per export in iteration order, so the nth target belongs to the nth export; the first
// unacceptable path fails the whole list. generic_string gives forward slashes on every platform.
Result<std::vector<std::string>> checked_export_targets(const ExportsMap& exports) {
    std::vector<std::string> targets;
    targets.reserve(exports.size());
    for (const auto& [key, entry] : exports) {
        auto target = sanitize_export_target_path(entry.file);
        if (!target) return fail(std::move(target.error()));
        targets.push_back(target->generic_string());
    }
    return targets;
}

bool is_code_file(std::string_view file) { return is_library_file_name(file) || is_executable_candidate(file); }

bool export_has_whole_digest(const ExportEntry& entry, const TovikConfig& manifest) {
    if (entry.sha256) return true;
    // The manifest's checksums are searched only when the entry has no sha256 of its own; a
    // sampled entry does not count because it covers part of the file.
    const FileChecksum* recorded = find_checksum_entry(entry.file, manifest.checksums);
    return recorded != nullptr && !recorded->sampled;
}

Result<void> require_whole_checksum(std::string_view name, std::string_view file, const FileChecksum* recorded) {
    // The null case has to come first, as the next test dereferences the pointer.
    if (recorded == nullptr)
        return fail(format_text("包 {} 的文件 {} 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件",
                                name, file));
    if (recorded->sampled)
        return fail(format_text("包 {} 的文件 {} 只有抽样校验值（库、可执行文件与 init 脚本必须校验整个文件的 SHA-256），"
                                "未安装任何文件",
                                name, file));
    return {};
}

Result<void> require_whole_digest(std::string_view name, const ExportEntry& entry, const TovikConfig& manifest) {
    // The export's own sha256 settles it, so a sampled checksums entry for the same file does no
    // harm.
    if (entry.sha256) return {};
    return require_whole_checksum(name, entry.file, find_checksum_entry(entry.file, manifest.checksums));
}

// Stops at the first code file without a whole digest. Files that are not code are passed over
// here, with or without a digest.
Result<void> require_code_digests(std::string_view name, const ExportsMap& exports, const TovikConfig& manifest) {
    for (const auto& [key, entry] : exports)
        if (is_code_file(entry.file))
            if (auto whole = require_whole_digest(name, entry, manifest); !whole) return whole;
    return {};
}

// Works entirely on the staging file: download, checksum, then execute bits. The installed file is
// untouched until install_staged_export, and an early return destroys the staged file object,
// which removes the staging file.
Result<StagedFile> stage_export_file(const ExportFileInstall& file, const TovikConfig& manifest,
                                     std::string_view download_failure, const CancellationToken& token) {
    const ExportEntry& entry = *file.entry;
    auto staged = stage_store_file(file.remote, file.dir, file.target, entry.sha256, token);
    if (!staged) return fail(format_text("{}: {:#}", download_failure, staged.error()));
    // The checksum is looked up under the file name the manifest uses, while the bytes are read
    // from the staging path.
    if (auto verified = verify_file_checksum_or_delete(staged->path(), entry.file, manifest.checksums, staged->written());
        !verified)
        return fail(std::move(verified.error()));
    // Both conditions are needed: the caller must mark the export as a program and its name must
    // look executable. Setting the bits before the rename means the file never appears in place
    // without them.
    if (file.program && is_executable_candidate(entry.file)) {
        if (auto marked = add_execute_permission(staged->path()); !marked)
            return fail(std::move(marked.error()).context(format_text("设置执行权限失败: {}", display_path(staged->path()))));
    }
    return staged;
}

Result<void> install_staged_export(StagedFile& staged, std::string_view download_failure) {
    if (auto installed = staged.install(); !installed)
        return fail(format_text("{}: {:#}", download_failure, installed.error()));
    return {};
}

// Handles one file from start to finish. A caller that wants every download verified before
// replacing anything can use the two halves separately.
Result<void> install_export_file(const ExportFileInstall& file, const TovikConfig& manifest,
                                 std::string_view download_failure, const CancellationToken& token) {
    auto staged = stage_export_file(file, manifest, download_failure, token);
    if (!staged) return fail(std::move(staged.error()));
    return install_staged_export(*staged, download_failure);
}

Result<void> create_folder(const std::string& folder) {
    if (auto created = create_directory_tree(folder); !created)
        return fail(std::move(created.error()).context(format_text("创建目录失败: {}", display_path(folder))));
    return {};
}

// The version comes from the manifest and the requirement from the declaration, so a package
// declared as ^1.0 and installed at 1.2.0 records both. The frame's lock_type must equal the type
// later passed to installed_version_is_current, or the record will not be found.
Result<void> record_installed_package(const PackageKindFrame& frame, std::string_view name,
                                      std::string_view requirement, const TovikConfig& manifest,
                                      std::vector<std::vector<std::string>> loader) {
    return upsert_lock_package(manifest.uuid, std::string(name), manifest.version, std::string(requirement),
                               std::string(frame.lock_type), std::move(loader));
}

}  // namespace tovik
