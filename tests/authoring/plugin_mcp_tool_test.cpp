/*
 * Exercises check_mcp_tool on single tool objects held in memory, with no files and no manifest.
 * Most tests patch a valid tool, pass it through check() and compare the whole list of findings,
 * so an unexpected extra finding fails a case just as a missing one does. check_mcp_tool appends
 * to the report and records names in a SeenToolNames that the caller owns; check() starts both
 * afresh, and the duplicate-name test keeps them across calls on purpose.
 */
#include "authoring/plugin_manifest_mcp.hpp"

#include <gtest/gtest.h>

#include "support/check_items.hpp"

using namespace tovik;
using namespace tovik::test_support;

namespace {

// A tool that passes every rule; `patch` members are merged over it (null removes one).
JsonValue tool_with(const std::string& patch) {
    JsonValue tool = JsonValue::parse(
        R"({"name":"draw","inputSchema":{"type":"object","additionalProperties":false},)"
        R"("transport":{"library":"drawlib","library_uuid":"u-1"}})");
    // The merge also goes into nested objects, while strings and arrays replace the old value
    // outright. Patching inputSchema with {"type":null} therefore leaves
    // additionalProperties:false in place, and a case that wants that member gone has to null it
    // as well.
    tool.merge_patch(JsonValue::parse(patch));
    return tool;
}

CheckReport check(const JsonValue& tool, bool inline_tool, std::set<std::string> libraries = {"drawlib"}) {
    CheckReport report;
    SeenToolNames seen;
    // The label shows up in findings when the tool has no usable name; otherwise they carry the
    // name. A fresh `seen` on each call means no duplicate warning can appear here.
    check_mcp_tool(report, inline_tool ? "mcp.json tools[3]" : "draw.json", tool, libraries, seen, inline_tool);
    return report;
}

}  // namespace

// Rules that pass stay silent: check_mcp_tool reports problems and adds no passed items for a
// valid tool.
TEST(McpToolRules, AValidToolAddsNothing) {
    EXPECT_EQ(check(tool_with("{}"), true), CheckReport{});
    EXPECT_EQ(check(tool_with("{}"), false), CheckReport{});
}

// An inline tool gets no name warning here, because the manifest rules already report a missing
// name as a failure for it. A tool from a file has just this check, so it warns. A missing title,
// description, annotations or transport is accepted.
TEST(McpToolRules, EmptyToolObject) {
    EXPECT_EQ(check(JsonValue::object(), true), CheckReport{warned("mcp 工具 inputSchema 存在: mcp.json tools[3]", "<缺失>")});
    const CheckReport file_tool = {warned("mcp 工具 name 非空: draw.json", "<缺失>"),
                                   warned("mcp 工具 inputSchema 存在: draw.json", "<缺失>")};
    EXPECT_EQ(check(JsonValue::object(), false), file_tool);
}

TEST(McpToolRules, Names) {
    const std::string n128(128, 'a'), n129(129, 'a');
    struct Case {
        std::string name_json;
        CheckReport items;
    };
    // 128 characters pass and 129 warn. The character check names the first offender and stops, so
    // "a b/c" mentions the space and not the slash. Spaces around a name are trimmed before either
    // check, and a number counts as a missing name, which brings back the file label.
    const Case cases[] = {
        {"\"" + n128 + "\"", {}},
        {"\"" + n129 + "\"", {warned("mcp 工具 name 长度合法: " + n129, "129 字符，应为 1-128")}},
        {R"("a b/c")", {warned("mcp 工具 name 字符集合法: a b/c", "包含 ' '，仅允许 A-Z a-z 0-9 _ - .")}},
        {R"(" x.y-z_9 ")", {}},
        {R"("画图")", {warned("mcp 工具 name 字符集合法: 画图", "包含 '画'，仅允许 A-Z a-z 0-9 _ - .")}},
        {R"(7)", {warned("mcp 工具 name 非空: draw.json", "<缺失>")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(tool_with(R"({"name":)" + c.name_json + "}"), false), c.items) << c.name_json;
    // Lengths count characters, not bytes.
    const std::string wide = [] { std::string s; for (int i = 0; i < 129; ++i) s += "é"; return s; }();
    const auto report = check(tool_with(R"({"name":")" + wide + "\"}"), false);
    // One name can break both rules, with length reported first. 129 copies of "é" take 258 bytes
    // in UTF-8, yet the detail says 129, and the offending character is printed whole instead of
    // as a single byte.
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].detail, "129 字符，应为 1-128");
    EXPECT_EQ(report[1].detail, "包含 'é'，仅允许 A-Z a-z 0-9 _ - .");
}

// Inline and file tools share one set of names, compared after trimming.
TEST(McpToolRules, DuplicateNamesNameTheFirstLabel) {
    CheckReport report;
    SeenToolNames seen;
    const std::set<std::string> libs = {"drawlib"};
    check_mcp_tool(report, "mcp.json tools[0]", tool_with(R"({"name":" t "})"), libs, seen, true);
    check_mcp_tool(report, "t.json", tool_with(R"({"name":"t"})"), libs, seen, false);
    check_mcp_tool(report, "mcp.json tools[2]", tool_with(R"({"name":"t"})"), libs, seen, true);
    const CheckReport expected = {warned("mcp 工具 name 唯一: t", "与 mcp.json tools[0] 重复"),
                                  warned("mcp 工具 name 唯一: t", "与 mcp.json tools[0] 重复")};
    EXPECT_EQ(report, expected);
    // Later tools do not overwrite the entry, which is why the third call still names tools[0]
    // rather than t.json.
    EXPECT_EQ(seen, (SeenToolNames{{"t", "mcp.json tools[0]"}}));
}

TEST(McpToolRules, TitleAndDescription) {
    const std::string t120(120, 'x'), t121(121, 'x');
    // 501 characters at three bytes each come to 1503 bytes in UTF-8; the warning must say 501.
    std::string d501;
    for (int i = 0; i < 501; ++i) d501 += "字";
    struct Case {
        std::string patch;
        CheckReport items;
    };
    // A title of 120 characters is accepted and 121 warns. Values of the wrong type are printed as
    // JSON. In the last case the name is removed, so the title finding falls back to the file
    // label.
    const Case cases[] = {
        {R"({"title":")" + t120 + R"("})", {}},
        {R"({"title":")" + t121 + R"("})", {warned("mcp 工具 title 长度: draw", "121 字符，建议不超过 120")}},
        {R"({"title":["x"]})", {warned("mcp 工具 title 为字符串: draw", R"(["x"])")}},
        {R"({"description":")" + d501 + R"("})", {warned("mcp 工具 description 长度: draw", "501 字符，建议不超过 500")}},
        {R"({"description":false})", {warned("mcp 工具 description 为字符串: draw", "false")}},
        {R"({"name":null,"title":1})",
         {warned("mcp 工具 name 非空: draw.json", "<缺失>"), warned("mcp 工具 title 为字符串: draw.json", "1")}},
    };
    for (const Case& c : cases) EXPECT_EQ(check(tool_with(c.patch), false), c.items) << c.patch;
}

// A schema that is not an object fails for an inline tool but only warns for one read from a file.
// The rules for an object root and for tools without parameters apply to inputSchema alone:
// outputSchema passes with no type.
TEST(McpToolRules, Schemas) {
    struct Case {
        std::string patch;
        bool inline_tool;
        CheckReport items;
    };
    // The dialect is compared as exact text, so the trailing "#" and the scheme matter: the
    // 2020-12 address with "#" added is refused, while draft-04 with "#" and 2019-09 without it
    // pass. The advice on tools without parameters appears when additionalProperties is not false
    // and the schema has neither properties nor required entries; an empty properties object with
    // a required list is enough to silence it. A type of ["object"] does not count as "object".
    const Case cases[] = {
        {R"({"inputSchema":"x"})", true, {failed("mcp 工具 inputSchema 为对象: draw", R"("x")")}},
        {R"({"inputSchema":"x"})", false, {warned("mcp 工具 inputSchema 为对象: draw", R"("x")")}},
        {R"({"outputSchema":[1]})", true, {failed("mcp 工具 outputSchema 为对象: draw", "[1]")}},
        {R"({"outputSchema":[1]})", false, {warned("mcp 工具 outputSchema 为对象: draw", "[1]")}},
        {R"({"outputSchema":{"properties":{}}})", true, {}},
        {R"({"outputSchema":{"$schema":"http://json-schema.org/draft-07/schema"}})", true,
         {warned("mcp 工具 outputSchema 方言受支持: draw",
                 "http://json-schema.org/draft-07/schema；建议使用 JSON Schema 2020-12")}},
        {R"({"inputSchema":{"type":"object","additionalProperties":false,"$schema":"https://json-schema.org/draft-07/schema#"}})",
         true,
         {warned("mcp 工具 inputSchema 方言受支持: draw",
                 "https://json-schema.org/draft-07/schema#；建议使用 JSON Schema 2020-12")}},
        {R"({"inputSchema":{"type":"object","additionalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema#"}})",
         true,
         {warned("mcp 工具 inputSchema 方言受支持: draw",
                 "https://json-schema.org/draft/2020-12/schema#；建议使用 JSON Schema 2020-12")}},
        {R"({"inputSchema":{"type":"object","additionalProperties":false,"$schema":"http://json-schema.org/draft-04/schema#"}})",
         true, {}},
        {R"({"inputSchema":{"type":"object","additionalProperties":false,"$schema":"https://json-schema.org/draft/2019-09/schema"}})",
         true, {}},
        {R"({"inputSchema":{"type":"object","additionalProperties":false,"$schema":4}})", true,
         {warned("mcp 工具 inputSchema 方言为字符串: draw", "4")}},
        {R"({"inputSchema":{"type":"object","additionalProperties":null}})", true,
         {warned("mcp 工具 inputSchema 无参声明: draw", R"(建议 {"type":"object","additionalProperties":false})")}},
        {R"({"inputSchema":{"type":"object","additionalProperties":true}})", true,
         {warned("mcp 工具 inputSchema 无参声明: draw", R"(建议 {"type":"object","additionalProperties":false})")}},
        {R"({"inputSchema":{"additionalProperties":null,"properties":{},"required":["a"]}})", true, {}},
        {R"({"inputSchema":{"additionalProperties":null,"properties":{"a":{}}}})", true, {}},
        {R"({"inputSchema":{"type":null}})", true,
         {warned("mcp 工具 inputSchema 根为 object: draw", "<缺少 type>")}},
        {R"({"inputSchema":{"type":["object"],"additionalProperties":false}})", true,
         {warned("mcp 工具 inputSchema 根为 object: draw", R"(["object"])")}},
    };
    for (const Case& c : cases) EXPECT_EQ(check(tool_with(c.patch), c.inline_tool), c.items) << c.patch;
}

TEST(McpToolRules, Annotations) {
    struct Case {
        std::string patch;
        CheckReport items;
    };
    // The last case lists openWorldHint first, but the findings follow the rule's own order, with
    // title ahead of the hints. The number 1 is not accepted as a boolean.
    const Case cases[] = {
        {R"({"annotations":{"title":"T","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})", {}},
        {R"({"annotations":"x"})", {warned("mcp 工具 annotations 为对象: draw", R"("x")")}},
        {R"({"annotations":{"openWorldHint":"no","title":2,"readOnlyHint":1}})",
         {warned("mcp 工具 annotations.title 为字符串: draw", "2"),
          warned("mcp 工具 annotations.readOnlyHint 为布尔值: draw", "1"),
          warned("mcp 工具 annotations.openWorldHint 为布尔值: draw", R"("no")")}},
    };
    for (const Case& c : cases) EXPECT_EQ(check(tool_with(c.patch), true), c.items) << c.patch;
}

TEST(McpToolRules, Transport) {
    struct Case {
        std::string patch;
        // The declared library names, which the manifest rules take from the keys of
        // dependencies-sys.
        std::set<std::string> libraries;
        CheckReport items;
    };
    // The library name is trimmed before the lookup but keeps its case, so " drawlib " is found
    // and "DrawLib" is not. A blank library is reported as missing and skips the lookup, and a
    // transport that is not an object gives one warning and nothing more.
    const Case cases[] = {
        {R"({"transport":{"library":" drawlib ","library_uuid":"u"}})", {"drawlib"}, {}},
        {R"({"transport":{"library":"drawlib","library_uuid":null}})", {"drawlib"},
         {warned("mcp 工具 transport.library_uuid 非空: draw", "<缺失>")}},
        {R"({"transport":"drawlib"})", {"drawlib"}, {warned("mcp 工具 transport 为对象: draw", R"("drawlib")")}},
        {R"({"transport":{"library":"other","library_uuid":"u"}})", {"drawlib"},
         {warned("mcp 工具依赖已声明: other", "请在 tovik.json 的 dependencies-sys 中声明")}},
        {R"({"transport":{"library":"drawlib","library_uuid":"u"}})", {},
         {warned("mcp 工具依赖已声明: drawlib", "请在 tovik.json 的 dependencies-sys 中声明")}},
        {R"({"transport":{"library":" ","library_uuid":" "}})", {"drawlib"},
         {warned("mcp 工具 transport.library 非空: draw", "<缺失>"),
          warned("mcp 工具 transport.library_uuid 非空: draw", "<缺失>")}},
        {R"({"transport":{"library":"DrawLib","library_uuid":"u"}})", {"drawlib"},
         {warned("mcp 工具依赖已声明: DrawLib", "请在 tovik.json 的 dependencies-sys 中声明")}},
    };
    for (const Case& c : cases) EXPECT_EQ(check(tool_with(c.patch), true, c.libraries), c.items) << c.patch;
}

TEST(McpToolRules, FindingsComeInRuleOrder) {
    // Parsed on its own instead of through tool_with, because merging would keep the base tool's
    // schema and transport members and hide several of the findings.
    const JsonValue tool = JsonValue::parse(
        R"({"name":"a b","title":5,"description":6,"inputSchema":{"$schema":"x"},"outputSchema":"s",)"
        R"("annotations":[],"transport":{}})");
    // The order is name, title, description, input schema, output schema, annotations, transport.
    // Within the input schema the dialect comes first, then the root type, then the advice for
    // tools without parameters. The output schema is the one failure among the warnings because
    // the tool is checked as inline.
    const CheckReport expected = {
        warned("mcp 工具 name 字符集合法: a b", "包含 ' '，仅允许 A-Z a-z 0-9 _ - ."),
        warned("mcp 工具 title 为字符串: a b", "5"),
        warned("mcp 工具 description 为字符串: a b", "6"),
        warned("mcp 工具 inputSchema 方言受支持: a b", "x；建议使用 JSON Schema 2020-12"),
        warned("mcp 工具 inputSchema 根为 object: a b", "<缺少 type>"),
        warned("mcp 工具 inputSchema 无参声明: a b", R"(建议 {"type":"object","additionalProperties":false})"),
        failed("mcp 工具 outputSchema 为对象: a b", R"("s")"),
        warned("mcp 工具 annotations 为对象: a b", "[]"),
        warned("mcp 工具 transport.library 非空: a b", "<缺失>"),
        warned("mcp 工具 transport.library_uuid 非空: a b", "<缺失>"),
    };
    EXPECT_EQ(check(tool, true), expected);
}
