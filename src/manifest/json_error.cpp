/*
 * Builds JSON errors that callers can examine without parsing their text, and words the values
 * found in them. The kind travels as a tag on the general Error, the position as two numeric
 * details. The query functions read these back, so both sides must agree on the tag texts and
 * detail names.
 */
#include "manifest/json_error.hpp"

#include <array>
#include <utility>

#include "manifest/pretty_json_writer.hpp"

namespace tovik {

namespace {

// Used in both directions, from kind to tag and back. A kind without a row would get an empty tag
// and could not be recognised later, so a new kind needs a row and a larger array size.
constexpr std::array<std::pair<JsonErrorKind, std::string_view>, 9> kind_tags{{
    {JsonErrorKind::eof, "json:eof"},
    {JsonErrorKind::syntax, "json:syntax"},
    {JsonErrorKind::invalid_type, "json:invalid-type"},
    {JsonErrorKind::invalid_value, "json:invalid-value"},
    {JsonErrorKind::invalid_length, "json:invalid-length"},
    {JsonErrorKind::missing_field, "json:missing-field"},
    {JsonErrorKind::duplicate_field, "json:duplicate-field"},
    {JsonErrorKind::trailing_characters, "json:trailing-characters"},
    {JsonErrorKind::unmatched_variant, "json:unmatched-variant"},
}};

std::string_view tag_of(JsonErrorKind kind) {
    for (const auto& [k, tag] : kind_tags)
        if (k == kind) return tag;
    return {};
}

}  // namespace

Error make_json_error(JsonErrorKind kind, std::string message, std::optional<JsonPosition> position) {
    if (position)
        message += " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
    Error error(std::move(message));
    error.tag(tag_of(kind));
    // Without a position, as for errors from a generic value, neither detail is set.
    if (position) {
        error.set_detail("line", position->line);
        error.set_detail("column", position->column);
    }
    return error;
}

// Gives none for an error that carries no tag from the table, such as a file error.
std::optional<JsonErrorKind> json_error_kind(const Error& error) {
    for (const auto& [kind, tag] : kind_tags)
        if (error.has_tag(tag)) return kind;
    return std::nullopt;
}

std::optional<long long> json_error_line(const Error& error) { return error.detail("line"); }

std::optional<long long> json_error_column(const Error& error) { return error.detail("column"); }

// `expected` is inserted as given, so it must bring its own article, as in "a string".
std::string invalid_type_message(std::string_view found, std::string_view expected) {
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return message;
}

std::string describe_json_value(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Unsigned and signed integers are read through their own types, so 18446744073709551615
        // and -1 both print exactly.
        case JsonValue::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case JsonValue::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case JsonValue::value_t::number_float: return "floating point `" + format_json_float(value.get<double>()) + "`";
        case JsonValue::value_t::string: {
            std::string out = "string ";
            // Appends the text in its JSON form, unlike numbers and booleans, which stand in
            // backquotes.
            append_json_string(out, value.get_ref<const std::string&>());
            return out;
        }
        // Arrays and objects are named by kind only; their contents stay out of the message.
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        default: return "unit value";
    }
}

}  // namespace tovik
