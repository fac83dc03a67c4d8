/*
 * Checks a package folder and reports the findings as text or JSON. run_check_command calls
 * self_check_package, which reads tovik.json and first applies the checks that end the run with an
 * error: parsing, type, version and platform export keys. A manifest that passes them gets a
 * report, to which the name check, then the design-plugin rules or the export items, and last the
 * init script items are added. run_check_command prints that report before it turns failed items
 * into an error result, so the user sees the findings as well as the failure.
 */
#include "authoring/check_command.hpp"

#include "manifest/json_value.hpp"
#include "manifest/manifest_loading.hpp"
#include "manifest/package_type.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "base/console.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/json_output.hpp"
#include "files/path_display.hpp"
#include "authoring/plugin_manifest.hpp"
#include "authoring/publish_rules.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

// The items for the export map that applies to the platform. An export whose
// `file` publish or install would refuse, or whose target an earlier export
// already has, fails "exports 文件路径合法: {key}" with the reason, in place
// of its existence item.
void check_exports(CheckReport& report, const std::filesystem::path& package_dir, const TovikConfig& manifest,
                   PackageType type, std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    if (!selected) {
        push_check_failure(report, "当前平台导出", format_text("platform-exports 缺少 {}", platform));
        return;
    }
    const ExportsMap& exports = *selected->exports;
    if (exports.empty()) {
        push_check_failure(report, "exports 非空", "<缺失>");
        return;
    }
    push_check_pass(report, "exports 非空", format_text("{} 个", exports.size()));
    // Computed for the whole map before the loop, because whether a target is already taken
    // depends on the other exports and not on one entry alone.
    const auto refused =
        refused_export_targets(type, manifest.name, exports, manifest.init, selected->platform_key.has_value());
    for (const auto& [key, entry] : exports) {
        if (const auto problem = refused.find(key); problem != refused.end()) {
            push_check_failure(report, format_text("exports 文件路径合法: {}", key), problem->second);
            // Keeps it to one item per export: a refused path is not also looked up on disk.
            continue;
        }
        // Two different failures share this label: a key that gives no source path carries the
        // reason as its detail, while a path with no file behind it carries the path.
        const auto source = export_source_path(package_dir, key);
        if (!source) {
            push_check_failure(report, format_text("exports 文件存在: {}", key), source.error().chain());
            continue;
        }
        push_check_item(report, format_text("exports 文件存在: {}", key), display_path(*source), is_existing_file(*source));
    }
}

// One item per init script: passed when an export delivers it (the export's
// file), failed otherwise, since install refuses a script it cannot fetch.
// Then a failed item for each script install would refuse to run.
void check_init_scripts(CheckReport& report, const std::filesystem::path& package_dir, const TovikConfig& manifest,
                        PackageType type, std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    // Adds no item of its own: where check_exports ran, it has already reported the missing
    // platform.
    if (!selected) return;
    for (const InitScriptDelivery& delivery : init_script_deliveries(manifest.init, *selected->exports)) {
        const std::string label = format_text("init 脚本已导出: {}", delivery.entry);
        if (delivery.export_entry) push_check_pass(report, label, delivery.export_entry->file);
        else push_check_failure(report, label, delivery.problem);
    }
    // A separate pass from the one above, so a script that is delivered but refused gets a passed
    // item there and a failed one here.
    for (const RefusedInitScript& script : refused_init_scripts(type, package_dir, manifest.init, *selected->exports))
        push_check_failure(report, format_text("init 脚本可执行: {}", script.entry), script.reason);
}

}  // namespace

std::expected<PackageSelfCheck, TovikError> self_check_package(const std::filesystem::path& package_dir,
                                                                const std::optional<std::string>& expected_type,
                                                                std::string_view platform, bool manifest_only) {
    const std::filesystem::path manifest_path = package_dir / "tovik.json";
    auto text = read_manifest_text(manifest_path);
    if (!text) return std::unexpected(std::move(text.error()));
    // The raw document is kept beside the typed manifest because validate_design_plugin_dir takes
    // the JSON itself. Both come from the same text, so they cannot differ through a change on
    // disk between two reads.
    auto document = parse_json_value(*text);
    if (!document)
        return std::unexpected(new_data_error(format_text("解析 {} 失败: {:#}", display_path(manifest_path), document.error())));

    auto manifest = parse_manifest_checked(manifest_path, *text, manifest_only);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const auto type = manifest_package_type(*manifest);
    if (!type) return std::unexpected(type.error());
    if (expected_type) {
        const auto wanted = parse_package_type(*expected_type);
        // An unknown type name is a mistake in the arguments and gets the usage exit code; a known
        // type that differs from the manifest's is a data error.
        if (!wanted) return std::unexpected(TovikError{exit_code::usage, format_text("未知包类型: {}", *expected_type)});
        if (*wanted != *type)
            return std::unexpected(new_data_error(format_text("清单类型为 {}，与 --type {} 不一致",
                                                              package_type_name(*type), package_type_name(*wanted))));
    }
    // A bad version or bad platform export keys end the check without a report, unlike a bad
    // package name, which becomes a failed item below.
    if (auto version = check_publishable_version(manifest->version); !version)
        return std::unexpected(new_data_error(version.error().chain()));
    if (auto keys = check_platform_export_keys(*manifest); !keys) return std::unexpected(new_data_error(keys.error().chain()));

    CheckReport report;
    push_check_pass(report, "tovik.json 可解析", display_path(manifest_path));
    // The name becomes store keys and folders when the package is published and installed.
    if (auto name = validate_package_name(manifest->name); !name)
        push_check_failure(report, "包名合法", name.error().chain());
    // Only an app may leave out both export maps. A web package that gets here with neither
    // receives a failed item from check_exports, unless manifest_only is set.
    const bool without_exports =
        manifest_only || (*type == PackageType::app && manifest->exports.empty() && manifest->platform_exports.empty());
    // The design-plugin rules run even with manifest_only, which leaves out just the export and
    // init script items.
    if (*type == PackageType::design_plugins) {
        CheckReport plugin_items = validate_design_plugin_dir(package_dir, *document, platform);
        report.insert(report.end(), std::make_move_iterator(plugin_items.begin()),
                      std::make_move_iterator(plugin_items.end()));
    } else if (!without_exports) {
        check_exports(report, package_dir, *manifest, *type, platform);
    }
    // Runs for design plugins as well, after their own items, unless manifest_only is set.
    if (!without_exports) check_init_scripts(report, package_dir, *manifest, *type, platform);
    return PackageSelfCheck{std::move(*manifest), std::move(*text), std::move(report), std::string(platform)};
}

CommandResult run_check_command(CheckArgs args) {
    std::error_code ec;
    const std::filesystem::path current_dir = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    const std::filesystem::path package_dir = args.dir.value_or(current_dir);
    const std::string platform = args.platform.value_or(current_platform());

    auto self_check = self_check_package(package_dir, args.pkg_type, platform, args.manifest_only);
    if (!self_check) return std::unexpected(std::move(self_check.error()));

    const CheckReport& report = self_check->report;
    // Warnings are stored as ok and do not count: a report with two failed items and one warning
    // fails with 2, and one with only warnings succeeds.
    const std::size_t failures = check_failure_count(report);
    if (args.json) {
        const JsonValue result = {{"checks", check_items_to_json(report)}, {"passed", failures == 0}};
        print_json_line(result);
    } else {
        print_check_report(report);
    }
    // Comes after the printing, so the report or the JSON line is already out when the error is
    // returned.
    if (failures > 0) return std::unexpected(new_data_error(format_text("清单校验失败: {} 项", failures)));
    return {};
}

}  // namespace tovik
