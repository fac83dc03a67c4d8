// Small readers of generic JSON values shared by the design-plugin rules:
// member lookup, the texts shown in check details, trimmed strings.
#pragma once

#include <string>
#include <string_view>

#include "manifest/json_value.hpp"

namespace tovik::plugin_rules {

// The detail of an absent member (and, where a rule says so, one of the wrong kind).
inline constexpr std::string_view missing_text = "<缺失>";

// The member `key` of an object; nullptr when absent or when `value` is no object.
const JsonValue* find_member(const JsonValue& value, std::string_view key);
// Compact JSON text of a value (a string shows with its quotes).
std::string json_text(const JsonValue& value);
// The member's string as written; empty when absent or not a string.
std::string string_member(const JsonValue& value, std::string_view key);
// The member's string trimmed of white space; empty when absent or not a string.
std::string trimmed_member(const JsonValue& value, std::string_view key);

}  // namespace tovik::plugin_rules
