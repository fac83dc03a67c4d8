#include "authoring/publish_platforms.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "integrity/checksum.hpp"
#include "manifest/tovik_config.hpp"
#include "store/store_reads.hpp"

namespace tovik {

namespace {

// The platform's map and its "{platform}/…" checksum entries, from the text
// of its platform manifest, which must be this package's of this version.
Result<void> take_platform_entries(OtherPlatform& other, std::string_view text, std::string_view name,
                                   std::string_view version) {
    auto document = parse_json_value(text);
    if (!document) return fail(std::move(document.error()));
    auto manifest = manifest_from_value(*document);
    if (!manifest) return fail(std::move(manifest.error()));
    if (const std::string stored = trim_unicode(manifest->name); stored != name)
        return fail(format_text("平台清单的 name 为 {}，与包名 {} 不一致", stored, name));
    if (const std::string stored = trim_unicode(manifest->version); stored != version)
        return fail(format_text("平台清单的 version 为 {}，与发布版本 {} 不一致", stored, version));
    const auto maps = document->find("platform-exports");
    if (maps == document->end() || !maps->is_object() || !maps->contains(other.platform))
        return fail(format_text("清单中没有平台 {} 的导出", other.platform));
    other.exports = (*maps)[other.platform];

    const std::string own_prefix = other.platform + "/";
    const auto checksums = document->find("checksums");
    if (checksums == document->end() || !checksums->is_object()) return {};
    for (const auto& [key, value] : checksums->items()) {
        if (!key.starts_with(own_prefix)) continue;
        if (auto checksum = file_checksum_from_value(value)) other.checksums.emplace(key, std::move(*checksum));
    }
    return {};
}

}  // namespace

std::vector<std::string> other_platform_keys(const TovikConfig& manifest, std::string_view own) {
    std::vector<std::string> keys;
    for (const auto& [key, exports] : manifest.platform_exports)
        if (key != own) keys.push_back(key);
    return keys;
}

Result<std::vector<OtherPlatform>> read_other_platforms(std::string_view prefix, std::string_view name,
                                                        std::string_view version,
                                                        const std::vector<std::string>& platforms,
                                                        std::string_view bucket) {
    std::vector<OtherPlatform> others;
    for (const std::string& platform : platforms) {
        OtherPlatform other{platform, format_text("{}/{}/{}/tovik.json", prefix, version, platform), std::nullopt, {}};
        const auto unusable = [&](Error cause) {
            return fail(std::move(cause).context(format_text("读取平台清单失败，已中止发布: {}", other.manifest_key)));
        };
        auto stored = s3_get_object_opt(bucket, other.manifest_key);
        if (!stored) return unusable(Error(std::move(stored.error())));
        if (*stored) {
            if (auto taken = take_platform_entries(other, **stored, name, version); !taken) return unusable(std::move(taken.error()));
        }
        others.push_back(std::move(other));
    }
    return others;
}

JsonValue with_other_platforms(JsonValue document, std::string_view own, const ChecksumMap& this_run,
                               const std::vector<OtherPlatform>& others) {
    JsonValue maps = JsonValue::object();
    if (const auto current = document.find("platform-exports"); current != document.end() && current->is_object()) {
        if (const auto map = current->find(own); map != current->end()) maps[std::string(own)] = std::move(*map);
    }
    ChecksumMap checksums = this_run;
    for (const OtherPlatform& other : others) {
        if (!other.exports) continue;
        maps[other.platform] = *other.exports;
        checksums.insert(other.checksums.begin(), other.checksums.end());
    }
    document["platform-exports"] = std::move(maps);
    return with_checksums(std::move(document), checksums);
}

std::string other_platforms_text(const std::vector<OtherPlatform>& others, std::string_view version) {
    if (others.empty()) return {};
    std::string text = "其他平台:\n";
    for (const OtherPlatform& other : others) {
        text += other.exports ? format_text("  {}: 沿用 {}\n", other.platform, other.manifest_key)
                              : format_text("  {}: 尚未发布 {}（{} 不存在），上传的清单不含该平台\n", other.platform,
                                            version, other.manifest_key);
    }
    return text;
}

JsonValue other_platforms_json(const std::vector<OtherPlatform>& others) {
    JsonValue list = JsonValue::array();
    for (const OtherPlatform& other : others)
        list.push_back(JsonValue{{"carried", other.exports.has_value()},
                                 {"manifest", other.manifest_key},
                                 {"platform", other.platform}});
    return list;
}

}  // namespace tovik
