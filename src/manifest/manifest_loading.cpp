/*
 * Turns a manifest file into a checked TovikConfig. load_manifest_checked reads the text and hands
 * it to parse_manifest_checked, which parses it and runs validate_manifest before the value is
 * given out. A caller that already holds the text can enter at the parse step. Each step returns
 * its error at once, so a later one runs only on the result of a successful earlier one.
 */
#include "manifest/manifest_loading.hpp"

#include "manifest/package_type.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {
namespace {

// An absent type gives false; " App " is trimmed and folded to "app" and gives true.
bool is_app_type(const std::optional<std::string>& type) {
    return type && to_lower_ascii(trim_unicode(*type)) == "app";
}

}  // namespace

std::expected<void, TovikError> validate_manifest(const TovikConfig& manifest, bool manifest_only) {
    if (is_blank(manifest.name)) return std::unexpected(new_data_error("tovik.json 缺少 name"));
    if (is_blank(manifest.version)) return std::unexpected(new_data_error("tovik.json 缺少 version"));
    if (!manifest.type || is_blank(*manifest.type)) return std::unexpected(new_data_error("tovik.json 缺少 type"));
    // A type outside the known names, such as "foo", is not refused here: it only needs exports,
    // like the other non-app types. manifest_package_type is the function that rejects it.
    if (!manifest_only && !is_app_type(manifest.type) && manifest.exports.empty() &&
        manifest.platform_exports.empty()) {
        return std::unexpected(new_data_error(
            "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only"));
    }
    // Only the keys are checked, not the maps under them: "system" passes, while "app" fails
    // because it is no dependency kind.
    for (const auto& [kind, dependencies] : manifest.test_dependency) {
        if (!parse_dependency_kind(kind)) {
            return std::unexpected(new_data_error("test-dependency 包含未知包类型: " + kind));
        }
    }
    return {};
}

std::expected<std::string, TovikError> read_manifest_text(const std::filesystem::path& path) {
    Result<std::string> text = read_utf8_file(path);
    if (!text) return std::unexpected(new_data_error(format_text("读取 {} 失败: {:#}", display_path(path), text.error())));
    return std::move(*text);
}

std::expected<TovikConfig, TovikError> load_manifest_checked(const std::filesystem::path& path, bool manifest_only) {
    auto text = read_manifest_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_manifest_checked(path, *text, manifest_only);
}

// The path serves only the error message; the file is not opened here.
std::expected<TovikConfig, TovikError> parse_manifest_checked(const std::filesystem::path& path, std::string_view text,
                                                              bool manifest_only) {
    Result<TovikConfig> manifest = parse_manifest_json(text);
    if (!manifest) return std::unexpected(new_data_error(format_text("解析 {} 失败: {:#}", display_path(path), manifest.error())));
    if (auto valid = validate_manifest(*manifest, manifest_only); !valid) return std::unexpected(valid.error());
    return std::move(*manifest);
}

}  // namespace tovik
