/*
 * Takes a publish from its arguments to the upload: it loads the manifest, refuses what cannot be
 * published, builds and prints the plan and, unless this is a dry run, hands over to
 * publish_package. The checks on the manifest come before the plan is built, so a refused package
 * prints no plan. The plan's platform and its file checksums are passed on, so the upload works
 * for the platform that was shown and can reuse the readings already made.
 */
#include "authoring/publish_command.hpp"

#include "authoring/plugin_manifest.hpp"
#include "authoring/publish_flow.hpp"
#include "authoring/publish_plan.hpp"
#include "authoring/publish_platforms.hpp"
#include "authoring/publish_rules.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "config/s3_settings.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"
#include "manifest/manifest_loading.hpp"
#include "manifest/package_type.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// Reads the manifest again as plain JSON, since the validation takes the raw document and not the
// loaded TovikConfig. A file that cannot be read gives a failure error, one that cannot be parsed
// a data error.
CommandResult check_design_plugin(const fs::path& manifest_path, std::string_view platform) {
    auto text = read_utf8_file(manifest_path);
    if (!text) return std::unexpected(new_failure_error(text.error().chain()));
    auto document = parse_json_value(*text);
    if (!document)
        return std::unexpected(
            new_data_error(format_text("解析 {} 失败: {:#}", display_path(manifest_path), document.error())));
    fs::path folder = manifest_path.parent_path();
    // A bare "tovik.json" has an empty parent path; "." names the same folder in a usable form.
    if (folder.empty()) folder = ".";
    return validate_design_plugin(folder, *document, platform);
}

// Gives the sources in plan order, such as "a.js, b.js". Empty text means that nothing is missing,
// and run_publish_command tests for just that.
std::string join_missing_sources(const std::vector<PublishPlanEntry>& plan) {
    std::string joined;
    for (const PublishPlanEntry& entry : plan) {
        if (entry.exists) continue;
        if (!joined.empty()) joined += ", ";
        joined += entry.source;
    }
    return joined;
}

// Every init script that no export of the platform's map delivers, or that
// install would refuse to run; install would refuse the published package
// for it.
CommandResult check_init_scripts_exported(const TovikConfig& manifest, PackageType type, const fs::path& package_dir,
                                          std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    // A platform the manifest has no exports for passes here; publish_package refuses it with its
    // own message.
    if (!selected) return {};
    std::string problems;
    // Collects the problems into one text, so the user learns of them all from a single run.
    const auto add = [&](const std::string& problem) {
        if (!problems.empty()) problems += "; ";
        problems += problem;
    };
    for (const InitScriptDelivery& delivery : init_script_deliveries(manifest.init, *selected->exports))
        if (!delivery.export_entry) add(undelivered_init_script_text(delivery));
    // A refused script is put into the shape of a delivery without an export, so that one function
    // words both kinds of problem.
    for (const RefusedInitScript& script : refused_init_scripts(type, package_dir, manifest.init, *selected->exports))
        add(undelivered_init_script_text({script.entry, nullptr, script.reason}));
    if (!problems.empty()) return std::unexpected(new_data_error(problems));
    return {};
}

// The platform manifests of this version of the platforms other than the plan's.
Result<std::vector<OtherPlatform>> read_plan_other_platforms(const TovikConfig& manifest, PackageType type,
                                                             std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    // Without a platform key the plain exports were selected, and there are no manifests of other
    // platforms to read.
    if (!selected || !selected->platform_key) return std::vector<OtherPlatform>{};
    // The store knows the package by its trimmed name, as the publish does.
    const std::string name = trim_unicode(manifest.name);
    return read_other_platforms(format_text("{}/{}", package_type_store_folder(type), name), name, manifest.version,
                                type, manifest.init, other_platform_keys(manifest, *selected->platform_key), effective_s3_bucket());
}

}  // namespace

// Each step returns its error at once. Steps up to the printed plan change nothing in the store;
// only publish_package at the end uploads.
CommandResult run_publish_command(PublishArgs args) {
    std::error_code ec;
    const fs::path current_dir = fs::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    const fs::path package_dir = args.dir.value_or(current_dir);
    // An explicit config path is used as given and is not taken relative to the package folder.
    const fs::path manifest_path = args.config.value_or(package_dir / "tovik.json");

    auto manifest = load_manifest_checked(manifest_path, args.manifest_only);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // A manifest without a type is looked up as empty text, and the error then shows an empty
    // name.
    const std::string type_text = manifest->type.value_or("");
    const auto type = parse_package_type(type_text);
    if (!type) return std::unexpected(new_data_error(format_text("未知包类型: {}", type_text)));
    // The name becomes the package's store keys: one plain name, as install requires.
    if (auto name = validate_package_name(manifest->name); !name)
        return std::unexpected(new_data_error(name.error().chain()));
    // The publish flow refuses such a version too; a dry run says so before the plan.
    if (auto version = check_publishable_version(manifest->version); !version)
        return std::unexpected(new_failure_error(version.error().chain()));
    // Each platform's key becomes a part of the package's store keys.
    if (auto keys = check_platform_export_keys(*manifest); !keys) return std::unexpected(new_data_error(keys.error().chain()));

    // An app that exports nothing is published by its manifest alone, even without the flag.
    // publish_package decides by the same rule, and the two must stay alike, or the plan would
    // show something other than what is uploaded.
    const bool manifest_only = args.manifest_only || (*type == PackageType::app && manifest->exports.empty() &&
                                                      manifest->platform_exports.empty());
    const std::string platform = args.platform.value_or(current_platform());

    if (*type == PackageType::design_plugins && !args.skip_check) {
        if (auto valid = check_design_plugin(manifest_path, platform); !valid) return valid;
    }

    if (!manifest_only) {
        if (auto exported = check_init_scripts_exported(*manifest, *type, package_dir, platform); !exported)
            return exported;
    }

    std::vector<PublishPlanEntry> plan;
    if (!manifest_only) {
        auto built = build_publish_plan(*manifest, *type, package_dir, platform);
        if (!built) return std::unexpected(std::move(built.error()));
        plan = std::move(*built);
    }

    // A dry run that finds every file shows what the manifests would carry of
    // the other platforms; the publish settles that itself before it uploads anything.
    const std::string missing = join_missing_sources(plan);
    // Stays empty outside a dry run, so the real run's output has no section on other platforms at
    // this point.
    std::vector<OtherPlatform> others;
    if (args.dry_run && !manifest_only && missing.empty()) {
        auto read = read_plan_other_platforms(*manifest, *type, platform);
        if (!read) return std::unexpected(new_failure_error(read.error().chain()));
        others = std::move(*read);
    }

    // Filled by position. Several neighbours are plain text, so two swapped values would still
    // compile.
    const PublishPlanHeader header{manifest->name,
                                   manifest->version,
                                   std::string(package_type_name(*type)),
                                   manifest->uuid.value_or(""),
                                   platform,
                                   format_text("{}/packages.json", package_type_store_folder(*type)),
                                   args.dry_run,
                                   manifest_only};
    if (args.json) {
        JsonValue document = publish_plan_json(header, plan);
        if (!others.empty()) document["other_platforms"] = other_platforms_json(others);
        print_json_line(document);
    } else {
        console().write_out(publish_plan_text(header, plan) + other_platforms_text(others, manifest->version));
    }

    // The plan is already printed when missing files turn a dry run into an error, so the user
    // sees both. A real run goes on past them, and upload_exports then lists them and stops the
    // publish before a manifest goes up.
    if (args.dry_run) {
        if (!missing.empty()) return std::unexpected(new_data_error(format_text("导出文件缺失: {}", missing)));
        return {};
    }
    // Keys are normalised paths, as first_reading normalises its path before the lookup:
    // "out/../a.js" and "a.js" must meet. Plan entries without a checksum are left out and get
    // read during the upload.
    FirstReadings first_readings;
    for (const PublishPlanEntry& entry : plan)
        if (entry.checksum)
            first_readings.emplace(entry.local_path.lexically_normal(), ChunkedChecksum{*entry.checksum, entry.chunk_sha256});
    // The platform of the plan is the platform of the upload.
    if (auto published =
            publish_package(manifest_path, args.force, manifest_only, args.skip_check, platform, first_readings);
        !published)
        return std::unexpected(new_failure_error(published.error().chain()));
    return {};
}

}  // namespace tovik
