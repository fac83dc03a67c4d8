// The publish command up to its upload plan: what it prints, and what it
// refuses before the store is ever asked.
#include <gtest/gtest.h>

#include "authoring/publish_flow.hpp"
#include "base/console.hpp"
#include "cli/commands.hpp"
#include "integrity/checksum.hpp"
#include "integrity/sha256.hpp"
#include "manifest/path_validation.hpp"
#include "support/command_run.hpp"
#include "support/fifo_writer.hpp"
#include "support/fixture_files.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using namespace tovik::test_support;
using tovik::testing::FifoWriter;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScopedEnv;
using TempDir = tovik::testing::ScratchDir;

namespace {

// The arguments are taken by value and moved on, so a test can change its own copy and run again.
CommandRun run_publish(PublishArgs args) { return run_captured(&run_publish_command, std::move(args)); }

// Leaves config unset, so the manifest is the tovik.json in dir. Platform-specific cases in this
// file rely on the windows default.
PublishArgs dry_run_in(const std::filesystem::path& dir, std::string platform = "windows") {
    PublishArgs args;
    args.dir = dir;
    args.platform = std::move(platform);
    args.dry_run = true;
    return args;
}

// The keys stand in alphabetical order because nlohmann::json writes object members sorted, and
// the tests compare this text with dumped JSON character by character. It describes a file that
// was hashed whole, hence sampled false and sample_bytes 0.
std::string checksum_json(const std::string& content) {
    return R"({"sample_bytes":0,"sampled":false,"sha256":")" + sha256_hex(content) + R"(","size":)" +
           std::to_string(content.size()) + "}";
}

}  // namespace

// A missing export does not suppress the plan: the plan is printed in full with the file marked as
// missing, and only then does the run fail with code 3.
TEST(PublishPlan, TextAndJsonOfADryRun) {
    TempDir dir;
    // The type "Plugin" comes out as design_plugins, the empty uuid as a placeholder in the text
    // but as "" in the JSON. The linux map must not show up in either form.
    write_file(dir.path(), "tovik.json",
               R"({"name":"demo","version":"1.2.0","type":"Plugin","uuid":"","targets":["common"],)"
               R"("platform-exports":{"windows":{"./bin/a.dll":"a.dll","gone.txt":"gone.txt"},"linux":{"x":"x"}}})");
    write_file(dir.path(), "bin/a.dll", "dll bytes");
    const std::string d = dir.path().string();

    // WIN64 selects the windows map and the windows folder of the remote paths, while the platform
    // line repeats the text as it was given.
    PublishArgs text_args = dry_run_in(dir.path(), "WIN64");
    // Turns off the design plugin rules, which would otherwise judge this manifest before the plan
    // is printed.
    text_args.skip_check = true;
    const CommandRun text = run_publish(text_args);
    ASSERT_FALSE(text.result);
    EXPECT_EQ(text.result.error(), (TovikError{3, "导出文件缺失: gone.txt"}));
    EXPECT_EQ(text.out, "包: demo 1.2.0 (design_plugins)\n"
                        "UUID: <publish 时生成>\n"
                        "平台: WIN64\n"
                        "索引: design_plugins/packages.json\n"
                        "  ./bin/a.dll -> design_plugins/demo/1.2.0/windows/a.dll\n"
                        "    sha256=" + sha256_hex("dll bytes") + " sampled=false\n"
                        "  gone.txt -> design_plugins/demo/1.2.0/windows/gone.txt  (缺失)\n");
    EXPECT_EQ(text.err, "");

    // Copied from the text run, so platform, dry_run and skip_check are the same and only the
    // output form differs.
    PublishArgs json_args = text_args;
    json_args.json = true;
    const CommandRun json = run_publish(json_args);
    ASSERT_FALSE(json.result);
    // The missing file stays in the list with a null checksum and exists false, and each source
    // keeps its spelling from the manifest, such as "./bin/a.dll".
    EXPECT_EQ(json.out, R"({"dry_run":true,"files":[{"checksum":)" + checksum_json("dll bytes") +
                            R"(,"exists":true,"remote":"design_plugins/demo/1.2.0/windows/a.dll","source":"./bin/a.dll"},)"
                            R"({"checksum":null,"exists":false,"remote":"design_plugins/demo/1.2.0/windows/gone.txt",)"
                            R"("source":"gone.txt"}],"index":"design_plugins/packages.json","manifest_only":false,)"
                            R"("name":"demo","platform":"WIN64","type":"design_plugins","uuid":"","version":"1.2.0"})"
                            "\n");
}

// A plan without files arises in two ways: the flag asks for it, or, as with the app here, the
// manifest has no export member at all.
TEST(PublishPlan, ManifestOnlyPlans) {
    TempDir dir;
    // The second bool is the flag. In the last case missing.bin does not exist in the folder, yet
    // the run succeeds because the flag drops the exports before files are looked for.
    const std::pair<const char*, bool> cases[] = {
        {R"({"name":"ostrax","version":"1.0.0","type":"app","uuid":"U"})", false},
        {R"({"name":"m","version":"1.0.0","type":"model","uuid":"U","exports":{}})", true},
        {R"({"name":"m","version":"1.0.0","type":"model","uuid":"U","exports":{"missing.bin":"m.bin"}})", true},
    };
    for (const auto& [manifest, flag] : cases) {
        write_file(dir.path(), "tovik.json", manifest);
        PublishArgs args = dry_run_in(dir.path());
        args.manifest_only = flag;
        args.json = true;
        const CommandRun run = run_publish(args);
        ASSERT_TRUE(run.result) << manifest << ": " << run.result.error().message;
        const auto plan = nlohmann::json::parse(run.out);
        // The plan reports the mode that took effect, not the flag: the first case passes false
        // and still gets true.
        EXPECT_EQ(plan["manifest_only"], true) << manifest;
        EXPECT_EQ(plan["files"], nlohmann::json::array()) << manifest;
        EXPECT_EQ(plan["uuid"], "U");
    }
}

// Everything here fails before anything is printed or uploaded.
TEST(PublishPlan, RefusalsBeforeThePlan) {
    TempDir root;
    // The package is a subfolder so that outside.bin can be a real file beside it. Its refusal is
    // then about where it lies, not about a file that is missing.
    const auto dir = root.path() / "pkg";
    write_file(root.path(), "outside.bin", "not part of the package");
    write_file(dir, "a.dll", "x");
    std::filesystem::create_directories(dir / "folder");
    // A relative link is resolved from the folder that holds it, so this one leads from pkg to
    // outside.bin in the parent.
    std::filesystem::create_symlink("../outside.bin", dir / "link.bin");
    const std::string outside = (root.path() / "outside.bin").string();
    // The link's refusal names the resolved path, which differs from the path as built when the
    // scratch folder is itself reached through a link. The absolute export is reported as written,
    // hence the two strings.
    const std::string resolved = (std::filesystem::canonical(root.path()) / "outside.bin").string();
    struct Case {
        std::string exports;
        TovikError error;
        // Last and defaulted, so that a case names a type only where the rule depends on it.
        std::string type = "core";
    };
    // Backslashes pass two layers: in the raw manifest text \\x is a JSON escape, in the expected
    // message it is a C++ escape, and both mean \x. One bad export refuses the package even beside
    // a good one. Of two equal targets the later one is named, as written: "a/b" and then "a//b"
    // reports a//b. The folder is the one case with code 1, because it passes the path rules and
    // fails only when it is read.
    const Case cases[] = {
        {R"({"a.dll":"../x"})", {3, "不支持的导出路径: ../x"}},
        {R"({"a.dll":"bin/../x"})", {3, "不支持的导出路径: bin/../x"}},
        {R"({"a.dll":"/x"})", {3, "不支持的导出路径: /x"}},
        {R"({"a.dll":"\\x"})", {3, "不支持的导出路径: \\x"}},
        {R"({"a.dll":"bin\\..\\x"})", {3, "不支持的导出路径: bin\\..\\x"}},
        {R"({"a.dll":"C:x"})", {3, "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: C:x"}},
        {R"({"../outside.bin":"o.bin"})", {3, "导出路径不在包目录内: ../outside.bin: 路径不安全（包含 .. 组件）: ../outside.bin"}},
        {R"({")" + outside + R"(":"o.bin"})", {3, "导出路径不在包目录内: " + outside + ": 路径不安全（不是相对路径）: " + outside}},
        {R"({"a.dll":"a.dll","..\\outside.bin":"o.bin"})", {3, "导出路径不在包目录内: ..\\outside.bin: 路径不安全（包含 .. 组件）: ..\\outside.bin"}},
        {R"({"a.dll":"a.dll","link.bin":"o.bin"})", {3, "导出路径不在包目录内: link.bin: 符号链接指向包目录之外: " + resolved}},
        {R"({"folder":"f"})", {1, "计算校验失败: 读取文件失败: " + (dir / "folder").string() + ": Is a directory (os error 21)"}},
        {R"({})", {3, "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only"}},
        // Installed directly in the package's folder: install takes plain file names only.
        {R"({"a.dll":"a.dll","w.bin":"sub/w.bin"})", {3, "不支持的导出路径（只允许文件名）: sub/w.bin"}, "model"},
        {R"({"a.dll":"..\\x"})", {3, "不支持的导出路径: ..\\x"}, "model"},
        {R"({"a.dll":"sub\\x.exe"})", {3, "不支持的导出路径（只允许文件名）: sub\\x.exe"}, "design_soft"},
        {R"({"a.dll":"sub/x.dll"})", {3, "不支持的导出路径（只允许文件名）: sub/x.dll"}, "design_plugins"},
        {R"({"a.dll":"x.dll","b.dll":"x.dll"})", {3, "导出目标重复: x.dll"}, "design_plugins"},
        // One target however install is given it: empty and "." parts dropped, either slash a separator.
        {R"({"a.dll":"a/b","b.dll":"a//b"})", {3, "导出目标重复: a//b"}},
        {R"({"a.dll":"x","b.dll":"x/"})", {3, "导出目标重复: x/"}},
        {R"({"a.dll":"a/b","b.dll":"a/./b/"})", {3, "导出目标重复: a/./b/"}},
        {R"({"a.dll":"a/b","b.dll":"a\\b"})", {3, "导出目标重复: a\\b"}},
        {R"({"a.dll":"a\\.\\b","b.dll":"./a/b"})", {3, "导出目标重复: ./a/b"}, "web"},
    };
    for (const Case& c : cases) {
        write_file(dir, "tovik.json",
                   R"({"name":"n","version":"1.0.0","type":")" + c.type + R"(","exports":)" + c.exports + "}");
        PublishArgs args = dry_run_in(dir);
        args.skip_check = true;  // the design-plugin rules would refuse it first
        const CommandRun run = run_publish(args);
        ASSERT_FALSE(run.result) << c.exports;
        EXPECT_EQ(run.result.error(), c.error) << c.exports << ": " << run.result.error().message;
        // Unlike a missing file, which is shown in a printed plan, these refusals leave the output
        // empty.
        EXPECT_EQ(run.out, "") << c.exports;
    }
}

// An export is read only as the regular file its path leads to: a link
// inside the package is read as its target, while a FIFO, also behind such a
// link, is refused at once instead of waiting for a writer, before anything
// is printed or sent.
TEST(PublishPlan, ExportsAreReadOnlyAsRegularFiles) {
    TempDir root;
    const auto dir = root.path() / "pkg";
    write_file(dir, "real/inner.dll", "inner bytes");
    // Both links are relative and stay inside the package, one to the file and one to its folder,
    // so the two exports reach the same bytes by different ways.
    std::filesystem::create_symlink("real/inner.dll", dir / "inner.dll");
    std::filesystem::create_symlink("real", dir / "linked");
    write_file(dir, "tovik.json",
               R"({"name":"n","version":"1.0.0","type":"core","exports":{"inner.dll":"a.dll","linked/inner.dll":"b.dll"}})");
    PublishArgs linked = dry_run_in(dir);
    linked.json = true;
    const CommandRun planned = run_publish(linked);
    ASSERT_TRUE(planned.result) << planned.result.error().message;
    const auto files = nlohmann::json::parse(planned.out)["files"];
    // Checked first, because the loop below would pass without comparing anything if the list were
    // empty.
    ASSERT_EQ(files.size(), 2u);
    // The checksum must be that of the target's content; the text of the link itself would give
    // another digest and size.
    for (const auto& file : files) EXPECT_EQ(file["checksum"].dump(), checksum_json("inner bytes")) << file.dump();

    FifoWriter fifo(dir / "app.js");
    // Leads to the FIFO made above, so the refusal has to look at what the link resolves to and
    // not at the link.
    std::filesystem::create_symlink("app.js", dir / "pipe.js");
    // Set for the runs below that are not dry runs, so they do not take their endpoint from the
    // surrounding environment.
    ScopedEnv endpoint("TOVIK_S3_ENDPOINT", tovik::testing::refused_endpoint());
    // The good export inner.dll is listed beside the bad one and must not be printed either. The
    // message names the path of the export, so for pipe.js it shows the link and not app.js.
    for (const std::string key : {"app.js", "pipe.js"}) {
        write_file(dir, "tovik.json",
                   R"({"name":"n","version":"1.0.0","type":"web","exports":{"inner.dll":"a.dll",")" + key + R"(":"app.js"}})");
        // The real run must stop with the same error as the dry run, which shows that the files
        // are read before any upload starts.
        for (const bool dry_run : {true, false}) {
            PublishArgs args = dry_run_in(dir);
            args.dry_run = dry_run;
            const CommandRun run = run_publish(args);
            ASSERT_FALSE(run.result) << key;
            EXPECT_EQ(run.result.error(),
                      (TovikError{1, "计算校验失败: 打开文件失败: " + (dir / key).string() + ": 不是普通文件"}))
                << key << ": " << run.result.error().message;
            EXPECT_EQ(run.out, "") << key;
            EXPECT_EQ(run.err, "") << key;
        }
    }
}

// A FIFO put in an export's place after the plan read the file: the upload
// reads only what the path check finds, so the publish ends there, before
// any request for that file.
TEST(PublishFlow, AnExportReplacedAfterThePlanIsReadOnlyAsARegularFile) {
    TempDir root;
    const auto dir = root.path();
    const auto file = write_file(dir, "app.js", "the script");
    // The uuid is given, so the flow has no need to generate one and write it back into this file.
    write_file(dir, "tovik.json",
               R"({"name":"n","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff","version":"1.0.0","type":"web",)"
               R"("exports":{"app.js":"app.js"}})");
    // Taken while the path still holds the regular file. It stands for the reading made during
    // planning and is handed to the flow below.
    auto first = compute_chunked_file_sha256(file);
    ASSERT_TRUE(first) << first.error().chain();
    // The path must be free before the FIFO can take it.
    std::filesystem::remove(file);
    FifoWriter fifo(file);
    ScopedEnv endpoint("TOVIK_S3_ENDPOINT", tovik::testing::refused_endpoint());
    ScopedConsoleCapture console;
    // Calls the flow directly and skips the command's own planning, which would already stop at
    // the FIFO. The first reading is keyed by the normalized path, so the lookup does not depend
    // on how the path is spelled.
    auto published = publish_package(dir / "tovik.json", false, false, false, "windows",
                                     FirstReadings{{file.lexically_normal(), *first}});
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().chain(),
              "计算校验失败: " + file.string() + ": 打开文件失败: " + file.string() + ": 不是普通文件");
    // The text with its three leading blanks opens the line printed for an upload, so its absence
    // shows that no upload was announced.
    EXPECT_EQ(console.out().find("   上传: "), std::string::npos) << console.out();
}

// A name that would build keys such as "webs/../evil/1.0.0/a.html" is refused
// before anything is printed or sent.
TEST(PublishPlan, PackageNamesThatInstallRefusesAreRefusedBeforeAnythingIsSent) {
    TempDir dir;
    write_file(dir.path(), "a.html", "<p>");
    tovik::testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", tovik::testing::refused_endpoint());
    // The name is pasted into JSON text, so the backslash is escaped twice: four in the source are
    // two in the manifest and one in the parsed name, the same one that the message shows.
    const std::pair<std::string, std::string> cases[] = {
        {"../evil", "包名不安全（包含路径分隔符）: ../evil"},
        {"a\\\\b", "包名不安全（包含路径分隔符）: a\\b"},
        {"..", "包名不安全（不能是 . 或 ..）: .."},
    };
    for (const auto& [name, message] : cases) {
        for (const bool dry_run : {true, false}) {
            // Written anew before each run, so no run depends on what the one before it left in
            // the file.
            write_file(dir.path(), "tovik.json",
                       R"({"name":")" + name + R"(","version":"1.0.0","type":"web","exports":{"a.html":"a.html"}})");
            PublishArgs args = dry_run_in(dir.path());
            args.dry_run = dry_run;
            const CommandRun run = run_publish(args);
            ASSERT_FALSE(run.result) << name;
            EXPECT_EQ(run.result.error(), (TovikError{3, message})) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_EQ(run.err, "") << name;
        }
    }
}

// A version with blanks would be stored under the trimmed key while every
// client compares the text as written; a script that no export delivers
// cannot be installed. Both are refused, dry run or not, before anything is
// printed or sent.
TEST(PublishPlan, WhatInstallCannotUseIsRefusedBeforeThePlan) {
    TempDir dir;
    write_file(dir.path(), "a.html", "<p>");
    // A usable script that exists on disk, so the refusals below can only come from its absence
    // among the exports.
    write_file(dir.path(), "setup.json", R"({"requests": [{"url": "/setup/greet", "library": "greeter", "symbol": "greet"}]})");
    tovik::testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", tovik::testing::refused_endpoint());
    // The message repeats the script as the init list spells it, with its leading "./".
    const std::string undelivered = "init 脚本 ./setup.json: 不在导出文件中，请导出它（exports / platform-exports）";
    struct Case {
        std::string members;
        TovikError error;
    };
    // Versions are refused with code 1, scripts with code 3. The blanks stay in the message, so "
    // 0.1.3" follows the colon with two spaces. Several bad scripts are reported together, joined
    // by "; ", and the text for the path that climbs out is taken from normalize_relative_path
    // itself. In the last case only linux exports the script, which does not help a windows run.
    const Case cases[] = {
        {R"("version":" 0.1.3","exports":{"a.html":"a.html"})", {1, "version 不是合法的 semver 版本号:  0.1.3: unexpected character ' ' in major version number"}},
        {R"("version":"0.1.3 ","exports":{"a.html":"a.html"})", {1, "version 不是合法的 semver 版本号: 0.1.3 : unexpected character ' ' in patch version number"}},
        {R"("version":"banana","exports":{"a.html":"a.html"})", {1, "version 不是合法的 semver 版本号: banana: unexpected end of input while parsing minor version number"}},
        {R"("version":"0.1.0","exports":{"a.html":"a.html"},"init":["./setup.json"])", {3, undelivered}},
        {R"("version":"0.1.0","exports":{"a.html":"a.html"},"init":["./setup.json","x/../../up.json"])",
         {3, undelivered + "; init 脚本 x/../../up.json: " +
                 normalize_relative_path("x/../../up.json").error().chain()}},
        {R"("version":"0.1.0","platform-exports":{"windows":{"a.html":"a.html"},"linux":{"setup.json":"setup.json"}},)"
         R"("init":["./setup.json"])",
         {3, undelivered}},
    };
    for (const Case& c : cases) {
        for (const bool dry_run : {true, false}) {
            write_file(dir.path(), "tovik.json", R"({"name":"w1","type":"web",)" + c.members + "}");
            PublishArgs args = dry_run_in(dir.path());
            args.dry_run = dry_run;
            const CommandRun run = run_publish(args);
            ASSERT_FALSE(run.result) << c.members;
            EXPECT_EQ(run.result.error(), c.error) << c.members;
            EXPECT_EQ(run.out, "") << c.members;
            EXPECT_EQ(run.err, "") << c.members;
        }
    }

    // Exported, the script passes; so does a manifest-only package, which installs no script.
    write_file(dir.path(), "tovik.json",
               R"({"name":"w1","type":"web","version":"0.1.0","exports":{"a.html":"a.html","setup.json":"setup.json"},)"
               R"("init":["./setup.json"]})");
    // The init list says "./setup.json" and the export target "setup.json"; they count as the same
    // file.
    EXPECT_TRUE(run_publish(dry_run_in(dir.path())).result);
    // Drops the script's export again, which is the combination refused above, so that only the
    // flag can make it pass.
    write_file(dir.path(), "tovik.json",
               R"({"name":"w1","type":"web","version":"0.1.0","exports":{"a.html":"a.html"},"init":["./setup.json"]})");
    PublishArgs manifest_only = dry_run_in(dir.path());
    manifest_only.manifest_only = true;
    EXPECT_TRUE(run_publish(manifest_only).result);
}

TEST(PublishPlan, TypePlatformAndEmptyMapFailures) {
    TempDir dir;
    struct Case {
        const char* manifest;
        TovikError error;
    };
    // None of these files exists, and none has to: each case is refused for its type or its map
    // before a missing file is reported. An empty map for the platform has its own message,
    // different from the one an empty "exports" gets.
    const Case cases[] = {
        {R"({"name":"n","version":"1.0.0","type":"widget","exports":{"a":"a"}})", {3, "未知包类型: widget"}},
        {R"({"name":"n","version":"1.0.0","type":"web","platform-exports":{"linux":{"a":"a"}}})",
         {3, "当前平台 windows 未在 platform-exports 中配置"}},
        {R"({"name":"n","version":"1.0.0","type":"app","platform-exports":{"windows":{}}})",
         {3, "没有可导出的文件；需求 / 训练类包请使用 --manifest-only"}},
    };
    for (const Case& c : cases) {
        write_file(dir.path(), "tovik.json", c.manifest);
        const CommandRun run = run_publish(dry_run_in(dir.path()));
        ASSERT_FALSE(run.result) << c.manifest;
        EXPECT_EQ(run.result.error(), c.error) << c.manifest;
    }
}

// With --config naming a manifest elsewhere, the files come from the package
// directory (here the current one) and the plugin rules read the manifest's folder.
TEST(PublishPlan, ConfigElsewhereAndPluginRules) {
    TempDir dir;
    // Declared after dir and therefore destroyed before it, so the change of directory ends first.
    ScopedCurrentDir cwd(dir.path());
    write_file(dir.path(), "conf/tovik.json",
               R"({"name":"p","version":"1.0.0","type":"design_plugins","uuid":"u","exports":{"a.dll":"a.dll"}})");
    write_file(dir.path(), "a.dll", "x");
    // Built by hand because dry_run_in would set dir; here it stays unset and the current
    // directory serves as the package.
    PublishArgs args;
    args.config = "conf/tovik.json";
    args.platform = "windows";
    args.dry_run = true;
    const CommandRun checked = run_publish(args);
    ASSERT_FALSE(checked.result);
    EXPECT_EQ(checked.result.error().code, 3);
    EXPECT_TRUE(checked.result.error().message.starts_with("设计插件清单校验失败")) << checked.result.error().message;
    // The rules look for a.dll beside the manifest, in conf, where it is not, although it exists
    // in the package directory. Their report is printed even though the run fails.
    EXPECT_NE(checked.out.find("FAIL exports 文件存在: a.dll  conf/a.dll"), std::string::npos) << checked.out;

    // With everything else unchanged, success now shows that the plan itself finds a.dll in the
    // current directory.
    args.skip_check = true;
    const CommandRun skipped = run_publish(args);
    ASSERT_TRUE(skipped.result) << skipped.result.error().message;
    // The digest line must follow directly, which rules out the missing mark after the remote
    // path. Plain "exports" add no platform folder, so the path ends in 1.0.0/a.dll and not
    // 1.0.0/windows/a.dll.
    EXPECT_NE(skipped.out.find("  a.dll -> design_plugins/p/1.0.0/a.dll\n    sha256="), std::string::npos) << skipped.out;
}
