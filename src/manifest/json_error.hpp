// Failures of the JSON readers. A reading failure is an Error whose text is the
// reader's message ("missing field `name` at line 3 column 1"); it carries a
// tag for its kind and, when read from text, the details "line" and "column".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

enum class JsonErrorKind {
    eof,                  // the text ended where a value was expected
    syntax,               // malformed JSON, also a byte-order mark or nesting beyond 127 levels
    invalid_type,         // a value of the wrong kind ("invalid type: null, expected a string")
    invalid_value,        // the right kind but an unusable value (a negative size)
    invalid_length,       // an array form with the wrong number of elements
    missing_field,        // a required member is missing
    duplicate_field,      // a member of a record given twice
    trailing_characters,  // something after the document or after the last expected element
    unmatched_variant,    // a value that fits no shape of an entry
};

// The kind of a JSON reading failure, or none for any other error.
std::optional<JsonErrorKind> json_error_kind(const Error& error);

// The position that a failure read from text carries (1-based line; column of
// the last character read, counted in characters).
std::optional<long long> json_error_line(const Error& error);
std::optional<long long> json_error_column(const Error& error);

struct JsonPosition {
    long long line = 1;
    long long column = 0;
};

// Builds a reading failure; with a position the text ends " at line L column C".
Error make_json_error(JsonErrorKind kind, std::string message, std::optional<JsonPosition> position);

// "invalid type: {found}, expected {expected}".
std::string invalid_type_message(std::string_view found, std::string_view expected);

// How a failure names a value that was found: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const JsonValue& value);

}  // namespace tovik
