/*
 * Turns TOML text into a `ToolConfig` and back. Both directions walk the `s3_fields` table, so a
 * field added there is read and written alike. Reading reports the first problem with its kind and
 * position; writing builds the text by hand to keep a fixed layout. Only the known fields live in
 * the record, so a load followed by a save drops comments and other keys.
 */
#include "config/config_toml.hpp"

#include <utility>

#include <toml++/toml.h>

#include "manifest/pretty_json_writer.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// The keys of the table `s3`, in the order they are written.
constexpr std::pair<std::string_view, std::optional<std::string> S3Config::*> s3_fields[] = {
    {"endpoint", &S3Config::endpoint},     {"bucket", &S3Config::bucket},         {"region", &S3Config::region},
    {"access_key", &S3Config::access_key}, {"secret_key", &S3Config::secret_key},
};

std::string_view kind_name(toml::node_type type) {
    switch (type) {
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "date-time";
        case toml::node_type::none: break;
    }
    // Reached for `none`, which breaks out of the switch, and for a value outside the enumeration.
    return "nothing";
}

std::string place(const toml::source_position& at) {
    return format_text("at line {}, column {}", at.line, at.column);
}

Error wrong_kind(const toml::node& node, std::string_view expected) {
    return Error(format_text("invalid type: {}, expected {} {}", kind_name(node.type()), expected,
                             place(node.source().begin)));
}

// Reads `key` of `table` as text when it is there.
Result<void> read_text(const toml::table& table, std::string_view key, std::optional<std::string>& field) {
    const toml::node* node = table.get(key);
    // The field stays absent, which callers can tell from an empty text; a missing key is not an
    // error.
    if (node == nullptr) return {};
    const auto* text = node->as_string();
    // `as_string` gives null for every other kind, so a number or boolean is refused and not
    // turned into text.
    if (text == nullptr) return fail(wrong_kind(*node, "a string"));
    field = text->get();
    return {};
}

Result<S3Config> read_s3_table(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return fail(wrong_kind(node, "struct S3Config"));
    S3Config s3;
    // Each entry pairs a key with a pointer to a member, and `s3.*field` picks that member of this
    // record. The first value of the wrong kind ends the reading.
    for (const auto& [key, field] : s3_fields)
        if (auto read = read_text(*table, key, s3.*field); !read) return std::unexpected(read.error());
    return s3;
}

// A TOML basic string that reads back as `value`. The escapes of a JSON
// string are TOML's too; TOML wants DEL escaped as well, and a DEL byte only
// ever stands for itself in UTF-8.
std::string toml_basic_string(std::string_view value) {
    std::string json;
    append_json_string(json, value);
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '\x7f') out += "\\u007f";
        else out += c;
    }
    return out;
}

// Writes nothing for an absent value. The key goes out without quotes, so it must be a valid bare
// TOML key.
Result<void> append_line(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return {};
    // The message names the key and leaves the value out, since the value may be a secret.
    if (!is_valid_utf8(*value)) return fail(format_text("the value of `{}` is not valid UTF-8", key));
    out.append(key).append(" = ").append(toml_basic_string(*value)).append("\n");
    return {};
}

}  // namespace

Result<ToolConfig> parse_tool_config(std::string_view text) {
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The library's exception is turned into a failed result here, so callers handle a syntax
        // error like a wrong kind.
        return fail(format_text("{} {}", e.description(), place(e.source().begin)));
    }
    ToolConfig config;
    if (auto read = read_text(document, "platform", config.platform); !read) return std::unexpected(read.error());
    if (const toml::node* s3 = document.get("s3")) {
        auto table = read_s3_table(*s3);
        if (!table) return std::unexpected(table.error());
        config.s3 = std::move(*table);
    }
    return config;
}

Result<std::string> render_tool_config(const ToolConfig& config) {
    std::string out;
    // Must come before the header: a `platform` line after `[s3]` would belong to that table, and
    // `parse_tool_config` looks for it at the top level.
    if (config.platform) {
        if (auto line = append_line(out, "platform", config.platform); !line) return std::unexpected(line.error());
        out += "\n";
    }
    // Written even when no field follows, so an empty record gives `[s3]` alone, which parses back
    // to a record with every field absent.
    out += "[s3]\n";
    for (const auto& [key, field] : s3_fields)
        if (auto line = append_line(out, key, config.s3.*field); !line) return std::unexpected(line.error());
    return out;
}

}  // namespace tovik
