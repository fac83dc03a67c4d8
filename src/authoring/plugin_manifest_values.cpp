/*
 * Looks up JSON members and turns them into text, each string reader building on the one before
 * it, so that a rule can ask for a member without testing the kind of its parent first.
 */
#include "authoring/plugin_manifest_values.hpp"

#include "base/unicode_text.hpp"

namespace tovik::plugin_rules {

const JsonValue* find_member(const JsonValue& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    // A member holding JSON null is found, not absent. The pointer leads into `value` and is good
    // only while that lives unchanged.
    return it == value.end() ? nullptr : &*it;
}

std::string json_text(const JsonValue& value) {
    return value_to_compact_json(value);
}

std::string string_member(const JsonValue& value, std::string_view key) {
    const JsonValue* member = find_member(value, key);
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

std::string trimmed_member(const JsonValue& value, std::string_view key) {
    return trim_unicode(string_member(value, key));
}

}  // namespace tovik::plugin_rules
