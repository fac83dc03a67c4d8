/*
 * Turns a manifest and a platform into the list of uploads a publish would make, then renders that
 * list as JSON or as text. Building takes two passes over one export map: the first judges the
 * targets and resolves the source paths, the second reads the files that exist and records their
 * digests. The renderers work from the finished entries and a header of run facts, and touch no
 * files.
 */
#include "authoring/publish_plan.hpp"

#include "authoring/publish_rules.hpp"
#include "authoring/publish_upload.hpp"
#include "base/text_format.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/platform.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a path whose status cannot be read count as missing instead of
// throwing. A folder passes too; the read that follows decides whether the content is usable.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

}  // namespace

std::expected<std::vector<PublishPlanEntry>, TovikError> build_publish_plan(const TovikConfig& manifest,
                                                                           PackageType type,
                                                                           const fs::path& package_dir,
                                                                           std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    if (!selected) return std::unexpected(new_data_error(format_text("当前平台 {} 未在 platform-exports 中配置", platform)));
    const ExportsMap& exports = *selected->exports;
    if (exports.empty())
        return std::unexpected(new_data_error("没有可导出的文件；需求 / 训练类包请使用 --manifest-only"));
    // Built from the key the selection matched, which may be absent, and not from the requested
    // `platform` text.
    const std::string version_prefix =
        format_version_prefix(format_text("{}/{}", package_type_store_folder(type), manifest.name), manifest.version, selected->platform_key);

    // Every path is checked before any file is touched.
    std::vector<ExportSource> sources;
    // Judged over the whole map at once, since a repeated target only shows against the other
    // exports.
    const auto refused =
        refused_export_targets(type, manifest.name, exports, manifest.init, selected->platform_key.has_value());
    for (const auto& [key, entry] : exports) {
        if (const auto problem = refused.find(key); problem != refused.end())
            return std::unexpected(new_data_error(problem->second));
        auto source = resolve_export_source(package_dir, key);
        if (!source) return std::unexpected(new_data_error(source.error().chain()));
        // One source per export, in map order; the second pass pairs them by position.
        sources.push_back(std::move(*source));
    }

    std::vector<PublishPlanEntry> plan;
    // Steps through `sources` alongside the map. Skipping an entry in only one of the two loops
    // would pair a key with another export's file.
    std::size_t i = 0;
    for (const auto& [key, entry] : exports) {
        const ExportSource& source = sources[i++];
        PublishPlanEntry planned{key, version_prefix + entry.file, metadata_readable(source.path), std::nullopt,
                                 source.path};
        // A missing file does not fail the plan: its entry stays, with no checksum and no chunk
        // digests.
        if (planned.exists) {
            auto reading = read_export_content(source);
            if (!reading)
                return std::unexpected(new_failure_error(format_text("计算校验失败: {:#}", reading.error())));
            planned.checksum = std::move(reading->checksum);
            planned.chunk_sha256 = std::move(reading->chunk_sha256);
        }
        plan.push_back(std::move(planned));
    }
    return plan;
}

// An entry without a checksum still gets the field, holding an empty JsonValue, so the file
// objects share one shape.
JsonValue publish_plan_json(const PublishPlanHeader& header, const std::vector<PublishPlanEntry>& entries) {
    JsonValue files = JsonValue::array();
    for (const PublishPlanEntry& entry : entries) {
        files.push_back(JsonValue{{"source", entry.source},
                                  {"remote", entry.remote},
                                  {"exists", entry.exists},
                                  {"checksum", entry.checksum ? file_checksum_to_json_value(*entry.checksum) : JsonValue()}});
    }
    return JsonValue{{"dry_run", header.dry_run},
                     {"files", std::move(files)},
                     {"index", header.index_key},
                     {"manifest_only", header.manifest_only},
                     {"name", header.name},
                     {"platform", header.platform},
                     {"type", header.type},
                     {"uuid", header.uuid},
                     {"version", header.version}};
}

std::string publish_plan_text(const PublishPlanHeader& header, const std::vector<PublishPlanEntry>& entries) {
    std::string text = format_text("包: {} {} ({})\n", header.name, header.version, header.type);
    // Only the text form shows a placeholder for a missing uuid; the JSON form passes the empty
    // string through.
    text += format_text("UUID: {}\n", header.uuid.empty() ? std::string("<publish 时生成>") : header.uuid);
    text += format_text("平台: {}\n索引: {}\n", header.platform, header.index_key);
    for (const PublishPlanEntry& entry : entries) {
        text += format_text("  {} -> {}{}\n", entry.source, entry.remote, entry.exists ? "" : "  (缺失)");
        if (entry.checksum) text += format_text("    sha256={} sampled={}\n", entry.checksum->sha256, entry.checksum->sampled);
    }
    return text;
}

}  // namespace tovik
