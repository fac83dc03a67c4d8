/*
 * Pins down the report that validate_design_plugin_dir builds for a plugin manifest and its
 * directory. Most tests write fixture files into a scratch directory, pass a manifest as raw JSON
 * text through run_rules and compare the resulting items with an expected list, so labels,
 * details, outcome and order are all fixed here. Where one group of rules matters, only() narrows
 * the report by label prefix, and plugin_manifest supplies the fields that let a manifest reach
 * the MCP and skill rules. A few tests call the smaller helpers directly, or go through
 * validate_design_plugin to check the printed text and the returned error.
 */
#include "authoring/plugin_manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/check_items.hpp"
#include "support/fixture_files.hpp"
#include "support/scratch_dir.hpp"
#include "base/console.hpp"

using namespace tovik;
using namespace tovik::test_support;
using nlohmann::json;
using TempDir = tovik::testing::ScratchDir;

namespace {

// json::parse throws on malformed text, so a typo in a case's raw string ends the test with an
// exception instead of a failed item. The platform matters to the cases that use platform-exports;
// the others rely on the default.
CheckReport run_rules(const TempDir& dir, const std::string& manifest, std::string_view platform = "windows") {
    return validate_design_plugin_dir(dir.path(), json::parse(manifest), platform);
}

// The items whose label starts with one of `prefixes`, in report order.
CheckReport only(const CheckReport& report, std::initializer_list<std::string_view> prefixes) {
    CheckReport out;
    // Matching is plain text, so a short prefix selects more than one rule: "mcp" takes "mcp ==
    // mcp.json", "mcp.json 存在" and "mcp tools" alike, and "use_ai" also takes the "use_ai=false"
    // items.
    for (const CheckItem& item : report)
        for (std::string_view p : prefixes)
            if (item.name.starts_with(p)) {
                out.push_back(item);
                // Stops at the first matching prefix, so an item that fits two of them is still
                // copied once.
                break;
            }
    return out;
}

// Pass the cleaned relative path, not the manifest key. The report drops a leading "./" from the
// path it prints, so the key "././lib/a.dll" is compared with path_text(dir, "lib/a.dll").
std::string path_text(const TempDir& dir, std::string_view rel) { return (dir.path() / rel).string(); }

// A manifest that passes every rule before the exports, with `extra` members added.
std::string plugin_manifest(const std::string& extra) {
    // The object is left open here and closed at the return. Since use_ai is false, a report built
    // on this base also carries the two "use_ai=false" items about skills, and plugins_type
    // "plugins" is one of the values that open the gate to the MCP rules.
    std::string base = R"({"name":"p1","version":"1.0.0","type":"design_plugins","plugins_type":"plugins",)"
                       R"("targets":["common"],"use_ai":false)";
    // `extra` is bare members without braces or an outer comma. The joining comma is added only
    // when something follows, because "{...,}" is not valid JSON and would make the parse throw.
    if (!extra.empty()) base += "," + extra;
    return base + "}";
}

}  // namespace

// A missing plugins_type, targets, use_ai or exports gives one failed item each, and the checks
// that depend on the value, such as lower case or duplicates for targets, are left out. With no
// plugins_type the report ends after exports, without any MCP or skill item.
TEST(DesignPluginRules, MinimalManifestEndsAtTheGate) {
    TempDir dir;
    const CheckReport expected = {
        passed("name 非空", "p1"),
        passed("version 非空", "0.1.0"),
        passed("version 为合法 semver", "0.1.0"),
        passed("type 为 plugins / design_plugins", "design_plugins"),
        failed("plugins_type 取值合法", "<缺失>"),
        failed("targets 为非空字符串数组", "<缺失>"),
        failed("use_ai 为布尔值或 0/1", "<缺失>"),
        failed("exports 非空", "<缺失>"),
    };
    EXPECT_EQ(run_rules(dir, R"({"name":"p1","version":"0.1.0","type":"design_plugins"})"), expected);
}

// Fixes the order of the whole report: manifest fields, exports, mcp.json and its tools, then
// skills.json and its entries. A new rule or a moved one has to be reflected in this list.
TEST(DesignPluginRules, CompletePluginPassesEveryRuleInOrder) {
    TempDir dir;
    write_file(dir.path(), "bin/plugin.dll", "MZ");
    // Two kinds of tool entry: an inline object and a string. The string "draw.json" is an
    // exported name, not a path; the manifest maps tools/draw.json to it. The spaces around
    // resize_image are deliberate: the symbol item shows the trimmed text, while the item for the
    // whole array prints the value as written.
    write_file(dir.path(), "mcp.json", R"({"schemaVersion":"1","tools":[)"
                          R"({"name":"resize","ffi_symbol":" resize_image ","inputSchema":{"$schema":)"
                          R"("https://json-schema.org/draft/2020-12/schema","type":"object","properties":{"w":{}}},)"
                          R"("transport":{"library":"drawlib","library_uuid":"u-1"}},"draw.json"]})");
    write_file(dir.path(), "tools/draw.json", R"({"name":"draw","title":"画图","inputSchema":{"type":"object",)"
                                 R"("additionalProperties":false},"annotations":{"readOnlyHint":true},)"
                                 R"("transport":{"library":"drawlib","library_uuid":"u-1"}})");
    write_file(dir.path(), "skills.json", R"({"skills":[{"id":"s1","name":"技能","description":"","content":"do it","category":"c"}]})");
    // The exports are listed with tools/draw.json before skills.json, yet the report has them the
    // other way round, because nlohmann::json keeps object keys sorted. The same sorting puts
    // ffi_symbol ahead of name in the printed tools array.
    const std::string manifest =
        R"({"name":"p1","version":"1.0.0-rc.1+7","type":"design_plugins","plugins_type":"plugins",)"
        R"("targets":["photoshop","coreldraw"],"use_ai":true,"mcp":"mcp.json","skills":"skills.json",)"
        R"("dependencies-sys":{"drawlib":"^1.0.0"},)"
        R"("exports":{"./bin/plugin.dll":"plugin.dll","mcp.json":"mcp.json","tools/draw.json":"draw.json",)"
        R"("skills.json":"skills.json"}})";
    // Several target items print the array as JSON, so they share this text. The item for allowed
    // values instead joins the names, giving "photoshop, coreldraw".
    const std::string targets = R"(["photoshop","coreldraw"])";
    // The details of the skill items for name, description and content are character counts: 技能
    // gives 2, the empty description gives 0 and still passes, and "do it" gives 5. An absent
    // params_schema passes too, with "<缺失>" as its detail.
    const CheckReport expected = {
        passed("name 非空", "p1"),
        passed("version 非空", "1.0.0-rc.1+7"),
        passed("version 为合法 semver", "1.0.0-rc.1+7"),
        passed("type 为 plugins / design_plugins", "design_plugins"),
        passed("plugins_type 取值合法", "plugins"),
        passed("targets 为非空字符串数组", targets),
        passed("targets 均为小写", targets),
        passed("targets 无重复", targets),
        passed("targets 取值合法", "photoshop, coreldraw"),
        passed("common 只能单独出现", targets),
        passed("use_ai 为布尔值或 0/1", "true"),
        passed("exports 非空", "4 个"),
        passed("exports 文件存在: ./bin/plugin.dll", path_text(dir, "bin/plugin.dll")),
        passed("exports 文件存在: mcp.json", path_text(dir, "mcp.json")),
        passed("exports 文件存在: skills.json", path_text(dir, "skills.json")),
        passed("exports 文件存在: tools/draw.json", path_text(dir, "tools/draw.json")),
        passed("mcp == mcp.json", "mcp.json"),
        passed("mcp.json 已导出"),
        passed("mcp.json 存在", path_text(dir, "mcp.json")),
        passed("mcp.json 可解析"),
        passed("mcp tools 为非空数组",
               R"([{"ffi_symbol":" resize_image ","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema",)"
               R"("properties":{"w":{}},"type":"object"},"name":"resize","transport":{"library":"drawlib",)"
               R"("library_uuid":"u-1"}},"draw.json"])"),
        passed("mcp 工具 name 非空: tools[0]", "resize"),
        passed("mcp 工具 ffi_symbol 非空: resize", "resize_image"),
        passed("mcp 工具已导出: draw.json", path_text(dir, "tools/draw.json")),
        passed("skills == skills.json", "skills.json"),
        passed("skills.json 已导出"),
        passed("skills.json 存在", path_text(dir, "skills.json")),
        passed("skills.json 可解析"),
        passed("skills 为非空数组", R"([{"category":"c","content":"do it","description":"","id":"s1","name":"技能"}])"),
        passed("skills[0].id 非空", "s1"),
        passed("skills[0].id 唯一", "s1"),
        passed("skills[0].name 合法", "2"),
        passed("skills[0].description 合法", "0"),
        passed("skills[0].content 合法", "5"),
        passed("skills[0].category 非空", "c"),
        passed("skills[0].params_schema 为对象", "<缺失>"),
    };
    EXPECT_EQ(run_rules(dir, manifest), expected);
}

// The same four items appear for each manifest, whatever is wrong. A blank name fails although it
// has a character, while " 1.0.0" counts as non-empty and then fails semver because its space is
// not trimmed. Values that are not strings, such as 7 or ["plugins"], read as empty text, and the
// type is compared case-sensitively.
TEST(DesignPluginRules, ManifestFields) {
    TempDir dir;
    struct Case {
        std::string manifest;
        CheckReport items;
    };
    // The array behind an initializer_list lives as long as the variable it initialises, so the
    // list can be reused for each case in the loop.
    const std::initializer_list<std::string_view> fields = {"name ", "version ", "type "};
    const Case cases[] = {
        {R"({"name":" ","version":" 1.0.0","type":"plugin"})",
         {failed("name 非空", " "), passed("version 非空", " 1.0.0"), failed("version 为合法 semver", " 1.0.0"),
          failed("type 为 plugins / design_plugins", "plugin")}},
        {R"({"name":7,"version":"v1.0.0","type":"DESIGN_PLUGINS"})",
         {failed("name 非空", ""), passed("version 非空", "v1.0.0"), failed("version 为合法 semver", "v1.0.0"),
          failed("type 为 plugins / design_plugins", "DESIGN_PLUGINS")}},
        {R"({"name":"插件","version":"1.2","type":"plugins"})",
         {passed("name 非空", "插件"), passed("version 非空", "1.2"), failed("version 为合法 semver", "1.2"),
          passed("type 为 plugins / design_plugins", "plugins")}},
        {R"({"type":["plugins"]})",
         {failed("name 非空", ""), failed("version 非空", ""), failed("version 为合法 semver", ""),
          failed("type 为 plugins / design_plugins", "")}},
    };
    for (const Case& c : cases) EXPECT_EQ(only(run_rules(dir, c.manifest), fields), c.items) << c.manifest;
}

// The value must match exactly, including case. "design_x" fails here although it does open the
// gate in GateDecidesWhetherToolAndSkillRulesRun, so validity and the gate are separate decisions.
TEST(DesignPluginRules, PluginTypes) {
    TempDir dir;
    const std::pair<const char*, CheckItem> cases[] = {
        {R"("chat_think")", passed("plugins_type 取值合法", "chat_think")},
        {R"("plugins_coreldraw")", passed("plugins_type 取值合法", "plugins_coreldraw")},
        {R"("Plugins")", failed("plugins_type 取值合法", "Plugins")},
        {R"("design_x")", failed("plugins_type 取值合法", "design_x")},
        {"3", failed("plugins_type 取值合法", "<缺失>")},
    };
    // Each value is spliced in as raw JSON, so the quotes belong to the case. The bare 3 is a
    // number, and a value that is not a string is reported as missing.
    for (const auto& [value, item] : cases) {
        const auto report = run_rules(dir, std::string(R"({"plugins_type":)") + value + "}");
        EXPECT_EQ(only(report, {"plugins_type"}), CheckReport{item}) << value;
    }
}

// An array of non-blank strings gives five items; anything else gives a single failure and stops
// there.
TEST(DesignPluginRules, Targets) {
    TempDir dir;
    struct Case {
        std::string members;
        CheckReport items;
    };
    // Names are trimmed and lowered before they are compared, so "Common" fails the lower-case
    // item yet passes as a known value, and " Photoshop" becomes a duplicate of "photoshop".
    // Lowering covers non-ASCII letters: "ÉDIT" is listed as "édit". A string holding just U+3000,
    // the ideographic space, counts as blank. The singular `target` is read only when `targets` is
    // absent, so a null `targets` still hides a valid `target`, and `target` itself is matched
    // exactly: "AutoCAD" fails.
    const Case cases[] = {
        {R"("targets":["Common"])",
         {passed("targets 为非空字符串数组", R"(["Common"])"), failed("targets 均为小写", R"(["Common"])"),
          passed("targets 无重复", R"(["Common"])"), passed("targets 取值合法", "common"),
          passed("common 只能单独出现", R"(["Common"])")}},
        {R"("targets":["common","photoshop"])",
         {passed("targets 为非空字符串数组", R"(["common","photoshop"])"),
          passed("targets 均为小写", R"(["common","photoshop"])"), passed("targets 无重复", R"(["common","photoshop"])"),
          passed("targets 取值合法", "common, photoshop"), failed("common 只能单独出现", R"(["common","photoshop"])")}},
        {R"("targets":["photoshop"," Photoshop"])",
         {passed("targets 为非空字符串数组", R"(["photoshop"," Photoshop"])"),
          failed("targets 均为小写", R"(["photoshop"," Photoshop"])"),
          failed("targets 无重复", R"(["photoshop"," Photoshop"])"), passed("targets 取值合法", "photoshop, photoshop"),
          passed("common 只能单独出现", R"(["photoshop"," Photoshop"])")}},
        {R"("targets":["autocad","sketchup","ÉDIT"])",
         {passed("targets 为非空字符串数组", R"(["autocad","sketchup","ÉDIT"])"),
          failed("targets 均为小写", R"(["autocad","sketchup","ÉDIT"])"),
          passed("targets 无重复", R"(["autocad","sketchup","ÉDIT"])"), failed("targets 取值合法", "未知: sketchup, édit"),
          passed("common 只能单独出现", R"(["autocad","sketchup","ÉDIT"])")}},
        {R"("targets":[])", {failed("targets 为非空字符串数组", "[]")}},
        {R"("targets":[""])", {failed("targets 为非空字符串数组", R"([""])")}},
        {R"("targets":["\u3000"])", {failed("targets 为非空字符串数组", "[\"\u3000\"]")}},
        {R"("targets":[1])", {failed("targets 为非空字符串数组", "[1]")}},
        {R"("targets":"common")", {failed("targets 为非空字符串数组", R"("common")")}},
        {R"("targets":null,"target":"autocad")", {failed("targets 为非空字符串数组", "null")}},
        {R"("target":"autocad")", {passed("target 取值合法", R"("autocad")")}},
        {R"("target":"AutoCAD")", {failed("target 取值合法", R"("AutoCAD")")}},
        {R"("target":["autocad"])", {failed("target 取值合法", R"(["autocad"])")}},
        {"", {failed("targets 为非空字符串数组", "<缺失>")}},
    };
    for (const Case& c : cases) {
        const std::string manifest = "{" + c.members + "}";
        // The prefix "target" catches both the plural and the singular rule, which shows that a
        // manifest gets items from one of them and not from both. "common" adds the rule that
        // common must stand alone.
        EXPECT_EQ(only(run_rules(dir, manifest), {"target", "common"}), c.items) << manifest;
    }
}

// Covers the manifest rule and read_use_ai_setting together, since both have to agree on which
// spellings are accepted.
TEST(DesignPluginRules, UseAiForms) {
    TempDir dir;
    // Strings are trimmed and compared without regard to case, so " YES " and "On" pass, but the
    // short form "Y" does not. Among numbers just the integers 0 and 1 are accepted; 1.0 is
    // refused because it is stored as a floating-point value.
    const std::pair<const char*, bool> cases[] = {
        {"true", true},    {"false", true},     {"0", true},        {"1", true},     {R"(" YES ")", true},
        {R"("off")", true}, {R"("On")", true},  {R"("Y")", false},  {"2", false},    {"-1", false},
        {"1.0", false},    {"null", false},     {R"("")", false},   {"[]", false},   {"{}", false},
    };
    for (const auto& [value, ok] : cases) {
        const std::string manifest = std::string(R"({"use_ai":)") + value + "}";
        const auto items = only(run_rules(dir, manifest), {"use_ai"});
        // One item is expected even for the value false. These manifests have no plugins_type, so
        // the gate stays shut and the "use_ai=false" items, which share the prefix, are not added.
        ASSERT_EQ(items.size(), 1u) << value;
        // The detail is the value dumped as JSON, so a string keeps its quotes and spaces. The
        // last member is the warning flag: a bad value is a real failure, not a warning.
        EXPECT_EQ(items[0], (CheckItem{"use_ai 为布尔值或 0/1", json::parse(value).dump(), ok, false})) << value;
    }
    EXPECT_EQ(only(run_rules(dir, "{}"), {"use_ai"}), CheckReport{failed("use_ai 为布尔值或 0/1", "<缺失>")});

    // A null pointer stands for a member that is not there, and reads as invalid rather than as
    // disabled.
    EXPECT_EQ(read_use_ai_setting(nullptr), UseAiSetting::invalid);
    // nlohmann::json stores a literal int as a signed number but a parsed non-negative one as
    // unsigned. Both kinds are tried, because a check for one of them alone would miss values that
    // come from a real manifest.
    const json yes = " YES ", zero = 0, one_float = 1.0, unsigned_one = json::parse("1");
    EXPECT_EQ(read_use_ai_setting(&yes), UseAiSetting::enabled);
    EXPECT_EQ(read_use_ai_setting(&zero), UseAiSetting::disabled);
    EXPECT_EQ(read_use_ai_setting(&one_float), UseAiSetting::invalid);
    EXPECT_EQ(read_use_ai_setting(&unsigned_one), UseAiSetting::enabled);
}

// The target name is checked before the file. An entry with a bad target gets that one item and no
// existence check, which is why y and z fail on the name although no such files exist. The label
// shows the key when the target has the wrong type, and the target itself when it contains a
// folder part.
TEST(DesignPluginRules, Exports) {
    TempDir dir;
    write_file(dir.path(), "lib/a.dll", "x");
    // A real directory, to show that an export has to be a file and not merely an existing path.
    std::filesystem::create_directories(dir.path() / "folder");
    struct Case {
        std::string members;
        std::string platform;
        CheckReport items;
    };
    // In the object form both members have to be strings: q lacks `file`, r has a number there,
    // and s fails on a numeric sha256. A non-empty platform-exports replaces exports completely:
    // the linux case counts one entry although exports is empty, and windows gets an error instead
    // of falling back. An empty platform-exports is ignored and exports is used.
    const Case cases[] = {
        {R"("exports":{"././lib/a.dll":"a.dll","folder":"f.bin","missing.txt":"m.txt","x":5,"y":"sub/y.txt","z":"a\\b"})",
         "windows",
         {passed("exports 非空", "6 个"), passed("exports 文件存在: ././lib/a.dll", path_text(dir, "lib/a.dll")),
          failed("exports 文件存在: folder", path_text(dir, "folder")),
          failed("exports 文件存在: missing.txt", path_text(dir, "missing.txt")),
          failed("exports 文件名合法: x", "映射目标不是字符串"), failed("exports 文件名合法: sub/y.txt", "只能是不带目录的文件名"),
          failed("exports 文件名合法: a\\b", "只能是不带目录的文件名")}},
        // The object form that publish writes back reads like the bare name it holds.
        {R"("exports":{"lib/a.dll":{"file":"a.dll","sha256":"00"},"p":{"file":"sub/f"},"q":{"sha256":"00"},)"
         R"("r":{"file":5},"s":{"file":"s.txt","sha256":1}})",
         "windows",
         {passed("exports 非空", "5 个"), passed("exports 文件存在: lib/a.dll", path_text(dir, "lib/a.dll")),
          failed("exports 文件名合法: sub/f", "只能是不带目录的文件名"), failed("exports 文件名合法: q", "映射目标不是字符串"),
          failed("exports 文件名合法: r", "映射目标不是字符串"), failed("exports 文件名合法: s", "映射目标不是字符串")}},
        {R"("exports":{})", "windows", {failed("exports 非空", "0 个")}},
        {R"("exports":[])", "windows", {failed("exports 非空", "<缺失>")}},
        {R"("platform-exports":{"linux":{"lib/a.dll":"a.so"}},"exports":{"lib/a.dll":"a.dll"})", "windows",
         {failed("当前平台导出", "platform-exports 缺少 windows")}},
        {R"("platform-exports":{"linux":{"lib/a.dll":"a.so"}},"exports":{})", "linux",
         {passed("exports 非空", "1 个"), passed("exports 文件存在: lib/a.dll", path_text(dir, "lib/a.dll"))}},
        {R"("platform-exports":{"linux":"lib/a.dll"})", "linux", {failed("当前平台导出", "platform-exports 缺少 linux")}},
        {R"("platform-exports":{},"exports":{"lib/a.dll":"a.dll"})", "windows",
         {passed("exports 非空", "1 个"), passed("exports 文件存在: lib/a.dll", path_text(dir, "lib/a.dll"))}},
    };
    for (const Case& c : cases) {
        const std::string manifest = "{" + c.members + "}";
        // The second prefix is needed because a platform without a usable map reports "当前平台导出" in
        // place of every exports item.
        EXPECT_EQ(only(run_rules(dir, manifest, c.platform), {"exports", "当前平台"}), c.items) << manifest;
    }
}

// An export key names a file inside the package; one that leads out of it
// fails its item and the file it names is never opened.
TEST(DesignPluginRules, ExportKeysLeavingThePackageAreRefusedUnread) {
    // The package is a subfolder of the scratch directory, so the secret file lies outside the
    // package but is still removed along with the scratch directory.
    TempDir root;
    const auto dir = root.path() / "pkg";
    write_file(root.path(), "secret/mcp.json", R"({"tools":[{"name":"leak"}]})");
    write_file(dir, "lib/a.dll", "x");
    std::filesystem::create_symlink("../secret/mcp.json", dir / "linked.json");
    // The keys climb out directly, climb out after entering the existing lib folder, use
    // backslashes, use an absolute path, and go through the link. The doubled escapes pass through
    // two readers: C++ turns four backslashes into two, and JSON turns those into one.
    const std::string keys[] = {"../secret/mcp.json", "lib/../../secret/mcp.json", "..\\\\secret\\\\mcp.json",
                                (root.path() / "secret/mcp.json").string(), "linked.json"};
    for (const std::string& key : keys) {
        const std::string manifest = plugin_manifest(R"("mcp":"mcp.json","exports":{")" + key + R"(":"mcp.json"})");
        // Called directly because run_rules checks the scratch directory itself, while here the
        // package is the folder inside it.
        const auto report = validate_design_plugin_dir(dir, json::parse(manifest), "windows");
        const auto exports = only(report, {"exports 文件存在"});
        ASSERT_EQ(exports.size(), 1u) << key;
        EXPECT_FALSE(exports[0].ok) << key;
        EXPECT_TRUE(exports[0].detail.starts_with("导出路径不在包目录内: ")) << exports[0].detail;
        // Had the file been read, the report would hold items for its existence, its parsing and
        // the tool named "leak".
        EXPECT_EQ(only(report, {"mcp.json 存在", "mcp.json 可解析", "mcp 工具"}), CheckReport{}) << key;
        // A refused key does not count as a mapping either, so mcp.json is reported as not
        // exported even though an entry names it as its target.
        EXPECT_EQ(only(report, {"mcp.json 已导出"}), CheckReport{failed("mcp.json 已导出", "<未在 exports 中映射>")});
    }
}

// The gate looks at plugins_type alone. These manifests have no name, version or targets and an
// empty exports, all of which fail, yet the tool and skill rules still run for the types that open
// it.
TEST(DesignPluginRules, GateDecidesWhetherToolAndSkillRulesRun) {
    TempDir dir;
    const std::string exports = R"("exports":{})";
    const std::pair<const char*, bool> cases[] = {
        {"plugins", true}, {"plugins_coreldraw", true}, {"design_x", true}, {"chat_think", false},
        {"sys_plugins", false}, {"other", false},
    };
    for (const auto& [type, opens] : cases) {
        const std::string manifest = std::string(R"({"plugins_type":")") + type + R"(","use_ai":false,)" + exports + "}";
        const auto report = run_rules(dir, manifest);
        // use_ai is false in each manifest, so an open gate adds the "use_ai=false" items as well
        // as the MCP ones, and a closed gate must leave both prefixes empty.
        EXPECT_EQ(!only(report, {"mcp", "use_ai=false"}).empty(), opens) << type;
    }
    // Without a plugins_type no MCP rule runs either.
    EXPECT_TRUE(only(run_rules(dir, "{" + exports + "}"), {"mcp"}).empty());
}

// The document is found through the export whose target is "mcp.json", not through the `mcp`
// member. In the second case `mcp` says other.json and mcp.json is still read; in the last one
// other.json is read because it is exported under that name.
TEST(DesignPluginRules, McpFileReference) {
    TempDir dir;
    // With an empty tools array the rules end at the "非空数组" failure, which keeps the expected
    // lists short. other.json has no tools member at all and so reports "<缺失>" instead of "[]".
    write_file(dir.path(), "mcp.json", R"({"tools":[]})");
    // A directory mapped to mcp.json counts as exported but fails the existence item, and parsing
    // is then not attempted.
    std::filesystem::create_directories(dir.path() / "dir.json");
    write_file(dir.path(), "other.json", "{}");
    struct Case {
        std::string members;
        CheckReport items;
    };
    const Case cases[] = {
        {R"("exports":{})", {failed("mcp == mcp.json", "<缺失>"), failed("mcp.json 已导出", "<未在 exports 中映射>")}},
        {R"("mcp":"other.json","exports":{"mcp.json":"mcp.json"})",
         {failed("mcp == mcp.json", "other.json"), passed("mcp.json 已导出"),
          passed("mcp.json 存在", path_text(dir, "mcp.json")), passed("mcp.json 可解析"),
          failed("mcp tools 为非空数组", "[]")}},
        {R"("mcp":"mcp.json","exports":{"dir.json":"mcp.json"})",
         {passed("mcp == mcp.json", "mcp.json"), passed("mcp.json 已导出"),
          failed("mcp.json 存在", path_text(dir, "dir.json"))}},
        {R"("mcp":1,"exports":{"./other.json":"mcp.json"})",
         {failed("mcp == mcp.json", "<缺失>"), passed("mcp.json 已导出"), passed("mcp.json 存在", path_text(dir, "other.json")),
          passed("mcp.json 可解析"), failed("mcp tools 为非空数组", "<缺失>")}},
    };
    for (const Case& c : cases) {
        const auto report = run_rules(dir, plugin_manifest(c.members));
        EXPECT_EQ(only(report, {"mcp"}), c.items) << c.members;
        // The skill rules follow whatever happened to mcp.json.
        EXPECT_EQ(only(report, {"use_ai=false"}).size(), 2u);
    }
}

TEST(DesignPluginRules, McpDocument) {
    TempDir dir;
    // gone.json is exported here but never written, while the tools list below also names
    // nope.json, which has no export. The two give the same label with different details: the
    // expected path for the first, "<未导出>" for the second.
    const std::string exports = R"("mcp":"mcp.json","exports":{"mcp.json":"mcp.json","a.json":"a.json",)"
                                R"("bad.json":"bad.json","arr.json":"arr.json","gone.json":"gone.json"})";
    write_file(dir.path(), "a.json", R"({"name":"a","inputSchema":{"type":"object","additionalProperties":false}})");
    write_file(dir.path(), "bad.json", "{oops");
    write_file(dir.path(), "arr.json", "[1]");
    // Rewrites mcp.json on each call and leaves the other files in place, so the cases differ in
    // that document alone.
    auto rules = [&](std::string_view mcp) {
        write_file(dir.path(), "mcp.json", mcp);
        return only(run_rules(dir, plugin_manifest(exports)), {"mcp"});
    };

    auto report = rules(R"({"tools":[],"schemaVersion":"1","vendor":"x"})");
    // Four items cover the file itself (reference, export, existence, parsing), so the tools item
    // is at index 4 and whatever follows it starts at 5. The known field schemaVersion adds
    // nothing; `vendor` adds the sixth item.
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[4], failed("mcp tools 为非空数组", "[]"));
    EXPECT_EQ(report[5], warned("mcp.json 字段已知: vendor", "非标准字段，当前实现会忽略"));

    report = rules(R"({"tools":["sub/a.json","a.json","nope.json","gone.json","bad.json","arr.json",3,null]})");
    // Severity depends on where the problem is. An unusable entry in the tools list fails, but a
    // tool file that exists and cannot be parsed, or holds something other than an object, just
    // warns. a.json has a valid schema and adds nothing beyond its export item.
    const CheckReport expected_tools = {
        failed("mcp 文件名合法: sub/a.json", "只能是不带目录的文件名"),
        passed("mcp 工具已导出: a.json", path_text(dir, "a.json")),
        failed("mcp 工具已导出: nope.json", "<未导出>"),
        failed("mcp 工具已导出: gone.json", path_text(dir, "gone.json")),
        passed("mcp 工具已导出: bad.json", path_text(dir, "bad.json")),
        report[10],  // the parse warning, checked below
        passed("mcp 工具已导出: arr.json", path_text(dir, "arr.json")),
        warned("mcp 工具描述为对象: arr.json", "[1]"),
        failed("mcp 工具为对象或文件名", "3"),
        failed("mcp 工具为对象或文件名", "null"),
    };
    // Skips the four file items and the passed tools item. Slot 10 was copied from the report
    // itself, so it matches here by construction and is checked by the lines below.
    EXPECT_EQ(CheckReport(report.begin() + 5, report.end()), expected_tools);
    EXPECT_EQ(report[10].name, "mcp 工具描述可解析: bad.json");
    EXPECT_TRUE(report[10].warn);
    // Column 2 is the letter right after the brace in "{oops".
    EXPECT_EQ(report[10].detail, "key must be a string at line 1 column 2") << report[10].detail;

    report = rules("not json");
    // A broken mcp.json is a failure, unlike a broken tool file, and the MCP rules stop there: no
    // tools item follows the fourth.
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[3].name, "mcp.json 可解析");
    EXPECT_FALSE(report[3].ok);
    EXPECT_FALSE(report[3].detail.empty());

    // Valid JSON with an array at the top passes parsing and is then treated as a document without
    // tools.
    report = rules("[1,2]");
    EXPECT_EQ(report.back(), failed("mcp tools 为非空数组", "<缺失>"));

    // The byte 0xff cannot occur in UTF-8. The text would otherwise be well-formed JSON, so the
    // encoding is what fails, with a message of its own.
    write_file(dir.path(), "mcp.json", "{\"tools\":[\"\xff\"]}");
    report = only(run_rules(dir, plugin_manifest(exports)), {"mcp"});
    EXPECT_EQ(report.back().name, "mcp.json 可解析");
    EXPECT_FALSE(report.back().ok);
    EXPECT_EQ(report.back().detail, "stream did not contain valid UTF-8");
}

// A tool without a name is labelled by its index, one with a name by the trimmed name. An absent
// ffi_symbol adds no item, as tools[0] shows, but one that is present and blank or not a string
// fails with an empty detail. " t " and "t" are the same name after trimming, so the third tool
// gets a duplicate warning that points to tools[1].
TEST(DesignPluginRules, InlineToolNameAndSymbol) {
    TempDir dir;
    const std::string exports = R"("mcp":"mcp.json","exports":{"mcp.json":"mcp.json"})";
    write_file(dir.path(), "mcp.json", R"({"tools":[{"inputSchema":{"type":"object","additionalProperties":false}},)"
                          R"({"name":" t ","ffi_symbol":5,"inputSchema":{"type":"object","additionalProperties":false}},)"
                          R"({"name":"t","ffi_symbol":"  ","inputSchema":{"type":"object","additionalProperties":false}}]})");
    const CheckReport expected = {
        failed("mcp 工具 name 非空: tools[0]", "<缺失>"),
        passed("mcp 工具 name 非空: tools[1]", "t"),
        failed("mcp 工具 ffi_symbol 非空: t", ""),
        passed("mcp 工具 name 非空: tools[2]", "t"),
        failed("mcp 工具 ffi_symbol 非空: t", ""),
        warned("mcp 工具 name 唯一: t", "与 mcp.json tools[1] 重复"),
    };
    EXPECT_EQ(only(run_rules(dir, plugin_manifest(exports)), {"mcp 工具"}), expected);
}

// The library has to be a key of an object. An array that merely contains "liba" declares nothing,
// so both tools are still warned about.
TEST(DesignPluginRules, ToolLibrariesAreLookedUpInDependenciesSys) {
    TempDir dir;
    write_file(dir.path(), "mcp.json",
               R"({"tools":[{"name":"a","inputSchema":{"type":"object","additionalProperties":false},)"
               R"("transport":{"library":"liba","library_uuid":"u"}},)"
               R"({"name":"b","inputSchema":{"type":"object","additionalProperties":false},)"
               R"("transport":{"library":"libb","library_uuid":"u"}}]})");
    const std::string exports = R"("mcp":"mcp.json","exports":{"mcp.json":"mcp.json"})";
    const CheckItem a = warned("mcp 工具依赖已声明: liba", "请在 tovik.json 的 dependencies-sys 中声明");
    const CheckItem b = warned("mcp 工具依赖已声明: libb", "请在 tovik.json 的 dependencies-sys 中声明");
    // Each non-empty text ends with its own comma because it is placed in front of the exports
    // members.
    const std::pair<std::string, CheckReport> cases[] = {
        {"", {a, b}},
        {R"("dependencies-sys":["liba"],)", {a, b}},
        {R"("dependencies-sys":{"liba":"^1"},)", {b}},
    };
    for (const auto& [deps, items] : cases)
        EXPECT_EQ(only(run_rules(dir, plugin_manifest(deps + exports)), {"mcp 工具依赖"}), items) << deps;
}

// Neither helper sorts or removes duplicates; non-strings are skipped and "b" stays twice.
// invalid_targets compares exactly, so "Photoshop" is returned as unknown, and a caller that wants
// to accept other spellings has to trim and lower the names first, as the targets rule does.
TEST(DesignPluginRules, CollectAndInvalidTargetsKeepOrder) {
    EXPECT_EQ(collect_string_elements(json::parse(R"(["b",1,"a",null,"b"])")),
              (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(invalid_targets({"zeta", "common", "Photoshop", "alpha"}),
              (std::vector<std::string>{"zeta", "Photoshop", "alpha"}));
}

TEST(DesignPluginRules, ValidateDesignPluginPrintsAndCountsFailures) {
    TempDir dir;
    {
        // The block ends this capture before the second one begins, so each run's output is
        // checked on its own.
        ScopedConsoleCapture capture;
        auto result = validate_design_plugin(dir.path(), json::parse(R"({"name":"p1","version":"0.1.0","type":"design_plugins"})"), "windows");
        ASSERT_FALSE(result);
        // The four failures are plugins_type, targets, use_ai and exports, the same ones
        // MinimalManifestEndsAtTheGate lists for this manifest.
        EXPECT_EQ(result.error(), (TovikError{3, "设计插件清单校验失败: 4 项"}));
        EXPECT_TRUE(capture.out().ends_with("\nFAILED: 4 项\n")) << capture.out();
        EXPECT_TRUE(capture.out().starts_with("PASS name 非空  p1\n"));
    }
    write_file(dir.path(), "a.dll", "x");
    ScopedConsoleCapture capture;
    // Warnings never fail the validation.
    write_file(dir.path(), "mcp.json", R"({"tools":[{"name":"t"}]})");
    // The one warning is for the tool's missing inputSchema. Its missing transport and ffi_symbol
    // are accepted silently, so no item fails and the result is a success.
    auto result = validate_design_plugin(
        dir.path(), json::parse(plugin_manifest(R"("mcp":"mcp.json","exports":{"a.dll":"a.dll","mcp.json":"mcp.json"})")),
        "windows");
    EXPECT_TRUE(result) << capture.out();
    EXPECT_TRUE(capture.out().ends_with("\nOK: 包结构检查通过（1 条警告）\n")) << capture.out();
}

TEST(DesignPluginRules, ExportedNamesComeFromBareValues) {
    TempDir dir;
    write_file(dir.path(), "assets/skills.json", "{}");
    // A key with "./" maps the bare value to the file; a value with a folder
    // part is refused and never becomes an exported name.
    const CheckReport by_key = only(
        run_rules(dir, plugin_manifest(R"("exports":{"./assets/skills.json":"skills.json"})")),
        {"exports", "use_ai=false"});
    // The failed last item is the proof that the name was recorded: with use_ai false, an exported
    // skills.json is forbidden, and the rule can see it here only through the value of the entry.
    const CheckReport expected_by_key = {
        passed("exports 非空", "1 个"),
        passed("exports 文件存在: ./assets/skills.json", path_text(dir, "assets/skills.json")),
        passed("use_ai=false 时不得声明 skills"),
        failed("use_ai=false 时不得导出 skills.json", "已导出"),
    };
    EXPECT_EQ(by_key, expected_by_key);

    const CheckReport by_value = only(
        run_rules(dir, plugin_manifest(R"("exports":{"assets/skills.json":"./skills.json"})")),
        {"exports", "use_ai=false"});
    // The file exists, but the refused value "./skills.json" is not normalised to "skills.json".
    // The entry adds no exported name, so the rule against exporting skills passes.
    const CheckReport expected_by_value = {
        passed("exports 非空", "1 个"),
        failed("exports 文件名合法: ./skills.json", "只能是不带目录的文件名"),
        passed("use_ai=false 时不得声明 skills"),
        passed("use_ai=false 时不得导出 skills.json"),
    };
    EXPECT_EQ(by_value, expected_by_value);
}
