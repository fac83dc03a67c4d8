/*
 * Runs the skill checks for plugin manifests and compares the whole report, item by item and in
 * order, with the expected one. Each test passes a switch setting, a manifest text and an export
 * map to a helper that returns the report; a second helper writes one skills document into a
 * scratch folder and keeps only the items about its content. The tests move from the switch,
 * through the reference to the file, down to the members of single skills. An item added, dropped
 * or moved by the checks therefore fails a test.
 */
#include "authoring/plugin_manifest_skills.hpp"

#include <gtest/gtest.h>

#include "support/check_items.hpp"
#include "support/fixture_files.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using namespace tovik::test_support;
using TempDir = tovik::testing::ScratchDir;

namespace {

CheckReport skills_items(UseAiSetting use_ai, const std::string& manifest, const ExportedFileMap& exported) {
    CheckReport report;
    check_plugin_skills(report, use_ai, JsonValue::parse(manifest), exported);
    return report;
}

// The items for one skills.json document, exported and declared properly.
CheckReport document_items(const std::string& document) {
    TempDir dir;
    const auto path = write_file(dir.path(), "skills.json", document);
    auto report = skills_items(UseAiSetting::enabled, R"({"skills":"skills.json"})", {{"skills.json", path}});
    // Skipping by count needs a report of at least four items: reference, export, existence and
    // parsing. The file is written just above and declared under its export key, so the report
    // gets that far; an absent file would leave only three items.
    return CheckReport(report.begin() + 4, report.end());  // after the reference and parse items
}

// Counts units, not bytes: 120 times "名" is 120 characters but 360 bytes in UTF-8, which lets the
// length limits be tested in characters.
std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

TEST(PluginSkillRules, InvalidSwitchAddsNothing) {
    TempDir dir;
    const auto path = write_file(dir.path(), "skills.json", "{}");
    // The document "{}" has no skills array and would fail with the switch enabled, so the empty
    // report shows that an invalid switch ends the checks before the file matters.
    EXPECT_EQ(skills_items(UseAiSetting::invalid, R"({"skills":"skills.json"})", {{"skills.json", path}}), CheckReport{});
}

TEST(PluginSkillRules, WithoutAi) {
    struct Case {
        std::string manifest;
        ExportedFileMap exported;
        CheckReport items;
    };
    // Presence of the key decides, not its value: "skills":null already counts as declared. The
    // export is likewise judged by its key alone, so a path that leads nowhere still fails as
    // exported.
    const Case cases[] = {
        {"{}", {}, {passed("use_ai=false 时不得声明 skills"), passed("use_ai=false 时不得导出 skills.json")}},
        {R"({"skills":null})", {{"other.json", "x"}},
         {failed("use_ai=false 时不得声明 skills", "已声明"), passed("use_ai=false 时不得导出 skills.json")}},
        {"{}", {{"skills.json", "/nowhere/skills.json"}},
         {passed("use_ai=false 时不得声明 skills"), failed("use_ai=false 时不得导出 skills.json", "已导出")}},
    };
    for (const Case& c : cases) EXPECT_EQ(skills_items(UseAiSetting::disabled, c.manifest, c.exported), c.items) << c.manifest;
}

TEST(PluginSkillRules, ReferenceAndParse) {
    TempDir dir;
    const auto path = write_file(dir.path(), "s.json", R"({"skills":[]})");
    const CheckReport other_name = {failed("skills == skills.json", "other.json"), passed("skills.json 已导出"),
                                    passed("skills.json 存在", path.string()), passed("skills.json 可解析"),
                                    failed("skills 为非空数组", "[]")};
    // A wrong reference does not end the checks. The file is found through the export key
    // skills.json, whatever the manifest names and although the local file is called s.json, so
    // its content is still judged.
    EXPECT_EQ(skills_items(UseAiSetting::enabled, R"({"skills":"other.json"})", {{"skills.json", path}}), other_name);

    const CheckReport not_exported = {failed("skills == skills.json", "<缺失>"),
                                      failed("skills.json 已导出", "<未在 exports 中映射>")};
    // Without an export there is no path to look at, so the report ends after two items.
    EXPECT_EQ(skills_items(UseAiSetting::enabled, "{}", {}), not_exported);

    const auto missing = dir.path() / "missing.json";
    const CheckReport absent_file = {passed("skills == skills.json", "skills.json"), passed("skills.json 已导出"),
                                     failed("skills.json 存在", missing.string())};
    // The export is mapped but its file is absent: the report ends at the existence item, with no
    // parse item after it.
    EXPECT_EQ(skills_items(UseAiSetting::enabled, R"({"skills":"skills.json"})", {{"skills.json", missing}}), absent_file);

    // A missing member and a document that is no object both read as missing, while a member of
    // the wrong type is shown as its JSON text.
    EXPECT_EQ(document_items(R"({"other":1})"), CheckReport{failed("skills 为非空数组", "<缺失>")});
    EXPECT_EQ(document_items(R"([])"), CheckReport{failed("skills 为非空数组", "<缺失>")});
    EXPECT_EQ(document_items(R"({"skills":{"id":"x"}})"), CheckReport{failed("skills 为非空数组", R"({"id":"x"})")});
}

TEST(PluginSkillRules, SkillMembers) {
    const std::string n120 = repeat("名", 120), n121 = repeat("名", 121);
    // Each entry sits on an edge: names of 120 and 121 characters, contents of 8000 and 8001, a
    // description of 501, and ids that differ only by a blank or by case.
    const std::string doc = R"({"skills":["text",)"
                            R"({"id":"a","name":")" + n120 + R"(","description":"","content":"c","category":"k"},)"
                            R"({"id":"a","name":")" + n121 + R"(","content":"","category":" ","params_schema":null},)"
                            R"({"id":" a","name":"","description":)" + "\"" + repeat("d", 501) + "\"" +
                            R"(,"content":")" + repeat("c", 8000) + R"(","category":"k","params_schema":{"type":"object"}},)"
                            R"({"id":"A","name":7,"description":"x","content":")" + repeat("c", 8001) + R"(","category":"k"},)"
                            R"({"id":"  ","name":"n","description":"","content":"c","category":"k","params_schema":[]}]})";
    // A non-object entry gives one item and the next entry is still checked. Ids are compared as
    // written, so "a", " a" and "A" are distinct, and the blank id of skills[5] gets no uniqueness
    // item. An empty description passes with length 0 but a missing one fails; params_schema is
    // the reverse, passing when missing and failing when null. A name that is a number is reported
    // as missing.
    const CheckReport expected = {
        passed("skills 为非空数组", JsonValue::parse(doc)["skills"].dump()),
        failed("skills[0] 为对象", "不是 JSON 对象"),
        passed("skills[1].id 非空", "a"),
        passed("skills[1].id 唯一", "a"),
        passed("skills[1].name 合法", "120"),
        passed("skills[1].description 合法", "0"),
        passed("skills[1].content 合法", "1"),
        passed("skills[1].category 非空", "k"),
        passed("skills[1].params_schema 为对象", "<缺失>"),
        passed("skills[2].id 非空", "a"),
        failed("skills[2].id 唯一", "a"),
        failed("skills[2].name 合法", "121"),
        failed("skills[2].description 合法", "<缺失>"),
        failed("skills[2].content 合法", "0"),
        failed("skills[2].category 非空", " "),
        failed("skills[2].params_schema 为对象", "null"),
        passed("skills[3].id 非空", " a"),
        passed("skills[3].id 唯一", " a"),
        failed("skills[3].name 合法", "0"),
        failed("skills[3].description 合法", "501"),
        passed("skills[3].content 合法", "8000"),
        passed("skills[3].category 非空", "k"),
        passed("skills[3].params_schema 为对象", R"({"type":"object"})"),
        passed("skills[4].id 非空", "A"),
        passed("skills[4].id 唯一", "A"),
        failed("skills[4].name 合法", "<缺失>"),
        passed("skills[4].description 合法", "1"),
        failed("skills[4].content 合法", "8001"),
        passed("skills[4].category 非空", "k"),
        passed("skills[4].params_schema 为对象", "<缺失>"),
        failed("skills[5].id 非空", "  "),
        passed("skills[5].name 合法", "1"),
        passed("skills[5].description 合法", "0"),
        passed("skills[5].content 合法", "1"),
        passed("skills[5].category 非空", "k"),
        failed("skills[5].params_schema 为对象", "[]"),
    };
    EXPECT_EQ(document_items(doc), expected);
}
