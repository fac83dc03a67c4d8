/*
 * Checks a design plugin's skill list against its AI setting. With the setting disabled, neither
 * the manifest nor the exports may carry a list; with it enabled, the manifest's reference is
 * resolved, the file parsed and the array walked, each stage needing the result of the one before.
 * Inside the array a bad skill does not stop the next from being checked, and one set of ids spans
 * the whole walk. Most rules record their outcome through push_check_item, whether it is good or
 * bad.
 */
#include "authoring/plugin_manifest_skills.hpp"

#include <set>

#include "authoring/plugin_manifest_values.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

using plugin_rules::find_member;
using plugin_rules::json_text;
using plugin_rules::missing_text;
using plugin_rules::string_member;

namespace {

constexpr std::string_view skills_file = "skills.json";

// `member` must be a string whose character count lies in [min, max].
void check_length(CheckReport& report, const JsonValue& skill, std::size_t index, std::string_view member, std::size_t min,
                  std::size_t max) {
    const std::string label = format_text("skills[{}].{} 合法", index, member);
    const JsonValue* value = find_member(skill, member);
    // A member of the wrong kind is reported like an absent one: "name": 5 shows the missing text,
    // not the number.
    if (!value || !value->is_string()) {
        push_check_failure(report, label, std::string(missing_text));
        return;
    }
    const std::size_t count = count_code_points(value->get_ref<const std::string&>());
    push_check_item(report, label, std::to_string(count), count >= min && count <= max);
}

void check_skill(CheckReport& report, const JsonValue& skill, std::size_t index, std::set<std::string>& seen_ids) {
    const std::string id = string_member(skill, "id");
    // A missing, non-string or blank id fails once, here. It is kept out of the uniqueness check,
    // so two skills without ids are not also called duplicates.
    const bool has_id = !is_blank(id);
    push_check_item(report, format_text("skills[{}].id 非空", index), id, has_id);
    if (has_id) {
        // Ids are compared as written, without trimming; insert gives false in `second` when the
        // id was there already.
        const bool fresh = seen_ids.insert(id).second;
        push_check_item(report, format_text("skills[{}].id 唯一", index), id, fresh);
    }
    check_length(report, skill, index, "name", 1, 120);
    // The minimum of 0 lets an empty description pass, but the member itself must still be there
    // as a string.
    check_length(report, skill, index, "description", 0, 500);
    check_length(report, skill, index, "content", 1, 8000);

    const std::string category = string_member(skill, "category");
    push_check_item(report, format_text("skills[{}].category 非空", index), category, !is_blank(category));

    // Optional: an absent schema passes, with the missing text as its detail, and only a value
    // that is no object fails.
    const JsonValue* params = find_member(skill, "params_schema");
    push_check_item(report, format_text("skills[{}].params_schema 为对象", index),
                    params ? json_text(*params) : std::string(missing_text), !params || params->is_object());
}

void check_skills_document(CheckReport& report, const JsonValue& document) {
    const JsonValue* skills = find_member(document, "skills");
    push_check_item(report, "skills 为非空数组", skills ? json_text(*skills) : std::string(missing_text),
                    skills && skills->is_array() && !skills->empty());
    // An empty array has failed the check above but passes this test; the loop then simply has
    // nothing to do.
    if (!skills || !skills->is_array()) return;
    std::set<std::string> seen_ids;
    for (std::size_t i = 0; i < skills->size(); ++i) {
        const JsonValue& skill = (*skills)[i];
        if (!skill.is_object()) push_check_failure(report, format_text("skills[{}] 为对象", i), "不是 JSON 对象");
        else check_skill(report, skill, i, seen_ids);
    }
}

}  // namespace

void check_plugin_skills(CheckReport& report, UseAiSetting use_ai, const JsonValue& manifest,
                         const ExportedFileMap& exported) {
    switch (use_ai) {
        // An invalid setting selects neither set of rules, so nothing is recorded here.
        case UseAiSetting::invalid:
            return;
        case UseAiSetting::disabled: {
            // Presence alone counts, so "skills": null is a declaration too.
            const bool declared = find_member(manifest, "skills") != nullptr;
            push_check_item(report, "use_ai=false 时不得声明 skills", declared ? "已声明" : "", !declared);
            const bool is_exported = exported.contains(std::string(skills_file));
            push_check_item(report, "use_ai=false 时不得导出 skills.json", is_exported ? "已导出" : "", !is_exported);
            return;
        }
        case UseAiSetting::enabled: {
            const auto path = check_manifest_file_ref(report, "skills", skills_file, manifest, exported);
            if (!path) return;
            if (const auto document = parse_plugin_json_file(report, skills_file, *path))
                check_skills_document(report, *document);
            return;
        }
    }
}

}  // namespace tovik
