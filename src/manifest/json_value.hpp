// Generic JSON values: any document held as a tree, objects sorted by the byte
// order of their keys, and the one pretty text form in which documents are
// written.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tovik {

// null, boolean, number (unsigned 64-bit, signed 64-bit for negative integers,
// or double), string, array, or object (std::map ordered by key bytes).
using JsonValue = nlohmann::json;

// Reads exactly one JSON value of any kind. Only spaces, tabs, line feeds and
// carriage returns may surround it; a key repeated within an object keeps its
// last value; at most 127 arrays and objects nest inside one another. The
// error carries the line and column at which reading stopped.
Result<JsonValue> parse_json_value(std::string_view text);

// The pretty form: two spaces per level, ": " after keys, "{}" and "[]" for
// empty containers, no line break after the last character.
std::string value_to_pretty_json(const JsonValue& value);

// The compact form on one line (object members in ascending key order,
// non-ASCII characters as UTF-8, malformed UTF-8 replaced by U+FFFD).
std::string value_to_compact_json(const JsonValue& value);

}  // namespace tovik
