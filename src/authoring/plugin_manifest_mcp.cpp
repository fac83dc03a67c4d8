/*
 * Checks one MCP tool description and writes its findings into the caller's CheckReport; nothing
 * is returned, and a finding in one member does not keep the next member from being checked.
 * check_mcp_tool settles the name first, because the trimmed name, or the caller's label when
 * there is none, is the text that later findings show. Schemas pass through two stages:
 * check_schema_member decides on presence and kind, and hands an object on to
 * check_schema_dialect. The one state that outlives a call is the caller's map of seen names, so
 * tools that must not share a name have to be checked with the same map.
 */
#include "authoring/plugin_manifest_mcp.hpp"

#include "authoring/plugin_manifest_values.hpp"
#include "base/text_format.hpp"
#include "base/unicode_chars.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

using plugin_rules::find_member;
using plugin_rules::json_text;
using plugin_rules::missing_text;
using plugin_rules::trimmed_member;

namespace {

// The limits are compared with counts of code points, not bytes: a title of 120 Chinese characters
// of three UTF-8 bytes each takes 360 bytes and still passes, as only a count above the limit is
// reported.
constexpr std::size_t max_name_chars = 128;
constexpr std::size_t max_title_chars = 120;
constexpr std::size_t max_description_chars = 500;

// The published identifiers of the recognised JSON Schema dialects.
constexpr std::string_view known_schema_dialects[] = {
    "https://json-schema.org/draft/2020-12/schema",
    "https://json-schema.org/draft/2019-09/schema",
    "http://json-schema.org/draft-07/schema#",
    "http://json-schema.org/draft-04/schema#",
};

// Each of these must be a JSON boolean when it is present; an absent one is accepted.
constexpr std::string_view annotation_hints[] = {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"};

// Takes one whole UTF-8 character, so a character outside ASCII is refused by its length of two to
// four bytes before a byte of it is compared.
bool is_name_char(std::string_view ch) {
    if (ch.size() != 1) return false;
    const char c = ch.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Expects a trimmed name that is not empty; check_mcp_tool deals with the empty one. Length,
// characters and uniqueness are judged apart, so a single name can give up to three warnings.
void check_name(CheckReport& report, std::string_view label, const std::string& name, SeenToolNames& seen) {
    if (const std::size_t count = count_code_points(name); count > max_name_chars)
        push_check_warning(report, format_text("mcp 工具 name 长度合法: {}", name),
                           format_text("{} 字符，应为 1-{}", count, max_name_chars));
    for (std::string_view ch : split_utf8_chars(name)) {
        if (is_name_char(ch)) continue;
        push_check_warning(report, format_text("mcp 工具 name 字符集合法: {}", name),
                           format_text("包含 '{}'，仅允许 A-Z a-z 0-9 _ - .", ch));
        // One warning per name is enough: "a b c" is reported for its first blank and not again
        // for the second.
        break;
    }
    // A repeated name leaves the map as it is, so a third tool of that name is again reported
    // against the label of the first. The comparison is exact: "Scan" and "scan" are two names.
    if (const auto it = seen.find(name); it != seen.end())
        push_check_warning(report, format_text("mcp 工具 name 唯一: {}", name), format_text("与 {} 重复", it->second));
    else
        seen.emplace(name, std::string(label));
}

// `title` or `description`: a string of at most `limit` characters, counted as written.
void check_text_member(CheckReport& report, const JsonValue& tool, std::string_view member, std::size_t limit,
                       std::string_view display) {
    const JsonValue* value = find_member(tool, member);
    // Absence is accepted, but a JSON null is not absence: find_member returns it, and it is
    // reported below as not being a string.
    if (!value) return;
    if (!value->is_string()) {
        push_check_warning(report, format_text("mcp 工具 {} 为字符串: {}", member, display), json_text(*value));
        return;
    }
    if (const std::size_t count = count_code_points(value->get_ref<const std::string&>()); count > limit)
        push_check_warning(report, format_text("mcp 工具 {} 长度: {}", member, display),
                           format_text("{} 字符，建议不超过 {}", count, limit));
}

// The two flags act apart. `input_schema` turns an absent member into a finding, `inline_tool`
// turns a member of the wrong kind from a warning into a failure. So an inline tool without
// inputSchema gets a warning, while one with "inputSchema": [] fails.
void check_schema_member(CheckReport& report, const JsonValue& tool, std::string_view member, bool input_schema,
                         bool inline_tool, std::string_view display) {
    const JsonValue* schema = find_member(tool, member);
    if (!schema) {
        if (input_schema) push_check_warning(report, format_text("mcp 工具 inputSchema 存在: {}", display), std::string(missing_text));
        return;
    }
    if (!schema->is_object()) {
        std::string label = format_text("mcp 工具 {} 为对象: {}", member, display);
        if (inline_tool) push_check_failure(report, std::move(label), json_text(*schema));
        else push_check_warning(report, std::move(label), json_text(*schema));
        return;
    }
    check_schema_dialect(report, display, member, *schema, input_schema);
}

void check_annotations(CheckReport& report, const JsonValue& tool, std::string_view display) {
    const JsonValue* annotations = find_member(tool, "annotations");
    if (!annotations) return;
    if (!annotations->is_object()) {
        push_check_warning(report, format_text("mcp 工具 annotations 为对象: {}", display), json_text(*annotations));
        return;
    }
    if (const JsonValue* title = find_member(*annotations, "title"); title && !title->is_string())
        push_check_warning(report, format_text("mcp 工具 annotations.title 为字符串: {}", display), json_text(*title));
    for (std::string_view hint : annotation_hints) {
        // A hint written as text, such as "readOnlyHint": "true", is found but is no boolean, so
        // it is reported with its quotes.
        const JsonValue* value = find_member(*annotations, hint);
        if (value && !value->is_boolean())
            push_check_warning(report, format_text("mcp 工具 annotations.{} 为布尔值: {}", hint, display),
                               json_text(*value));
    }
}

// A tool may leave `transport` out; once it is there as an object, both the library and its uuid
// are expected in it.
void check_transport(CheckReport& report, const JsonValue& tool, const std::set<std::string>& declared,
                     std::string_view display) {
    const JsonValue* transport = find_member(tool, "transport");
    if (!transport) return;
    if (!transport->is_object()) {
        push_check_warning(report, format_text("mcp 工具 transport 为对象: {}", display), json_text(*transport));
        return;
    }
    // An absent, blank or non-string library all arrive here as empty text, so "library": 5 is
    // reported as missing. Only a real name is looked up among the declared libraries, by exact
    // match.
    const std::string library = trimmed_member(*transport, "library");
    if (library.empty())
        push_check_warning(report, format_text("mcp 工具 transport.library 非空: {}", display), std::string(missing_text));
    else if (!declared.contains(library))
        push_check_warning(report, format_text("mcp 工具依赖已声明: {}", library),
                           "请在 tovik.json 的 dependencies-sys 中声明");
    // Judged apart from the library, so an empty transport object gives two warnings.
    if (trimmed_member(*transport, "library_uuid").empty())
        push_check_warning(report, format_text("mcp 工具 transport.library_uuid 非空: {}", display),
                           std::string(missing_text));
}

}  // namespace

void check_mcp_tool(CheckReport& report, std::string_view label, const JsonValue& tool,
                    const std::set<std::string>& declared_sys_libraries, SeenToolNames& seen_tool_names,
                    bool inline_tool) {
    const std::string name = trimmed_member(tool, "name");
    // An inline tool without a name gets no finding here, only a tool kept in its own file does.
    // An empty name does not reach check_name, so unnamed tools are not taken for duplicates of
    // each other.
    if (name.empty()) {
        if (!inline_tool)
            push_check_warning(report, format_text("mcp 工具 name 非空: {}", label), std::string(missing_text));
    } else {
        check_name(report, label, name, seen_tool_names);
    }
    // A copy that lives to the end of the function, because the checks below take it as a view.
    const std::string display = name.empty() ? std::string(label) : name;
    check_text_member(report, tool, "title", max_title_chars, display);
    check_text_member(report, tool, "description", max_description_chars, display);
    check_schema_member(report, tool, "inputSchema", true, inline_tool, display);
    check_schema_member(report, tool, "outputSchema", false, inline_tool, display);
    check_annotations(report, tool, display);
    check_transport(report, tool, declared_sys_libraries, display);
}

// Expects an object, which check_schema_member makes sure of. In any other kind of value
// find_member finds nothing, and an input schema would then be reported as lacking both its type
// and its parameters.
void check_schema_dialect(CheckReport& report, std::string_view display_name, std::string_view member,
                          const JsonValue& schema, bool input_schema) {
    if (const JsonValue* dialect = find_member(schema, "$schema")) {
        if (!dialect->is_string()) {
            push_check_warning(report, format_text("mcp 工具 {} 方言为字符串: {}", member, display_name),
                               json_text(*dialect));
        } else {
            const auto& id = dialect->get_ref<const std::string&>();
            bool known = false;
            // The whole text must match, so the draft-07 identifier without its closing "#" counts
            // as unknown.
            for (std::string_view k : known_schema_dialects) known = known || id == k;
            if (!known)
                push_check_warning(report, format_text("mcp 工具 {} 方言受支持: {}", member, display_name),
                                   format_text("{}；建议使用 JSON Schema 2020-12", id));
        }
    }
    // The rules below concern the tool's parameters, so an output schema is done here.
    if (!input_schema) return;

    // Only the plain string "object" is accepted. A list such as ["object","null"] is reported
    // with its JSON text as the detail.
    const JsonValue* type = find_member(schema, "type");
    if (!type)
        push_check_warning(report, format_text("mcp 工具 inputSchema 根为 object: {}", display_name), "<缺少 type>");
    else if (!(type->is_string() && *type == "object"))
        push_check_warning(report, format_text("mcp 工具 inputSchema 根为 object: {}", display_name), json_text(*type));

    const JsonValue* properties = find_member(schema, "properties");
    const JsonValue* required = find_member(schema, "required");
    // Empty containers declare nothing: "properties": {} counts the same as no properties at all.
    const bool declares = (properties && properties->is_object() && !properties->empty()) ||
                          (required && required->is_array() && !required->empty());
    const JsonValue* additional = find_member(schema, "additionalProperties");
    // Only a literal false closes the schema; true, or a schema object in its place, leaves it
    // open.
    const bool closed = additional && additional->is_boolean() && !additional->get<bool>();
    // A tool without parameters has to say so. {"type":"object"} neither declares nor closes and
    // is warned about; adding "additionalProperties": false, or one property, settles it.
    if (!declares && !closed)
        push_check_warning(report, format_text("mcp 工具 inputSchema 无参声明: {}", display_name),
                           R"(建议 {"type":"object","additionalProperties":false})");
}

}  // namespace tovik
