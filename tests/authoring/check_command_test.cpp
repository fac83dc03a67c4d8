/*
 * Tests the package check on two levels. Some tests call self_check_package and compare the
 * returned report item by item; others run the whole command with captured output and compare the
 * error code, the error text and the printed bytes. A test lays out a package in a scratch
 * directory, writes tovik.json and whatever files it needs, then checks it. A manifest that cannot
 * be read, parsed or accepted yields an error and no report, while a problem found inside an
 * accepted manifest yields a failed item, and the command then prints the report before it returns
 * code 3.
 */
#include "authoring/check_command.hpp"

#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "support/check_items.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "base/console.hpp"
#include "manifest/json_value.hpp"
#include "manifest/path_validation.hpp"
#include "authoring/init_command.hpp"

using namespace tovik;
using namespace tovik::test_support;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScopedEnv;
using TempDir = tovik::testing::ScratchDir;

namespace {

// Errors come back in result while out and err hold what was printed, so a test can assert that a
// failing run still printed its report.
CommandRun run_check(CheckArgs args) { return run_captured(&run_check_command, std::move(args)); }

// Pins the platform, so that neither the environment nor the default decides which
// platform-exports map is used. The json flag stays unset, which gives the text form unless a test
// sets it.
CheckArgs args_for(const TempDir& dir) {
    CheckArgs args;
    args.dir = dir.path();
    args.platform = "windows";
    return args;
}

// The error messages and the first report item quote this path in full, so expectations are built
// from it.
std::string manifest_path(const TempDir& dir) { return (dir.path() / "tovik.json").string(); }

}  // namespace

// These failures come before any item exists. Both output forms must print nothing, so a reader of
// the JSON form gets an empty stdout and not half an object.
TEST(SelfCheck, ManifestFailuresStopWithoutReport) {
    TempDir dir;
    const std::string path = manifest_path(dir);
    struct Case {
        std::optional<std::string> manifest;  // none: no file at all
        TovikError error;
    };
    // The parse position can be counted: in {"name": } the colon is column 8, the blank 9, and the
    // brace found where a value was expected is 10. A type of one blank counts as missing, not as
    // unknown. The last case has no exports and still reaches the version check, because an app
    // may go without them, whereas core may not.
    const Case cases[] = {
        {std::nullopt, {3, "读取 " + path + " 失败: No such file or directory (os error 2)"}},
        {"{\"name\":\"\xff\"}", {3, "读取 " + path + " 失败: stream did not contain valid UTF-8"}},
        {"{\"name\": }", {3, "解析 " + path + " 失败: expected value at line 1 column 10"}},
        {R"({"name":"a","version":"1.0.0","type":" "})", {3, "tovik.json 缺少 type"}},
        {R"({"name":"a","version":"1.0.0","type":"core"})",
         {3, "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only"}},
        {R"({"name":"a","version":"1.0.0","type":"Widget","exports":{"a":"a"}})", {3, "未知包类型: Widget"}},
        // Publishing needs the version exactly as one semantic version: the
        // store would key it trimmed while the manifest kept the blanks.
        {R"({"name":"a","version":" 0.1.3","type":"core","exports":{"a":"a"}})",
         {3, "version 不是合法的 semver 版本号:  0.1.3: unexpected character ' ' in major version number"}},
        {R"({"name":"a","version":"banana","type":"core","exports":{"a":"a"}})",
         {3, "version 不是合法的 semver 版本号: banana: unexpected end of input while parsing minor version number"}},
        {R"({"name":"a","version":"1.0","type":"app"})",
         {3, "version 不是合法的 semver 版本号: 1.0: unexpected end of input while parsing patch version number"}},
    };
    for (const Case& c : cases) {
        // The first case needs the file to be absent, and later ones must not see the manifest
        // before them. Removing a file that does not exist is no error, so the first round works
        // too.
        std::filesystem::remove(dir.path() / "tovik.json");
        if (c.manifest) write_file(dir.path(), "tovik.json", *c.manifest);
        for (bool json : {false, true}) {
            CheckArgs args = args_for(dir);
            args.json = json;
            const CommandRun run = run_check(args);
            ASSERT_FALSE(run.result) << c.error.message;
            EXPECT_EQ(run.result.error(), c.error);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
        }
    }
}

// Three spellings of one file outside the package: a step up, an absolute path, and a path that
// enters in/ and then climbs twice. The file does exist, so a bare existence test would pass all
// three; the items must fail because of where the file lies.
TEST(SelfCheck, ExportKeysLeavingThePackageFailTheirItem) {
    TempDir root;
    const auto dir = root.path() / "pkg";
    write_file(root.path(), "outside.dll", "x");
    // Pasted into the JSON without escaping, which works as long as the scratch path holds no
    // quote or backslash.
    const std::string outside = (root.path() / "outside.dll").string();
    write_file(dir, "tovik.json",
               R"({"name":"a","version":"1.0.0","type":"core","exports":{"../outside.dll":"o.dll",")" + outside +
                   R"(":"p.dll","in/../../outside.dll":"q.dll"}})");
    // The arguments after the directory are the expected type, the platform and manifest_only.
    // With no expected type, the manifest's own type is taken without comparison.
    auto check = self_check_package(dir, std::nullopt, "windows", false);
    ASSERT_TRUE(check) << check.error().message;
    std::size_t refused = 0;
    for (const CheckItem& item : check->report) {
        if (!item.name.starts_with("exports 文件存在: ")) continue;
        EXPECT_FALSE(item.ok) << item.name;
        EXPECT_TRUE(item.detail.starts_with("导出路径不在包目录内: ")) << item.detail;
        ++refused;
    }
    // Without this count the test would pass when the loop matched no item at all, for instance
    // after a change of the label.
    EXPECT_EQ(refused, 3u);
}

// A link in the package whose real path leaves it is refused like a key that
// leaves it; links that stay inside are fine.
TEST(SelfCheck, ExportLinksLeavingThePackageFailTheirItem) {
    TempDir root;
    const auto dir = root.path() / "pkg";
    write_file(root.path(), "secret.txt", "not for the store");
    write_file(root.path(), "elsewhere/b.dll", "y");
    write_file(dir, "real/inner.dll", "z");
    // A relative link target is resolved from the folder that holds the link, so this one points
    // to the file beside pkg.
    std::filesystem::create_symlink("../secret.txt", dir / "a.bin");
    // Here a folder in the middle of the path is the link, and b.dll itself is a regular file.
    // Looking only at the last part of sub/b.dll would miss that it leaves the package.
    std::filesystem::create_directory_symlink("../elsewhere", dir / "sub");
    std::filesystem::create_symlink("real/inner.dll", dir / "inner.dll");
    write_file(dir, "tovik.json",
               R"({"name":"a","version":"1.0.0","type":"core","exports":{"a.bin":"a.bin","sub/b.dll":"b.dll",)"
               R"("inner.dll":"inner.dll"}})");
    auto check = self_check_package(dir, std::nullopt, "windows", false);
    ASSERT_TRUE(check) << check.error().message;
    // The refusal quotes the resolved target. The scratch directory may itself be reached through
    // a link, so the expected text starts from its canonical form.
    const auto real = std::filesystem::canonical(root.path());
    // Items follow the sorted export keys, not the manifest, which lists sub/b.dll before
    // inner.dll. The link that stays inside is reported under its own path in the package, not
    // under real/inner.dll.
    EXPECT_EQ(check->report, (CheckReport{
                                 passed("tovik.json 可解析", (dir / "tovik.json").string()),
                                 passed("exports 非空", "3 个"),
                                 failed("exports 文件存在: a.bin",
                                        "导出路径不在包目录内: a.bin: 符号链接指向包目录之外: " + (real / "secret.txt").string()),
                                 passed("exports 文件存在: inner.dll", (dir / "inner.dll").string()),
                                 failed("exports 文件存在: sub/b.dll", "导出路径不在包目录内: sub/b.dll: 符号链接指向包目录之外: " +
                                                                        (real / "elsewhere/b.dll").string()),
                             }));
}

// An export's `file` that publish or install would refuse fails the check,
// named by its export, in place of the existence item; the package passes
// only when every export's file is one they take.
TEST(CheckCommand, ExportFilesThatPublishOrInstallRefuseFail) {
    // A design_plugins manifest is also held to the plugin rules. These members satisfy them, so
    // the bad file name stays the one failure that the test counts.
    constexpr const char* plugin_members =
        R"("plugins_type":"chat_think","targets":["common"],"use_ai":false,)";
    struct Case {
        std::string type;
        std::string exports;  // the manifest's export members
        std::string refused;  // the failed item's line, empty when the package passes
    };
    // The rule depends on the type: core takes bin/f.txt, while model refuses sub/w.bin because it
    // allows a bare file name only. For ../w.bin the model case gets the general message, so the
    // test for .. comes ahead of the bare-name test. design_plugins reports under another label,
    // which names the file value and not the export key. The sys case has its bad path under
    // windows, the platform that args_for selects.
    const Case cases[] = {
        {"core", R"("exports":{"f.txt":"../f.txt"})", "FAIL exports 文件路径合法: f.txt  不支持的导出路径: ../f.txt"},
        {"core", R"("exports":{"f.txt":"/etc/hostname"})",
         "FAIL exports 文件路径合法: f.txt  不支持的导出路径: /etc/hostname"},
        {"web", R"("exports":{"f.txt":{"file":"a\\..\\f.txt"}})",
         "FAIL exports 文件路径合法: f.txt  不支持的导出路径: a\\..\\f.txt"},
        {"sys", R"("platform-exports":{"windows":{"f.txt":"../f.txt"},"linux":{"f.txt":"f.txt"}})",
         "FAIL exports 文件路径合法: f.txt  不支持的导出路径: ../f.txt"},
        {"model", R"("exports":{"w.bin":"sub/w.bin"})",
         "FAIL exports 文件路径合法: w.bin  不支持的导出路径（只允许文件名）: sub/w.bin"},
        {"model", R"("exports":{"w.bin":"../w.bin"})", "FAIL exports 文件路径合法: w.bin  不支持的导出路径: ../w.bin"},
        {"design_soft", R"("exports":{"x":{"file":"C:x"}})",
         "FAIL exports 文件路径合法: x  不支持的导出路径（只允许文件名）: C:x"},
        // Install cleans a target it takes: a drive it never takes.
        {"core", R"("exports":{"x":"./C:x"})",
         "FAIL exports 文件路径合法: x  不支持的导出目标路径（禁止绝对路径、盘符与 ..）: ./C:x"},
        {"design_plugins", R"("exports":{"x":"sub/x"})", "FAIL exports 文件名合法: sub/x  只能是不带目录的文件名"},
        {"design_plugins", R"("exports":{"x":".."})", "FAIL exports 文件名合法: ..  只能是不带目录的文件名"},
        {"core", R"("exports":{"f.txt":"bin/f.txt"})", ""},
        {"model", R"("exports":{"w.bin":{"file":"w.bin"}})", ""},
        {"design_plugins", R"("exports":{"x":"x"})", ""},
    };
    TempDir dir;
    // The export keys used in the cases all exist on disk, so a failure can come only from the
    // `file` value.
    for (const char* file : {"f.txt", "w.bin", "x"}) write_file(dir.path(), file, "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.exports);
        write_file(dir.path(), "tovik.json",
                   R"({"name":"p","version":"0.1.0","type":")" + c.type + R"(",)" +
                       (c.type == "design_plugins" ? plugin_members : "") + c.exports + "}");
        const CommandRun run = run_check(args_for(dir));
        EXPECT_EQ(run.err, "");
        if (c.refused.empty()) {
            EXPECT_TRUE(run.result) << run.out;
            EXPECT_TRUE(run.out.ends_with("\n\nOK: 包结构检查通过\n")) << run.out;
            continue;
        }
        ASSERT_FALSE(run.result) << run.out;
        // One failure per case: the refused path must not be counted a second time as a missing
        // file.
        EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 1 项"})) << run.out;
        // The newlines on both sides make this a whole-line match, so extra text after the
        // expected detail would fail the test.
        EXPECT_NE(run.out.find("\n" + c.refused + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("exports 文件存在"), std::string::npos) << run.out;
    }
}

// Places are compared part by part: a map whose targets are folders deep is
// compared at once, and a file below another export's file is still found.
TEST(CheckCommand, ExportsOfAnyDepthAreComparedAtOnce) {
    // 200000 rounds of "d/" give 400000 characters, and pop_back drops the final slash, leaving
    // 399999. The result names a folder 200000 levels deep with no trailing separator, so that
    // deep + "/x" lies directly below it.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "d/";
    deep.pop_back();
    TempDir dir;
    for (const char* file : {"a", "b"}) write_file(dir.path(), file, "content");
    // Export a is delivered to deep/x and so needs deep to be a folder, while b wants to be a file
    // at deep itself. Both sources exist, which leaves the clash as the only failure.
    write_file(dir.path(), "tovik.json",
               R"({"name":"p","version":"0.1.0","type":"core","exports":{"a":")" + deep + R"(/x","b":")" + deep +
                   R"("}})");
    const CommandRun run = run_check(args_for(dir));
    // The output repeats the deep path, so a failure message is cut to its first 2000 bytes to
    // stay readable.
    ASSERT_FALSE(run.result) << run.out.substr(0, 2000);
    EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 1 项"}));
    // The clash is charged to b alone, with b's own target named first and the one below it
    // second.
    EXPECT_NE(run.out.find("\nFAIL exports 文件路径合法: b  导出目标冲突: " + deep + " 与 " + deep + "/x\n"),
              std::string::npos);
}

// The expected type is normalised before it is compared: " CORE " matches core, and plugin is read
// as design_plugins, as the mismatch message shows. A word that is no type is a wrong argument and
// gives code 2; a valid type that differs from the manifest's gives code 3.
TEST(SelfCheck, ExpectedType) {
    TempDir dir;
    write_file(dir.path(), "tovik.json", R"({"name":"a","version":"1.0.0","type":"core","exports":{"a.dll":"a.dll"}})");
    write_file(dir.path(), "a.dll", "x");
    const std::pair<std::string, std::optional<TovikError>> cases[] = {
        {"core", std::nullopt},
        {" CORE ", std::nullopt},
        {"plugin", TovikError{3, "清单类型为 core，与 --type design_plugins 不一致"}},
        {"system", TovikError{2, "未知包类型: system"}},
        {"foo", TovikError{2, "未知包类型: foo"}},
    };
    for (const auto& [type, error] : cases) {
        auto check = self_check_package(dir.path(), type, "windows", false);
        if (!error) {
            ASSERT_TRUE(check) << type << ": " << check.error().message;
            continue;
        }
        ASSERT_FALSE(check) << type;
        EXPECT_EQ(check.error(), *error);
    }
}

TEST(SelfCheck, ExportItems) {
    TempDir dir;
    write_file(dir.path(), "bin/tool.exe", "x");
    // This path exists but is a directory, so its item must fail: an export has to be a file.
    std::filesystem::create_directories(dir.path() / "folder");
    const std::string parsed_detail = manifest_path(dir);
    struct Case {
        std::string manifest;
        std::string platform;
        bool manifest_only;
        CheckReport items;  // after "tovik.json 可解析"
    };
    // With manifest_only set, neither absent exports nor a missing file adds an item. An app with
    // no export members gets none either, but an app that declares an empty map for the chosen
    // platform fails. The platform is normalised for the lookup only: " Win64" finds the windows
    // map, while the failure text quotes Win64 as typed. An export item is likewise labelled with
    // the key as written, as in ././bin/tool.exe, and shows the cleaned path as its detail.
    const Case cases[] = {
        {R"({"name":"a","version":"1.0.0","type":"app"})", "windows", false, {}},
        {R"({"name":"a","version":"1.0.0","type":"core"})", "windows", true, {}},
        {R"({"name":"a","version":"1.0.0","type":"core","exports":{"missing":"m"}})", "windows", true, {}},
        {R"({"name":"a","version":"1.0.0","type":"web","platform-exports":{"linux":{"a":"a"}}})", "windows", false,
         {failed("当前平台导出", "platform-exports 缺少 windows")}},
        {R"({"name":"a","version":"1.0.0","type":"web","platform-exports":{"linux":{"a":"a"}}})", "Win64", false,
         {failed("当前平台导出", "platform-exports 缺少 Win64")}},
        {R"({"name":"a","version":"1.0.0","type":"web","platform-exports":{"windows":{"././bin/tool.exe":"t.exe"}}})",
         " Win64", false,
         {passed("exports 非空", "1 个"), passed("exports 文件存在: ././bin/tool.exe", (dir.path() / "bin/tool.exe").string())}},
        {R"({"name":"a","version":"1.0.0","type":"app","platform-exports":{"linux":{}}})", "linux", false,
         {failed("exports 非空", "<缺失>")}},
        {R"({"name":"a","version":"1.0.0","type":"model","exports":{"./bin/tool.exe":"tool.exe","folder":"f","gone":{"file":"g"}}})",
         "windows", false,
         {passed("exports 非空", "3 个"), passed("exports 文件存在: ./bin/tool.exe", (dir.path() / "bin/tool.exe").string()),
          failed("exports 文件存在: folder", (dir.path() / "folder").string()),
          failed("exports 文件存在: gone", (dir.path() / "gone").string())}},
    };
    for (const Case& c : cases) {
        write_file(dir.path(), "tovik.json", c.manifest);
        auto check = self_check_package(dir.path(), std::nullopt, c.platform, c.manifest_only);
        ASSERT_TRUE(check) << c.manifest << ": " << check.error().message;
        CheckReport expected = {passed("tovik.json 可解析", parsed_detail)};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(check->report, expected) << c.manifest;
        // The result hands back the manifest byte for byte and the platform as it was passed, so
        // the " Win64" case returns with its leading blank.
        EXPECT_EQ(check->manifest_text, c.manifest);
        EXPECT_EQ(check->platform, c.platform);
        EXPECT_EQ(check->manifest.name, "a");
    }
}

// A name that would become a path or a store key is refused the way install
// refuses it: one failed item, whatever the package type.
TEST(SelfCheck, PackageNamesThatInstallRefusesFailTheirItem) {
    TempDir dir;
    write_file(dir.path(), "a.dll", "x");
    const std::string names[] = {"../evil", "a/b", "a\\\\b", "..", "C:evil", "evil\\u0001"};
    for (const std::string& name : names) {
        for (const std::string type : {"core", "design_plugins"}) {
            write_file(dir.path(), "tovik.json",
                       R"({"name":")" + name + R"(","version":"1.0.0","type":")" + type + R"(","exports":{"a.dll":"a.dll"}})");
            auto check = self_check_package(dir.path(), std::nullopt, "windows", false);
            ASSERT_TRUE(check) << name << ": " << check.error().message;
            // Stops before report[1] is read, since indexing past the end of a shorter report
            // would be undefined behaviour.
            ASSERT_GE(check->report.size(), 2u);
            // The expected detail comes from validate_package_name applied to the parsed name, so
            // the item must carry that function's full text and not a wording of its own.
            EXPECT_EQ(check->report[1], failed("包名合法", validate_package_name(check->manifest.name).error().chain()))
                << name;
        }
    }
    write_file(dir.path(), "tovik.json", R"({"name":"../evil","version":"1.0.0","type":"core","exports":{"a.dll":"a.dll"}})");
    // The same refusal through the command, compared with literal text. The loop above takes its
    // wording from the validator and would not notice if that wording changed.
    const CommandRun run = run_check(args_for(dir));
    EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 1 项"}));
    EXPECT_NE(run.out.find("\nFAIL 包名合法  包名不安全（包含路径分隔符）: ../evil\n"), std::string::npos) << run.out;

    // A plain name adds no item of its own.
    write_file(dir.path(), "tovik.json", R"({"name":"good","version":"1.0.0","type":"core","exports":{"a.dll":"a.dll"}})");
    auto good = self_check_package(dir.path(), std::nullopt, "windows", false);
    ASSERT_TRUE(good);
    // The three items are the parsed manifest, the non-empty exports and the existing a.dll.
    EXPECT_EQ(good->report.size(), 3u);
}

// Install fetches an init script as the export that delivers it (the same
// path, else the same file name) and refuses a package whose script no
// export delivers; the check says so before it is published.
TEST(SelfCheck, InitScriptsMustBeExported) {
    TempDir dir;
    write_file(dir.path(), "index.html", "<p>");
    write_file(dir.path(), "setup.json", R"({"requests": [{"url": "/setup/greet", "library": "greeter", "symbol": "greet"}]})");
    write_file(dir.path(), "s.json", R"({"requests": [{"url": "/setup/greet", "library": "greeter", "symbol": "greet"}]})");
    const std::string missing = "不在导出文件中，请导出它（exports / platform-exports）";
    struct Case {
        std::string members;
        bool manifest_only;
        CheckReport items;  // the init items
    };
    // A passing item shows the target of the export that delivers the script. In the third case
    // two exports fit setup.json: s.json by file name and setup.json by path. The path wins
    // although s.json sorts first. In the fourth only scripts/setup.json is left, and the equal
    // file name is enough. The platform case exports the script for linux alone, so on windows it
    // counts as not exported.
    const Case cases[] = {
        {R"("exports":{"index.html":"index.html"},"init":["./setup.json"])", false,
         {failed("init 脚本已导出: ./setup.json", missing)}},
        {R"("exports":{"setup.json":"setup.json"},"init":["./setup.json"])", false,
         {passed("init 脚本已导出: ./setup.json", "setup.json")}},
        {R"("exports":{"s.json":"scripts/setup.json","setup.json":{"file":"./setup.json"}},"init":["setup.json"])", false,
         {passed("init 脚本已导出: setup.json", "./setup.json")}},
        {R"("exports":{"s.json":"scripts/setup.json"},"init":["setup.json","other.json"])", false,
         {passed("init 脚本已导出: setup.json", "scripts/setup.json"), failed("init 脚本已导出: other.json", missing)}},
        {R"("platform-exports":{"linux":{"setup.json":"setup.json"},"windows":{"index.html":"index.html"}},)"
         R"("init":["setup.json"])",
         false, {failed("init 脚本已导出: setup.json", missing)}},
        {R"("exports":{"index.html":"index.html"},"init":["../setup.json"])", false,
         {failed("init 脚本已导出: ../setup.json", normalize_relative_path("../setup.json").error().chain())}},
        // Published without files, the package installs no script either.
        {R"("exports":{"index.html":"index.html"},"init":["./setup.json"])", true, {}},
    };
    for (const Case& c : cases) {
        write_file(dir.path(), "tovik.json", R"({"name":"w1","version":"0.1.0","type":"web",)" + c.members + "}");
        auto check = self_check_package(dir.path(), std::nullopt, "windows", c.manifest_only);
        ASSERT_TRUE(check) << c.members << ": " << check.error().message;
        // Only the init items are compared, which keeps this test apart from the wording and
        // number of the export items.
        CheckReport init_items;
        for (const CheckItem& item : check->report)
            if (item.name.starts_with("init 脚本")) init_items.push_back(item);
        EXPECT_EQ(init_items, c.items) << c.members;
    }
}

// The web template names an init script that nothing exports yet.
TEST(CheckCommand, TheWebTemplateFailsUntilItsInitScriptIsExported) {
    TempDir root;
    const auto dir = root.path() / "w1";
    InitArgs init;
    init.pkg_type = "web";
    init.dir = dir;
    // The manifest comes from the init command and not from a literal, so a change to the web
    // template is felt here.
    ASSERT_TRUE(run_captured(&run_init_command, init).result);
    write_file(dir, "index.html", "<p>");
    write_file(dir, "setup.json", R"({"requests": [{"url": "/setup/greet", "library": "greeter", "symbol": "greet"}]})");
    auto manifest = parse_json_value(read_file(dir / "tovik.json")).value();
    // Fills the template's empty exports with a file that exists. setup.json is on disk too but
    // not exported, which leaves the init item as the only failure.
    manifest["exports"] = {{"index.html", "index.html"}};
    write_file(dir, "tovik.json", value_to_pretty_json(manifest));

    // args_for would point at the scratch directory itself, but this package lies one level below
    // it.
    CheckArgs args;
    args.dir = dir;
    args.platform = "windows";
    const CommandRun run = run_check(args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 1 项"}));
    EXPECT_NE(run.out.find("\nFAIL init 脚本已导出: ./setup.json  不在导出文件中，请导出它（exports / platform-exports）\n"),
              std::string::npos)
        << run.out;

    // This single export turns the result around. Its key and target lack the "./" that the init
    // entry has, so the two are matched as cleaned paths.
    manifest["exports"]["setup.json"] = "setup.json";
    write_file(dir, "tovik.json", value_to_pretty_json(manifest));
    const CommandRun fixed = run_check(args);
    EXPECT_TRUE(fixed.result) << fixed.out;
}

// The manifest says Plugins and the caller design-plugins. Both are read as design_plugins, so
// there is no mismatch error, yet the rule on the type member looks at the spelling in the
// manifest and fails it.
TEST(SelfCheck, DesignPluginGetsThePluginRulesEvenWhenManifestOnly) {
    TempDir dir;
    write_file(dir.path(), "tovik.json", R"({"name":"p","version":"0.1.0","type":"Plugins","exports":{"a":"a"}})");
    auto check = self_check_package(dir.path(), "design-plugins", "windows", true);
    ASSERT_TRUE(check) << check.error().message;
    // Items up to index 4 are read below, so a shorter report has to end the test here.
    ASSERT_GE(check->report.size(), 5u);
    EXPECT_EQ(check->report[0], passed("tovik.json 可解析", manifest_path(dir)));
    EXPECT_EQ(check->report[1], passed("name 非空", "p"));
    EXPECT_EQ(check->report[4], failed("type 为 plugins / design_plugins", "Plugins"));
}

TEST(CheckCommand, TextReportAndCodes) {
    TempDir dir;
    // A design plugin with two missing exports and one warning from its tool.
    write_file(dir.path(), "tovik.json",
               R"({"name":"p","version":"0.1.0","type":"design_plugins","plugins_type":"plugins","targets":["common"],)"
               R"("use_ai":false,"mcp":"mcp.json","exports":{"mcp.json":"mcp.json","a.dll":"a.dll","b.dll":"b.dll"}})");
    // An object schema that declares no properties and leaves out additionalProperties draws the
    // warning expected below.
    write_file(dir.path(), "mcp.json", R"({"tools":[{"name":"t","inputSchema":{"type":"object"}}]})");
    const CommandRun run = run_check(args_for(dir));
    ASSERT_FALSE(run.result);
    // The two missing DLLs make up the count. The warning shows in the printed summary but not in
    // the error.
    EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 2 项"}));
    const std::string d = dir.path().string();
    // Comparing the whole output pins the order of the rules as well as their words. Two blanks
    // separate label and detail, and a line with no detail ends right after its label. Exports
    // appear in key order, a.dll first, although the manifest starts with mcp.json, and the tool
    // is printed with inputSchema before name for the same reason.
    EXPECT_EQ(run.out, "PASS tovik.json 可解析  " + d + "/tovik.json\n"
                       "PASS name 非空  p\n"
                       "PASS version 非空  0.1.0\n"
                       "PASS version 为合法 semver  0.1.0\n"
                       "PASS type 为 plugins / design_plugins  design_plugins\n"
                       "PASS plugins_type 取值合法  plugins\n"
                       "PASS targets 为非空字符串数组  [\"common\"]\n"
                       "PASS targets 均为小写  [\"common\"]\n"
                       "PASS targets 无重复  [\"common\"]\n"
                       "PASS targets 取值合法  common\n"
                       "PASS common 只能单独出现  [\"common\"]\n"
                       "PASS use_ai 为布尔值或 0/1  false\n"
                       "PASS exports 非空  3 个\n"
                       "FAIL exports 文件存在: a.dll  " + d + "/a.dll\n"
                       "FAIL exports 文件存在: b.dll  " + d + "/b.dll\n"
                       "PASS exports 文件存在: mcp.json  " + d + "/mcp.json\n"
                       "PASS mcp == mcp.json  mcp.json\n"
                       "PASS mcp.json 已导出\n"
                       "PASS mcp.json 存在  " + d + "/mcp.json\n"
                       "PASS mcp.json 可解析\n"
                       "PASS mcp tools 为非空数组  [{\"inputSchema\":{\"type\":\"object\"},\"name\":\"t\"}]\n"
                       "PASS mcp 工具 name 非空: tools[0]  t\n"
                       "WARN mcp 工具 inputSchema 无参声明: t  建议 {\"type\":\"object\",\"additionalProperties\":false}\n"
                       "PASS use_ai=false 时不得声明 skills\n"
                       "PASS use_ai=false 时不得导出 skills.json\n"
                       "\n"
                       "FAILED: 2 项，1 条警告\n");
    // Even a failed check prints its report to stdout. The error is returned to the caller, not
    // written to stderr here.
    EXPECT_EQ(run.err, "");

    // With the files in place only the warning is left: success.
    write_file(dir.path(), "a.dll", "x");
    write_file(dir.path(), "b.dll", "x");
    const CommandRun fixed = run_check(args_for(dir));
    EXPECT_TRUE(fixed.result);
    EXPECT_TRUE(fixed.out.ends_with("\n\nOK: 包结构检查通过（1 条警告）\n")) << fixed.out;
    CheckArgs json = args_for(dir);
    json.json = true;
    const CommandRun fixed_json = run_check(json);
    EXPECT_TRUE(fixed_json.result);
    // A warning item leaves passed true in the JSON form as well, so a reader who cares about
    // warnings has to look at severity.
    EXPECT_NE(fixed_json.out.find(R"("severity":"warning"})"), std::string::npos) << fixed_json.out;
    EXPECT_TRUE(fixed_json.out.ends_with(R"(],"passed":true})" "\n")) << fixed_json.out;
}

TEST(CheckCommand, JsonIsPrintedBeforeTheFailure) {
    TempDir dir;
    // The key is a"b once parsed. The quote then has to be escaped again wherever it appears in
    // the output, in both the label and the detail.
    write_file(dir.path(), "tovik.json", R"({"name":"a","version":"1.0.0","type":"core","exports":{"a\"b":"x"}})");
    CheckArgs args = args_for(dir);
    args.json = true;
    const CommandRun run = run_check(args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{3, "清单校验失败: 1 项"}));
    const std::string d = dir.path().string();
    EXPECT_EQ(run.out, R"({"checks":[{"detail":")" + d + R"(/tovik.json","label":"tovik.json 可解析","ok":true,"severity":"pass"},)"
                       R"({"detail":"1 个","label":"exports 非空","ok":true,"severity":"pass"},)"
                       R"({"detail":")" + d + R"(/a\"b","label":"exports 文件存在: a\"b","ok":false,"severity":"error"}],)"
                       R"("passed":false})" "\n");

    // Creating the file is the only change, so the failure above came from its absence and not
    // from the quote in its name.
    write_file(dir.path(), "a\"b", "x");
    const CommandRun ok = run_check(args);
    EXPECT_TRUE(ok.result);
    EXPECT_TRUE(ok.out.ends_with(R"(],"passed":true})" "\n")) << ok.out;
}

TEST(CheckCommand, DefaultsToCurrentDirectoryAndPlatform) {
    TempDir dir;
    write_file(dir.path(), "tovik.json", R"({"name":"a","version":"1.0.0","type":"sys","platform-exports":{"linux":{"l.so":"l.so"}}})");
    write_file(dir.path(), "l.so", "x");
    ScopedCurrentDir cwd(dir.path());
    {
        // The blanks and the capital letter show that the variable is normalised before the
        // lookup: " Linux " selects the linux map.
        ScopedEnv platform("TOVIK_PLATFORM", " Linux ");
        const CommandRun run = run_check(CheckArgs{});
        EXPECT_TRUE(run.result) << run.out;
        // The expected paths come from current_path(), not from dir.path(), because the system may
        // report the working directory with links resolved.
        EXPECT_EQ(run.out, "PASS tovik.json 可解析  " + std::filesystem::current_path().string() +
                               "/tovik.json\nPASS exports 非空  1 个\nPASS exports 文件存在: l.so  " +
                               std::filesystem::current_path().string() + "/l.so\n\nOK: 包结构检查通过\n");
    }
    // With both variables unset the platform falls back to windows. This package exports for linux
    // only, so the fallback shows up as a failed platform item.
    ScopedEnv no_platform("TOVIK_PLATFORM", std::nullopt);
    ScopedEnv no_other("OSTRAX_PLATFORM", std::nullopt);
    const CommandRun run = run_check(CheckArgs{});
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.out.find("FAIL 当前平台导出  platform-exports 缺少 windows\n"), std::string::npos) << run.out;

    // A relative directory is used as given.
    CheckArgs relative;
    relative.dir = ".";
    relative.platform = "linux";
    const CommandRun rel = run_check(relative);
    EXPECT_TRUE(rel.result);
    EXPECT_TRUE(rel.out.starts_with("PASS tovik.json 可解析  ./tovik.json\n")) << rel.out;
}

TEST(AuthoringCommands, VanishedCurrentDirectoryIsAnIoFailure) {
    TempDir dir;
    const auto gone = dir.path() / "gone";
    std::filesystem::create_directories(gone);
    // The folder has to be entered before it is removed. Linux lets an empty directory go while it
    // is a process's working directory, and asking for the current directory then fails with error
    // 2.
    ScopedCurrentDir cwd(gone);
    std::filesystem::remove(gone);
    // Code 1 marks a failure of the system, unlike 2 for a wrong argument and 3 for a manifest
    // that is unreadable or refused.
    const TovikError io_failure{1, "No such file or directory (os error 2)"};

    // Both commands need the current directory even when a directory is given.
    CheckArgs check;
    check.dir = dir.path();
    const CommandRun checked = run_check(check);
    ASSERT_FALSE(checked.result);
    EXPECT_EQ(checked.result.error(), io_failure);

    InitArgs init;
    init.dir = dir.path() / "x";
    const CommandRun initialised = run_captured(&run_init_command, init);
    ASSERT_FALSE(initialised.result);
    EXPECT_EQ(initialised.result.error(), io_failure);
    // The lookup of the current directory must fail before anything is created, so no folder is
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));

    PublishArgs publish;
    publish.dir = dir.path();
    // Publish fails in the same way even as a dry run with a directory given.
    publish.dry_run = true;
    const CommandRun published = run_captured(&run_publish_command, publish);
    ASSERT_FALSE(published.result);
    EXPECT_EQ(published.result.error(), io_failure);
}
