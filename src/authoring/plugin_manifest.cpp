/*
 * Checks a design plugin's manifest and the files it exports, and collects the findings in one
 * CheckReport. Most rules add an item and carry on, so one run shows many problems at once; a step
 * returns early where later rules would lack their input. The exports check comes before the mcp
 * and skills checks because it builds the map from exported file name to source path in which
 * mcp.json and its tool files are looked up. Those later checks run just for some plugin types.
 * The report is built without printing, and a thin wrapper prints it and turns failed items into
 * the command's error.
 */
#include "authoring/plugin_manifest.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "manifest/export_entry.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"
#include "files/path_display.hpp"
#include "authoring/plugin_manifest_mcp.hpp"
#include "authoring/plugin_manifest_skills.hpp"
#include "authoring/plugin_manifest_values.hpp"
#include "authoring/publish_rules.hpp"
#include "manifest/semver.hpp"
#include "files/text_file.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

using plugin_rules::find_member;
using plugin_rules::json_text;
using plugin_rules::missing_text;
using plugin_rules::string_member;
using plugin_rules::trimmed_member;

namespace {

// Matched exactly, with no trimming or case folding, so "Plugins" is refused.
constexpr std::string_view allowed_plugin_types[] = {"plugins",      "chat_think",   "chat_reply",
                                                     "sys_plugins",  "chat_plugins", "plugins_coreldraw"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Both separators count on every platform, so a name with a backslash is refused on systems where
// it is a legal file name character too.
bool has_folder_part(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// No item here depends on an earlier one passing: a bad name does not hide a bad version or type.
// The version gets two items, so a version such as "abc" passes the non-blank rule and fails the
// semver one.
void check_manifest_fields(CheckReport& report, const JsonValue& manifest) {
    const std::string name = string_member(manifest, "name");
    push_check_item(report, "name 非空", name, !is_blank(name));

    const std::string version = string_member(manifest, "version");
    push_check_item(report, "version 非空", version, !is_blank(version));
    push_check_item(report, "version 为合法 semver", version, is_semver(version));

    const JsonValue* type = find_member(manifest, "type");
    const bool type_ok = type && type->is_string() && (*type == "plugins" || *type == "design_plugins");
    push_check_item(report, "type 为 plugins / design_plugins", string_member(manifest, "type"), type_ok);

    const JsonValue* plugins_type = find_member(manifest, "plugins_type");
    // A plugins_type that is present but not a string is reported with the same text as an absent
    // one.
    if (plugins_type && plugins_type->is_string()) {
        const auto& value = plugins_type->get_ref<const std::string&>();
        push_check_item(report, "plugins_type 取值合法", value, contains(allowed_plugin_types, value));
    } else {
        push_check_failure(report, "plugins_type 取值合法", std::string(missing_text));
    }
}

// Checks the plural "targets" list, or the single "target" when the list is absent. The shape of
// the list is settled first, because the rules on case, duplicates and known names assume that
// each element is a non-blank string.
void check_targets(CheckReport& report, const JsonValue& manifest) {
    const JsonValue* targets = find_member(manifest, "targets");
    const JsonValue* target = find_member(manifest, "target");
    constexpr std::string_view array_label = "targets 为非空字符串数组";
    // "target" counts only when "targets" is absent; with both present it is not looked at. Its
    // text is compared as written, so "Photoshop" fails here, while in the list the same spelling
    // fails the lower-case item but still counts as a known target.
    if (!targets && target) {
        const bool ok = target->is_string() && contains(design_targets, target->get_ref<const std::string&>());
        push_check_item(report, "target 取值合法", json_text(*target), ok);
        return;
    }
    if (!targets) {
        push_check_failure(report, std::string(array_label), std::string(missing_text));
        return;
    }
    const std::string targets_text = json_text(*targets);
    if (!targets->is_array()) {
        push_check_failure(report, std::string(array_label), targets_text);
        return;
    }
    const std::vector<std::string> names = collect_string_elements(*targets);
    // Collecting skips elements that are not strings, so a size difference reveals them:
    // ["common", 3] collects 1 name from 2 elements and fails. The emptiness test is needed
    // because an empty array has equal sizes, 0 and 0.
    const bool array_ok = !targets->empty() && names.size() == targets->size() &&
                          std::none_of(names.begin(), names.end(), [](const std::string& n) { return is_blank(n); });
    push_check_item(report, std::string(array_label), targets_text, array_ok);
    if (!array_ok) return;

    // Duplicates, unknown names and "common" are judged on trimmed, lower-cased copies, so one
    // spelling mistake does not also make a target unknown. With ["photoshop", "Photoshop"] the
    // lower-case rule fails on the raw text and the duplicate rule fails on the copies, yet both
    // names are known.
    std::vector<std::string> normalised;
    for (const std::string& n : names) normalised.push_back(to_lower_unicode(trim_unicode(n)));

    const bool lower = std::all_of(names.begin(), names.end(), [](const std::string& n) { return n == to_lower_unicode(n); });
    push_check_item(report, "targets 均为小写", targets_text, lower);

    // Sorting a copy puts equal names side by side for adjacent_find and leaves the order of
    // normalised intact for the messages below.
    std::vector<std::string> sorted = normalised;
    std::sort(sorted.begin(), sorted.end());
    const bool unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    push_check_item(report, "targets 无重复", targets_text, unique);

    const std::vector<std::string> unknown = invalid_targets(normalised);
    if (unknown.empty()) push_check_pass(report, "targets 取值合法", join_texts(normalised, ", "));
    else push_check_failure(report, "targets 取值合法", format_text("未知: {}", join_texts(unknown, ", ")));

    // Size is taken from the whole list, so ["common", "common"] fails here as well as under the
    // duplicate rule.
    const bool common_alone = std::find(normalised.begin(), normalised.end(), "common") == normalised.end() ||
                              targets->size() == 1;
    push_check_item(report, "common 只能单独出现", targets_text, common_alone);
}

// The setting is returned even when invalid, because the skills check takes it as input.
UseAiSetting check_use_ai(CheckReport& report, const JsonValue& manifest) {
    const JsonValue* use_ai = find_member(manifest, "use_ai");
    const UseAiSetting setting = read_use_ai_setting(use_ai);
    push_check_item(report, "use_ai 为布尔值或 0/1", use_ai ? json_text(*use_ai) : std::string(missing_text),
                    setting != UseAiSetting::invalid);
    return setting;
}

// The exports object that applies to the platform, or nullptr after a failed item.
const JsonValue* select_exports_object(CheckReport& report, const JsonValue& manifest, std::string_view platform) {
    const JsonValue* platform_exports = find_member(manifest, "platform-exports");
    // A non-empty platform-exports object takes over completely: when it lacks the platform, or
    // holds something other than an object there, the check fails and does not fall back to
    // "exports". An empty object or a value of another type is passed over, and "exports" applies.
    if (platform_exports && platform_exports->is_object() && !platform_exports->empty()) {
        const JsonValue* selected = find_member(*platform_exports, platform);
        if (selected && selected->is_object()) return selected;
        push_check_failure(report, "当前平台导出", format_text("platform-exports 缺少 {}", platform));
        return nullptr;
    }
    const JsonValue* exports = find_member(manifest, "exports");
    if (exports && exports->is_object()) return exports;
    push_check_failure(report, "exports 非空", std::string(missing_text));
    return nullptr;
}

// Returns the exports that passed the name and path rules, keyed by the file name they are
// installed under. Rejected entries get a failed item and stay out of the map, so a later lookup
// of such a file reports it as not exported.
ExportedFileMap check_exports(CheckReport& report, const std::filesystem::path& package_dir, const JsonValue& manifest,
                              std::string_view platform) {
    ExportedFileMap exported;
    const JsonValue* exports = select_exports_object(report, manifest, platform);
    if (!exports) return exported;
    push_check_item(report, "exports 非空", format_text("{} 个", exports->size()), !exports->empty());
    // The exports that read, placed and compared as install places them.
    ExportsMap readable;
    // Entries that cannot be read are left out here without an item; the loop below reports them.
    // The refusal rules need the whole set at once, which is why this pass runs before the entries
    // are judged one by one.
    for (const auto& [key, value] : exports->items())
        if (auto entry = export_entry_from_value(value)) readable.emplace(key, std::move(*entry));
    const JsonValue* name = find_member(manifest, "name");
    // The last argument compares addresses, not contents: it is true when the selected object is
    // not the manifest's own "exports" member, meaning that it came from platform-exports. Passing
    // a copy of the object would make it true in both cases.
    const auto refused = refused_export_targets(PackageType::design_plugins,
                                                name && name->is_string() ? name->get_ref<const std::string&>() : "",
                                                readable, {}, exports != find_member(manifest, "exports"));
    for (const auto& [key, value] : exports->items()) {
        // A plain file name, or the {file, sha256} object that publish writes back.
        auto entry = export_entry_from_value(value);
        if (!entry) {
            push_check_failure(report, format_text("exports 文件名合法: {}", key), "映射目标不是字符串");
            continue;
        }
        const std::string& file = entry->file;
        // Installed directly in the plugin's folder: a plain file name, by install's rule.
        if (!require_plain_export_file_name(file)) {
            push_check_failure(report, format_text("exports 文件名合法: {}", file), "只能是不带目录的文件名");
            continue;
        }
        // Refusals are looked up by the export's key, its source side, while the item's label
        // shows the target file name.
        if (const auto problem = refused.find(key); problem != refused.end()) {
            push_check_failure(report, format_text("exports 文件名合法: {}", file), problem->second);
            continue;
        }
        auto source = export_source_path(package_dir, key);
        if (!source) {
            // Never read: the file it names lies outside the package.
            push_check_failure(report, format_text("exports 文件存在: {}", key), source.error().chain());
            continue;
        }
        push_check_item(report, format_text("exports 文件存在: {}", key), display_path(*source), is_existing_file(*source));
        // The entry is recorded even when the source file does not exist. Later checks can then
        // tell a file that is exported but missing from one that is not exported. The leading "./"
        // is dropped because lookups use bare names such as "mcp.json".
        exported[strip_leading_dot_slash(file)] = std::move(*source);
    }
    return exported;
}

// Decides on plugins_type, not on "type". A "chat_think" plugin, for example, gets no mcp or
// skills items, even if it exports mcp.json.
bool opens_tool_rules(const JsonValue& manifest) {
    const JsonValue* plugins_type = find_member(manifest, "plugins_type");
    if (!plugins_type || !plugins_type->is_string()) return false;
    const auto& value = plugins_type->get_ref<const std::string&>();
    return value == "plugins" || value == "plugins_coreldraw" || value.starts_with("design_");
}

// Only the member names matter here; the requirement beside each is not examined. An absent
// member, or one that is not an object, gives an empty set and no item.
std::set<std::string> declared_sys_libraries(const JsonValue& manifest) {
    std::set<std::string> names;
    const JsonValue* deps = find_member(manifest, "dependencies-sys");
    if (deps && deps->is_object())
        for (const auto& [name, requirement] : deps->items()) names.insert(name);
    return names;
}

// Handles a tool given as a file name in the tools array. A bad name or a missing file is a
// failure, while a file that is present but cannot be read, parsed or used as an object gives just
// a warning and ends the check of that tool.
void check_tool_file(CheckReport& report, const std::string& file, const ExportedFileMap& exported,
                     const std::set<std::string>& libraries, SeenToolNames& seen) {
    if (has_folder_part(file)) {
        push_check_failure(report, format_text("mcp 文件名合法: {}", file), "只能是不带目录的文件名");
        return;
    }
    // The name is looked up as written, against keys whose leading "./" was removed; a
    // "./tool.json" in mcp.json has already been refused above for its slash.
    const auto it = exported.find(file);
    const bool present = it != exported.end() && is_existing_file(it->second);
    push_check_item(report, format_text("mcp 工具已导出: {}", file),
                    it != exported.end() ? display_path(it->second) : std::string("<未导出>"), present);
    if (!present) return;
    auto text = read_utf8_file(it->second);
    if (!text) {
        push_check_warning(report, format_text("mcp 工具描述可解析: {}", file), text.error().chain());
        return;
    }
    auto tool = parse_json_value(*text);
    if (!tool) {
        push_check_warning(report, format_text("mcp 工具描述可解析: {}", file), tool.error().chain());
        return;
    }
    if (!tool->is_object()) {
        push_check_warning(report, format_text("mcp 工具描述为对象: {}", file), json_text(*tool));
        return;
    }
    check_mcp_tool(report, file, *tool, libraries, seen, false);
}

// Handles a tool written directly in mcp.json. A blank name is reported by array index, since
// there is no name to show, and the remaining rules still run.
void check_inline_tool(CheckReport& report, std::size_t index, const JsonValue& tool,
                       const std::set<std::string>& libraries, SeenToolNames& seen) {
    const std::string name = trimmed_member(tool, "name");
    push_check_item(report, format_text("mcp 工具 name 非空: tools[{}]", index),
                    name.empty() ? std::string(missing_text) : name, !name.empty());
    // The symbol is optional, so its item appears only when the member exists; one made of spaces
    // is trimmed to nothing and fails.
    if (find_member(tool, "ffi_symbol")) {
        const std::string symbol = trimmed_member(tool, "ffi_symbol");
        push_check_item(report, format_text("mcp 工具 ffi_symbol 非空: {}", name), symbol, !symbol.empty());
    }
    check_mcp_tool(report, format_text("mcp.json tools[{}]", index), tool, libraries, seen, true);
}

void check_mcp_file(CheckReport& report, const JsonValue& manifest, const ExportedFileMap& exported) {
    const auto path = check_manifest_file_ref(report, "mcp", "mcp.json", manifest, exported);
    if (!path) return;
    const auto document = parse_plugin_json_file(report, "mcp.json", *path);
    if (!document) return;
    const JsonValue* tools = find_member(*document, "tools");
    push_check_item(report, "mcp tools 为非空数组", tools ? json_text(*tools) : std::string(missing_text),
                    tools && tools->is_array() && !tools->empty());
    // Only an object has field names to judge. Without this guard a top-level array would have its
    // indexes reported as unknown fields.
    if (document->is_object()) {
        for (const auto& [member, value] : document->items()) {
            if (member == "tools" || member == "schemaVersion") continue;
            push_check_warning(report, format_text("mcp.json 字段已知: {}", member), "非标准字段，当前实现会忽略");
        }
    }
    // The failed item was already added above. An empty array gets past this line, and the loop
    // then has nothing to do.
    if (!tools || !tools->is_array()) return;
    const std::set<std::string> libraries = declared_sys_libraries(manifest);
    // One record serves the whole list and is handed by reference to file and inline tools alike,
    // so it must stay outside the loop for names to be compared across both kinds.
    SeenToolNames seen;
    for (std::size_t i = 0; i < tools->size(); ++i) {
        const JsonValue& element = (*tools)[i];
        if (element.is_string()) check_tool_file(report, element.get<std::string>(), exported, libraries, seen);
        else if (element.is_object()) check_inline_tool(report, i, element, libraries, seen);
        else push_check_failure(report, "mcp 工具为对象或文件名", json_text(element));
    }
}

}  // namespace

// An absent member is invalid, not disabled, so a manifest has to state the setting. Text
// spellings are accepted next to booleans and numbers: " Yes " is trimmed and lower-cased to "yes"
// and reads as enabled, while 2, 1.0 and "maybe" are invalid.
UseAiSetting read_use_ai_setting(const JsonValue* use_ai) {
    if (!use_ai) return UseAiSetting::invalid;
    if (use_ai->is_boolean()) return use_ai->get<bool>() ? UseAiSetting::enabled : UseAiSetting::disabled;
    if (use_ai->is_number_integer()) {
        // Covers both signed and unsigned integers; a fraction is never accepted.
        if (*use_ai == 0) return UseAiSetting::disabled;
        if (*use_ai == 1) return UseAiSetting::enabled;
        return UseAiSetting::invalid;
    }
    if (use_ai->is_string()) {
        const std::string text = to_lower_ascii(trim_unicode(use_ai->get_ref<const std::string&>()));
        if (text == "true" || text == "1" || text == "yes" || text == "on") return UseAiSetting::enabled;
        if (text == "false" || text == "0" || text == "no" || text == "off") return UseAiSetting::disabled;
    }
    return UseAiSetting::invalid;
}

// The file looked up is expected_file, not the one the manifest names. If "mcp" holds
// "other.json", the first item fails, but an exported mcp.json is still returned and its contents
// checked. Only a missing export or a missing source file gives nullopt.
std::optional<std::filesystem::path> check_manifest_file_ref(CheckReport& report, std::string_view key,
                                                             std::string_view expected_file, const JsonValue& manifest,
                                                             const ExportedFileMap& exported) {
    const JsonValue* member = find_member(manifest, key);
    const bool names_file = member && member->is_string() && member->get_ref<const std::string&>() == expected_file;
    push_check_item(report, format_text("{} == {}", key, expected_file),
                    member && member->is_string() ? member->get<std::string>() : std::string(missing_text), names_file);
    const auto it = exported.find(std::string(expected_file));
    if (it == exported.end()) {
        push_check_failure(report, format_text("{} 已导出", expected_file), "<未在 exports 中映射>");
        return std::nullopt;
    }
    push_check_pass(report, format_text("{} 已导出", expected_file), "");
    const bool present = is_existing_file(it->second);
    push_check_item(report, format_text("{} 存在", expected_file), display_path(it->second), present);
    if (!present) return std::nullopt;
    return it->second;
}

// Success means valid JSON of whatever kind, so callers must test for an object or array
// themselves.
std::optional<JsonValue> parse_plugin_json_file(CheckReport& report, std::string_view file_name,
                                           const std::filesystem::path& path) {
    const std::string label = format_text("{} 可解析", file_name);
    auto text = read_utf8_file(path);
    if (!text) {
        push_check_failure(report, label, text.error().chain());
        return std::nullopt;
    }
    auto document = parse_json_value(*text);
    if (!document) {
        push_check_failure(report, label, document.error().chain());
        return std::nullopt;
    }
    push_check_pass(report, label, "");
    return std::move(*document);
}

std::vector<std::string> collect_string_elements(const JsonValue& array) {
    std::vector<std::string> out;
    // Iterating an object would visit its member values, so without this test {"a": "common"}
    // would pass for a list of one name.
    if (!array.is_array()) return out;
    for (const JsonValue& element : array)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

// Callers that want to tolerate case or surrounding spaces must normalise the names first, as the
// targets check does.
std::vector<std::string> invalid_targets(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names)
        if (!contains(design_targets, name)) out.push_back(name);
    return out;
}

CheckReport validate_design_plugin_dir(const std::filesystem::path& package_dir, const JsonValue& manifest,
                                       std::string_view platform) {
    CheckReport report;
    check_manifest_fields(report, manifest);
    check_targets(report, manifest);
    const UseAiSetting use_ai = check_use_ai(report, manifest);
    const ExportedFileMap exported = check_exports(report, package_dir, manifest, platform);
    // For other plugin types the report ends here, and the use_ai setting and export map go
    // unused, though their own items stay in it.
    if (!opens_tool_rules(manifest)) return report;
    check_mcp_file(report, manifest, exported);
    check_plugin_skills(report, use_ai, manifest, exported);
    return report;
}

CommandResult validate_design_plugin(const std::filesystem::path& package_dir, const JsonValue& manifest,
                                     std::string_view platform) {
    // The report is printed before the failures are counted, so passes and warnings are shown on
    // success too. Warnings alone leave the result a success.
    const CheckReport report = validate_design_plugin_dir(package_dir, manifest, platform);
    print_check_report(report);
    if (const std::size_t failures = check_failure_count(report); failures > 0)
        return std::unexpected(new_data_error(format_text("设计插件清单校验失败: {} 项", failures)));
    return {};
}

}  // namespace tovik
