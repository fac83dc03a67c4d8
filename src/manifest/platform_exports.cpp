// Choosing a manifest's export map for a platform, and the check that the
// chosen files hold a program for it.
#include <vector>

#include "manifest/platform.hpp"
#include "manifest/tovik_config.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

std::optional<PlatformExports> select_platform_exports(const TovikConfig& manifest, std::string_view platform) {
    if (manifest.platform_exports.empty()) return PlatformExports{&manifest.exports, std::nullopt};
    // The manifest's keys are compared as written: only normalised keys can match.
    const auto found = manifest.platform_exports.find(normalize_platform(platform));
    if (found == manifest.platform_exports.end()) return std::nullopt;
    return PlatformExports{&found->second, found->first};
}

std::optional<std::string> check_platform_executable_export(const ExportsMap& exports, std::string_view platform) {
    const std::optional<std::string_view> suffix = platform_executable_extension(platform);
    if (!suffix) return std::nullopt;

    std::vector<std::string_view> candidates;
    for (const auto& [name, entry] : exports) {
        if (is_executable_candidate(entry.file)) candidates.push_back(entry.file);
    }
    if (candidates.empty()) return std::nullopt;
    for (std::string_view file : candidates) {
        if (file.size() >= suffix->size() && to_lower_ascii(file.substr(file.size() - suffix->size())) == *suffix) {
            return std::nullopt;
        }
    }

    std::string listed;
    for (std::string_view file : candidates) {
        if (!listed.empty()) listed += ", ";
        listed.append(file);
    }
    return format_text(
        "导出文件没有 {} 产物（当前平台 {}）；实际导出: {}。请检查 tovik.json 的 platform-exports 是否按平台写上了正确后缀。",
        *suffix, normalize_platform(platform), listed);
}

}  // namespace tovik
