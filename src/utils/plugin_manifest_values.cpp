/*
 * Reads values out of JSON documents without throwing on absent members or wrong types: the text
 * readers build on find_member and fall back to an empty string, and a parse error becomes a
 * failed Result.
 */
#include "utils/plugin_manifest_values.hpp"

#include "utils/unicode_text.hpp"

namespace tovik::plugin_rules {

// The pointer refers into `value`, so it is good only while that document lives and keeps the
// member.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string string_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* member = find_member(value, key);
    // A member of another type counts as absent: the number 5 gives an empty text, not "5".
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

std::string trimmed_member(const nlohmann::json& value, std::string_view key) {
    return trim_unicode(string_member(value, key));
}

Result<nlohmann::json> parse_json_document(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return fail(e.what());
    }
}

}  // namespace tovik::plugin_rules
