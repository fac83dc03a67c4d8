/*
 * Builds the next local manifest by starting from the store's JSON and adding local values only
 * under keys it lacks, so the store wins every conflict. It works on JSON values, not on the
 * parsed manifest type.
 */
#include "update/app_manifest_merge.hpp"

#include "files/text_file.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

namespace {

// Reading and parsing failures both become none, which the merge treats as nothing to keep.
std::optional<JsonValue> read_local_document(const std::filesystem::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    auto value = parse_json_value(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

Result<std::string> merge_local_manifest_fields(const std::filesystem::path& local_manifest,
                                                std::string_view remote_text) {
    auto parsed = parse_json_value(remote_text);
    if (!parsed) return fail(std::move(parsed.error()));
    JsonValue remote = std::move(*parsed);
    if (auto local = read_local_document(local_manifest); local && local->is_object()) {
        for (const char* key : {"auto_update", "update_check_after"}) {
            if (local->contains(key) && remote.is_object() && !remote.contains(key)) remote[key] = (*local)[key];
        }
        for (const char* key : {"dependencies-core", "dependencies-sys", "dependencies-web", "dependencies-model"}) {
            const auto found = local->find(key);
            if (found == local->end() || !found->is_object()) continue;
            if (!remote.is_object()) return fail("远程 tovik.json 不是对象");
            if (!remote.contains(key)) remote[key] = JsonValue::object();
            // This reference is taken after the missing map has been added, so it refers to the
            // final element.
            JsonValue& remote_map = remote[key];
            // A remote value that is not an object is left as the store has it, and the local
            // entries under that key are dropped.
            if (!remote_map.is_object()) continue;
            for (const auto& [name, requirement] : found->items())
                if (!remote_map.contains(name)) remote_map[name] = requirement;
        }
    }
    return value_to_pretty_json(remote);
}

}  // namespace tovik
