/*
 * Works on manifests and checksum maps in memory and leaves files and the store to the caller.
 * collect_export_checksums goes by export keys, the map functions by the keys checksum_key makes,
 * and the two kinds must not be mixed. A merged map starts as this run's records, takes in the
 * stored ones, loses outdated platform copies and is then attached by with_checksums; what was put
 * in first wins.
 */
#include "authoring/publish_checksums.hpp"

#include <vector>

#include "base/text_format.hpp"
#include "integrity/checksum.hpp"
#include "manifest/export_paths.hpp"

namespace tovik {

// On an error the document may already be partly changed: entries are handled in key order, so a
// second key that is missing is noticed after the first entry got its digest. Callers should not
// use the document after a failure.
Result<bool> collect_export_checksums(JsonValue& document, const std::optional<std::string>& platform_key,
                                      const std::map<std::string, std::string>& digests) {
    if (!document.is_object()) return fail("tovik.json 不是 JSON 对象");
    JsonValue* target = nullptr;
    if (platform_key) {
        if (!document.contains("platform-exports")) document["platform-exports"] = JsonValue::object();
        JsonValue& platform_exports = document["platform-exports"];
        if (!platform_exports.is_object()) return fail("tovik.json 的 platform-exports 不是对象");
        if (!platform_exports.contains(*platform_key)) platform_exports[*platform_key] = JsonValue::object();
        // Taken once the member exists; no sibling is added afterwards, so the pointer holds
        // through the loop.
        target = &platform_exports[*platform_key];
    } else {
        if (!document.contains("exports")) document["exports"] = JsonValue::object();
        target = &document["exports"];
    }
    if (!target->is_object()) return fail("tovik.json 的 exports 不是对象");

    bool changed = false;
    for (const auto& [export_key, digest] : digests) {
        const auto it = target->find(export_key);
        if (it == target->end()) return fail(format_text("清单中缺少导出条目: {}", export_key));
        JsonValue& entry = *it;
        if (entry.is_string()) {
            // The new object copies the old text before the assignment replaces the string it came
            // from.
            entry = JsonValue{{"file", entry.get<std::string>()}, {"sha256", digest}};
            changed = true;
        } else if (entry.is_object()) {
            const auto sha = entry.find("sha256");
            // An equal digest is left alone, so publishing unchanged files again gives false and
            // the caller need not rewrite the manifest.
            if (sha == entry.end() || !sha->is_string() || sha->get_ref<const std::string&>() != digest) {
                entry["sha256"] = digest;
                changed = true;
            }
        } else {
            return fail(format_text("不支持的导出条目格式: {}", export_key));
        }
    }
    return changed;
}

std::string checksum_key(const std::optional<std::string>& platform_key, std::string_view file) {
    // For example, "./bin/a.so" becomes "bin/a.so", and with the platform key "linux-x64" it
    // becomes "linux-x64/bin/a.so".
    const std::string bare = strip_leading_dot_slash(file);
    return platform_key ? *platform_key + "/" + bare : bare;
}

void add_stored_checksums(ChecksumMap& merged, const JsonValue& stored_manifest) {
    if (!stored_manifest.is_object()) return;
    const auto checksums = stored_manifest.find("checksums");
    if (checksums == stored_manifest.end() || !checksums->is_object()) return;
    for (const auto& [key, value] : checksums->items()) {
        if (merged.contains(key)) continue;
        auto checksum = file_checksum_from_value(value);
        if (checksum) merged.emplace(key, std::move(*checksum));
    }
}

void drop_platform_copies_of(ChecksumMap& merged, const ChecksumMap& this_run) {
    // Keys are gathered first, because erasing an entry inside the loop would invalidate the
    // iterator it stands on.
    std::vector<std::string> dropped;
    for (const auto& [key, checksum] : merged) {
        const auto slash = key.find('/');
        if (slash == std::string::npos || this_run.contains(key)) continue;
        if (this_run.contains(key.substr(slash + 1))) dropped.push_back(key);
    }
    for (const std::string& key : dropped) merged.erase(key);
}

JsonValue with_checksums(JsonValue document, const ChecksumMap& checksums) {
    JsonValue map = JsonValue::object();
    for (const auto& [key, checksum] : checksums) map[key] = file_checksum_to_json_value(checksum);
    // Replaces any earlier map as a whole. An empty map is still written as an empty object, so
    // the member is there for later readers.
    document["checksums"] = std::move(map);
    return document;
}

}  // namespace tovik
