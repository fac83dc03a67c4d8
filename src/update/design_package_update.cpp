/*
 * Brings one design package from its store manifest to a record in tovik.lock.
 * `update_design_package` reads and parses the manifest, picks this platform's exports and stops
 * early when the lock already holds a current version. `check_design_package_files` then gathers
 * the refusals that need only the manifest and the lock records, before the package folder is
 * created. After that come the exports, the saved manifest, the MCP tool check and, for a plugin,
 * its libraries and hook. The lock record comes last, so a run that failed midway is not taken for
 * a finished one.
 */
#include "update/design_package_update.hpp"

#include <filesystem>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/remote_reads.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "manifest/tool_files.hpp"
#include "package_setup/mcp_tool_libraries.hpp"
#include "package_setup/plugin_hook.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/package_update_frame.hpp"
#include "update/plugin_library_registration.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// The store folder and the lock type hold the same text in both kinds but serve different lookups:
// one builds store keys, the other finds records in tovik.lock. The label only goes into printed
// lines.
struct DesignKind {
    std::string_view label;           // "插件", "软件"
    std::string_view store_folder;    // "design_plugins", "design_soft"
    std::string_view install_folder;  // "plugins", "apps"
    std::string_view lock_type;       // "design_plugins", "design_soft"
};

constexpr DesignKind design_plugin_kind{"插件", "design_plugins", "plugins", "design_plugins"};
constexpr DesignKind design_soft_kind{"软件", "design_soft", "apps", "design_soft"};

// What is loaded or run from an installed design package must have been
// verified: a plugin's libraries (copied into `libary`) and its own
// setup.json; design software's libraries and programs.
Result<void> require_design_code_digests(std::string_view name, bool design_soft, const ExportsMap& exports,
                                         const TovikConfig& manifest) {
    // For design software the whole map goes to the shared check; the loop below picks out a
    // plugin's code files itself, so its other files pass without a digest here.
    if (design_soft) return require_code_digests(name, exports, manifest);
    for (const auto& [key, entry] : exports) {
        // The setup.json test ignores ASCII case, so "Setup.JSON" needs a digest too.
        const bool code = is_plugin_library_file(entry.file) || to_lower_ascii(entry.file) == "setup.json";
        if (code)
            if (auto whole = require_whole_digest(name, entry, manifest); !whole) return whole;
    }
    return {};
}

bool has_lock_record(std::string_view name, std::string_view type) {
    // The result is tested twice: first for a lock that could be read, then for a record in it. A
    // failed read therefore counts as no record.
    const auto locked = locked_package_version(name, type);
    return locked && locked->has_value();
}

}  // namespace

Result<void> refuse_foreign_design_program(std::string_view name, const PlatformExports& selected,
                                           std::string_view platform, std::string* warning) {
    // Only the message is specific to design software; a finding that does not refuse the package
    // comes back through `warning`, which the caller prints.
    return refuse_foreign_program("设计软件 {} 的导出文件与当前平台不匹配: {}", name, selected, platform, warning);
}

Result<void> check_design_package_files(std::string_view name, bool design_soft, const TovikConfig& manifest,
                                        const ExportsMap& exports, const std::vector<PackageLock>& records) {
    const DesignKind& kind = design_soft ? design_soft_kind : design_plugin_kind;
    // The digests come first because they depend on the manifest alone, not on the lock records.
    if (auto verified = require_design_code_digests(name, design_soft, exports, manifest); !verified) return verified;
    // The files of the package folder with the manifest saved there, and a
    // plugin's libraries in `libary`. A file name with a folder in it fails
    // where the install meets it.
    std::vector<std::string> files{std::string(tool_files::manifest)}, library_copies;
    for (const auto& [export_name, entry] : exports) {
        if (!require_plain_export_file_name(entry.file)) continue;
        files.push_back(entry.file);
        // A plugin library is listed twice since it ends up in two places: for "a.dll" counted as
        // a library, "a.dll" goes into `files` and "libary/a.dll" into `library_copies`. Design
        // software stays in its own folder and leaves the second list empty.
        if (!design_soft && is_plugin_library_file(entry.file)) library_copies.push_back("libary/" + entry.file);
    }
    if (auto owned = check_package_files(records, name, kind.lock_type, manifest.uuid, files, library_copies); !owned)
        return fail(std::move(owned.error()));
    // Only plugins copy files into `libary`, so only they can collide with the hook's library
    // there.
    if (!design_soft)
        if (auto hook = refuse_hook_library_replacement(name, exports, records, trimmed_app_dir() + "/libary"); !hook)
            return hook;
    return {};
}

Result<void> require_store_version(const std::optional<std::string>& requested_version, std::string_view version) {
    // Without a requested version the store's is accepted whatever it is. The texts are compared,
    // not ranked: a request for "1.2" is refused when the store has "1.2.0".
    if (requested_version && *requested_version != version)
        return fail(format_text("指定版本 {} 与线上最新版本 {} 不一致；当前只支持安装最新版本", *requested_version,
                                version));
    return {};
}

// `declared` is only printed and written to the lock record; no requirement is checked against the
// store's version here.
Result<DesignPackageResult> update_design_package(std::string_view name, std::string_view declared,
                                                  const std::optional<std::string>& requested_version,
                                                  bool design_soft, bool force, const CancellationToken& token) {
    const DesignKind& kind = design_soft ? design_soft_kind : design_plugin_kind;
    print_line(format_text("更新设计{}: {} (声明版本 {})", kind.label, name, declared));
    // The name becomes part of the store key and of the install path, so it is checked before
    // either is built.
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));

    const std::string key = format_text("{}/{}/tovik.json", kind.store_folder, name);
    print_line(format_text("  从 S3 获取: {}", key));
    // The text is kept after parsing because it is saved unchanged in the package folder further
    // down, not written out again from the parsed manifest.
    auto text = read_location_text(key, token);
    if (!text) return fail(std::move(text.error()).context(format_text("获取 {} 失败", key)));
    auto parsed = wrap_error_parse_remote_manifest(parse_manifest_json(*text), key);
    if (!parsed) return fail(std::move(parsed.error()));
    // A reference into `parsed`, which has to stay alive and in place until the end: the selected
    // exports are reached through a pointer as well.
    const TovikConfig& manifest = *parsed;
    if (auto same = require_store_version(requested_version, manifest.version); !same)
        return fail(std::move(same.error()));

    const std::string platform = current_platform();
    const auto selection = select_platform_exports(manifest, platform);
    if (!selection) return fail(format_text("包 {} 未发布平台 {}", name, platform));
    const ExportsMap& exports = *selection->exports;
    const std::string prefix = format_text("{}/{}", kind.store_folder, name);
    // Exports chosen under a platform key are fetched from a prefix that includes that key, the
    // others from the version's prefix alone. File names are appended directly to the result, so
    // it has to bring its own trailing separator.
    const std::string file_base = selection->platform_key
                                      ? format_version_prefix(prefix, manifest.version, *selection->platform_key)
                                      : format_version_prefix(prefix, manifest.version);
    if (design_soft) {
        std::string warning;
        if (auto foreign = refuse_foreign_design_program(name, *selection, platform, &warning); !foreign)
            return fail(std::move(foreign.error()));
        if (!warning.empty()) print_line(format_text("  警告: {}", warning));
    }
    print_line(format_text("  远程版本: {}", manifest.version));
    print_line(format_text("  平台: {}", platform));
    print_line(format_text("  导出文件: {}", exports_map_debug(exports)));

    const std::string app_dir = resolve_app_dir().string();
    const std::string trimmed = trimmed_app_dir();
    // Filled in before the skip below, so a skipped package still reports its version, folder and
    // files. For the application folder "/opt/app" and a plugin "foo" the path is
    // "/opt/app/plugins/foo".
    DesignPackageResult result{std::string(name), manifest.version,
                               format_text("{}/{}/{}", trimmed, kind.install_folder, name), {}, manifest.uuid, false};
    for (const auto& [export_name, entry] : exports) result.files.push_back(entry.file);

    // `force` is tested first, so a forced run does not ask the lock at all. The name, version and
    // platform checks above have already run, so they can fail even for a package that is current.
    if (!force && installed_version_is_current(name, kind.lock_type, manifest)) {
        result.skipped = true;
        return result;
    }

    // Refusals that leave every file as it was.
    const std::string library_folder = trimmed + "/libary";
    // A lock that cannot be read ends the run here, since file ownership cannot be judged without
    // its records.
    auto records = read_lock_packages();
    if (!records) return fail(std::move(records.error()));
    if (auto checked = check_design_package_files(name, design_soft, manifest, exports, *records); !checked)
        return fail(std::move(checked.error()));

    // An alias of `result.path`, which must not change while files are being placed.
    const std::string& target = result.path;
    if (auto created = create_folder(target); !created) return fail(std::move(created.error()));
    print_line(format_text("  安装目录: {}", display_path(target)));
    for (const auto& [export_name, entry] : exports) {
        // `check_design_package_files` passes over a name with a folder in it, so this is where it
        // is refused. Exports that come before it in the map are already in place by then.
        if (auto bare = require_plain_export_file_name(entry.file); !bare) return fail(std::move(bare.error()));
        const std::string file_key = file_base + entry.file;
        print_line(format_text("  下载: {} -> {}/{}", file_key, display_path(target), entry.file));
        const ExportFileInstall file{file_key, target, entry.file, &entry, design_soft};
        if (auto installed = install_export_file(file, manifest, format_text("下载 {}/{} 失败", name, entry.file), token);
            !installed)
            return fail(std::move(installed.error()));
    }

    // Saved only once every export is in place, so a failed download leaves the manifest of the
    // earlier install in the folder.
    const std::string saved = format_text("{}/tovik.json", target);
    if (auto written = write_file_replacing_unfollowed(saved, *text); !written)
        return fail(std::move(written.error()).context(format_text("保存 {} 失败", display_path(saved))));
    print_line(format_text("  保存清单: {}", display_path(saved)));

    // Needs the downloaded files on disk, and runs before any library is copied into `libary` or
    // the package is recorded.
    if (auto tools = verify_mcp_tool_libraries(target, app_dir); !tools) return fail(std::move(tools.error()));

    if (!design_soft) {
        if (auto created = create_folder(library_folder); !created) return fail(std::move(created.error()));
        // The copies are made before the hook is called, so the hook finds the new libraries in
        // `libary`.
        if (auto registered = register_plugin_libraries(exports, target, library_folder); !registered)
            return fail(std::move(registered.error()));
        // The lock still shows the state before this run, which tells a first install from an
        // update. Asked after the record is written below, the question would always give
        // "update".
        auto data = has_lock_record(name, kind.lock_type) ? register_plugin_update(app_dir, target)
                                          : register_plugin_install(app_dir, target);
        if (!data) return fail(std::move(data.error()));
        print_line(format_text("  插件数据同步完成: {}", value_to_compact_json(*data)));
    }

    std::vector<std::vector<std::string>> loader;
    // Each loader row is a pair of export name and file name, in the map's order.
    for (const auto& [export_name, entry] : exports) loader.push_back({export_name, entry.file});
    // If an update from 1.2 to 1.3 fails at an earlier step, the lock still says 1.2, so the next
    // run does not skip the package and goes through all the steps again.
    if (auto recorded = upsert_lock_package(manifest.uuid, std::string(name), manifest.version, std::string(declared),
                                            std::string(kind.lock_type), std::move(loader));
        !recorded)
        return fail(std::move(recorded.error()));
    print_line(format_text("  设计{}更新完成: {} v{}", kind.label, name, manifest.version));
    return result;
}

}  // namespace tovik
