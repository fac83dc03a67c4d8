/*
 * Reads an application's manifest from the local folder or from the store, and prints its summary.
 * Both readers fetch text, parse it with the same parser and add their own context to a failure,
 * so a caller can tell a read error from a parse error. The store reader also hands on the raw
 * text, which the later merge with the local manifest works from. The remaining functions check
 * the store manifest's name and word the errors of the update step.
 */
#include "update/app_manifest.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "fetch/remote_reads.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/local_documents.hpp"
#include "files/text_file.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

namespace {

constexpr std::string_view manifest_file_name = tool_files::manifest;

Result<TovikConfig> read_manifest_file(const std::filesystem::path& path) {
    struct stat info {};
    // Tested before reading so that a missing file gets its own message; any other `stat` failure
    // ends here too, without the system's error.
    if (::stat(path.c_str(), &info) != 0) return fail(format_text("配置文件 {} 不存在", manifest_file_name));
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()).context(format_text("读取配置文件 {} 失败", manifest_file_name)));
    auto manifest = parse_manifest_json(*text);
    if (!manifest)
        return fail(std::move(manifest.error()).context(format_text("解析配置文件 {} 失败", manifest_file_name)));
    return std::move(*manifest);
}

}  // namespace

Result<TovikConfig> read_local_manifest() {
    LocalDocuments* documents = current_local_documents();
    std::optional<TovikConfig> storage;
    // Without current local documents there is no slot to keep the parsed manifest in, and null is
    // passed.
    auto manifest = read_kept(documents ? &documents->manifest : nullptr, local_state_path(manifest_file_name), storage,
                              read_manifest_file);
    if (!manifest) return fail(std::move(manifest.error()));
    // A manifest placed in `storage` belongs to this call and can be moved out. Otherwise the
    // result points to one held elsewhere, which must stay intact and is copied.
    if (storage) return std::move(*storage);
    return **manifest;
}

// Optional fields and empty sections print nothing, while the six fixed dependency counts are
// printed even when 0. The export list covers `exports` only, not `platform_exports`.
void print_app_info(const TovikConfig& manifest) {
    print_line("应用信息:");
    print_line(format_text("  名称: {}", manifest.name));
    print_line(format_text("  版本: {}", manifest.version));
    if (manifest.description) print_line(format_text("  描述: {}", *manifest.description));
    if (manifest.author) print_line(format_text("  作者: {}", *manifest.author));
    if (manifest.license) print_line(format_text("  许可证: {}", *manifest.license));
    print_line("");
    print_line("依赖统计:");
    print_line(format_text("  核心依赖 (应用): {} 个", manifest.dependencies_core.size()));
    print_line(format_text("  系统依赖 (库): {} 个", manifest.dependencies_sys.size()));
    print_line(format_text("  Web 依赖: {} 个", manifest.dependencies_web.size()));
    print_line(format_text("  设计插件: {} 个", manifest.dependencies_design_plugins.size()));
    print_line(format_text("  设计软件: {} 个", manifest.dependencies_design_soft.size()));
    print_line(format_text("  模型: {} 个", manifest.dependencies_model.size()));
    if (!manifest.test_dependency.empty()) {
        std::size_t names = 0;
        // Sums over the kinds: 2 names under one kind and 3 under another print 5. A name listed
        // under two kinds counts twice.
        for (const auto& [kind, dependencies] : manifest.test_dependency) names += dependencies.size();
        print_line(format_text("  测试依赖: {} 个", names));
    }
    if (!manifest.exports.empty()) {
        print_line("");
        print_line("导出文件:");
        for (const auto& [key, entry] : manifest.exports) print_line(format_text("  {} -> {}", key, entry.file));
    }
    if (!manifest.init.empty()) {
        print_line("");
        print_line("初始化脚本:");
        for (const auto& path : manifest.init) print_line(format_text("  {}", path));
    }
}

std::string remote_app_manifest_key(std::string_view app_name) { return format_text("app/{}/tovik.json", app_name); }

Result<RemoteAppManifest> fetch_remote_app_manifest(std::string_view app_name, const CancellationToken& token) {
    const std::string key = remote_app_manifest_key(app_name);
    auto text = read_location_text(key, token);
    if (!text) return fail(std::move(text.error()).context(format_text("下载 {} 失败", key)));
    auto manifest = parse_manifest_json(*text);
    if (!manifest) return fail(std::move(manifest.error()).context(format_text("解析 {} 失败", key)));
    // The text may be moved only here, after the parser has read it.
    return RemoteAppManifest{std::move(*manifest), std::move(*text)};
}

Result<void> require_app_manifest_name(const TovikConfig& store_manifest, std::string_view name) {
    // An exact comparison, so names that differ only in letter case are refused.
    if (store_manifest.name == name) return {};
    return fail(format_text("线上应用配置的 name 为 {}，与应用名 {} 不一致", store_manifest.name, name));
}

// Takes the finished result, so the call that creates the folder can be written directly as the
// argument.
Result<void> wrap_error_create_app_dir(Result<void> created) { return with_context(std::move(created), "创建应用目录失败"); }

Result<void> wrap_error_update_local_manifest(Result<void> written, std::string_view manifest_path) {
    return with_context(std::move(written), format_text("更新本地 tovik.json 失败: {}", manifest_path));
}

}  // namespace tovik
