// `tovik init` and `tovik check` through the built program.
#include <gtest/gtest.h>

#include "manifest/json_value.hpp"
#include "support/fixture_files.hpp"
#include "support/subprocess.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using namespace tovik::test_support;
using tovik::testing::ProcessOptions;
using tovik::testing::run_tovik;
using TempDir = tovik::testing::ScratchDir;

namespace {

// Runs the program in `dir` without the two platform variables, so that a value inherited from the
// developer's shell cannot change which platform a check is made for.
ProcessOptions in_dir(const std::filesystem::path& dir) {
    ProcessOptions options;
    options.cwd = dir;
    options.unset_env = {"TOVIK_PLATFORM", "OSTRAX_PLATFORM"};
    return options;
}

}  // namespace

TEST(AuthoringBinary, InitWritesTheManifestAndRefusesToOverwrite) {
    TempDir root;
    const auto demo = root.path() / "demo";
    // The folder's name matters: init is run without --name and takes the package name from it.
    std::filesystem::create_directories(demo);
    const std::string path = (demo / "tovik.json").string();

    auto first = run_tovik({"init"}, in_dir(demo));
    // A fatal assertion, because the lines below read the file this run must have written.
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const JsonValue manifest = JsonValue::parse(read_file(path));
    EXPECT_EQ(manifest["name"], "demo");
    EXPECT_EQ(manifest["type"], "app");
    // The UUID differs from run to run, so the expected output takes it from the written manifest.
    EXPECT_EQ(first.out, "已生成 " + path + "\n包 UUID: " + manifest["uuid"].get<std::string>() +
                             "\n下一步:tovik publish --dry-run\n");
    EXPECT_EQ(first.err, "");

    auto again = run_tovik({"init", "--type", "core"}, in_dir(demo));
    EXPECT_EQ(again.exit_code, 3);
    EXPECT_EQ(again.err, path + " 已存在，使用 --force 覆盖\n");
    EXPECT_EQ(again.out, "");
    // The refused run must leave the file alone; comparing the whole manifest covers the UUID and
    // the type, which would otherwise have become core.
    EXPECT_EQ(JsonValue::parse(read_file(path)), manifest);

    // With --force the manifest is made anew and not merged: the UUID changes. The version "abc"
    // shows that init takes this text as given.
    auto forced = run_tovik({"init", "--type", "web", "--force", "--no-exports", "--version", "abc"}, in_dir(demo));
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    const JsonValue replaced = JsonValue::parse(read_file(path));
    EXPECT_NE(replaced["uuid"], manifest["uuid"]);
    EXPECT_EQ(replaced["type"], "web");
    EXPECT_EQ(replaced["version"], "abc");
    EXPECT_FALSE(replaced.contains("exports"));
    EXPECT_FALSE(replaced.contains("init"));
}

TEST(AuthoringBinary, InitUsageFailuresAndJson) {
    TempDir root;
    // Wrong usage ends with code 2, unlike the code 3 of the refused overwrite above.
    auto unknown = run_tovik({"init", "--type", "designsoft"}, in_dir(root.path()));
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "未知包类型: designsoft\n");

    // The path "." carries no folder name to take a package name from, and the program does not
    // fall back on the working directory's real name. Nothing may be written in that case.
    auto unnamed = run_tovik({"init", "--dir", "."}, in_dir(root.path()));
    EXPECT_EQ(unnamed.exit_code, 2);
    EXPECT_EQ(unnamed.err, "无法从目录名推断包名，请使用 --name\n");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "tovik.json"));

    // The folders a/b/p1 do not exist beforehand, so init has to create them. The short type name
    // plugin is stored as design_plugins, and the reported path stays relative, as --dir was
    // given.
    auto json = run_tovik({"init", "--type", "plugin", "--dir", "a/b/p1", "--json"}, in_dir(root.path()));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const JsonValue written = JsonValue::parse(read_file(root.path() / "a/b/p1/tovik.json"));
    EXPECT_EQ(json.out, R"({"name":"p1","path":"a/b/p1/tovik.json","type":"design_plugins","uuid":")" +
                            written["uuid"].get<std::string>() + R"(","version":"0.1.0"})" "\n");
    // Searched in the raw text, because parsing would hide the two-space indentation and the line
    // breaks.
    EXPECT_NE(read_file(root.path() / "a/b/p1/tovik.json").find("  \"targets\": [\n    \"common\"\n  ],\n"), std::string::npos);
}

TEST(AuthoringBinary, CheckReportsAndFails) {
    TempDir root;
    const std::string dir = root.path().string();

    // Without a manifest there is no report, even with --json: standard output stays empty and the
    // reason goes to standard error.
    auto missing = run_tovik({"check", dir, "--json"}, in_dir(root.path()));
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "读取 " + dir + "/tovik.json 失败: No such file or directory (os error 2)\n");

    // Exports exist for linux only, and lib.so is not on disk yet; the next runs fail first on the
    // one and then on the other.
    write_file(root.path(), "tovik.json",
               R"({"name":"lib","version":"1.0.0","type":"sys","platform-exports":{"linux":{"lib.so":"lib.so"}}})");
    // With no platform given, windows is the one checked here. The report goes to standard output,
    // and the count of failures appears on both streams.
    auto windows = run_tovik({"check"}, in_dir(root.path()));
    EXPECT_EQ(windows.exit_code, 3);
    EXPECT_EQ(windows.out, "PASS tovik.json 可解析  " + dir + "/tovik.json\n"
                           "FAIL 当前平台导出  platform-exports 缺少 windows\n\nFAILED: 1 项\n");
    EXPECT_EQ(windows.err, "清单校验失败: 1 项\n");

    // Choosing linux gets past the platform check, so the run now fails on the absent lib.so. The
    // paths start with "./" because the directory was given as ".".
    auto json = run_tovik({"check", ".", "--platform", "linux", "--json"}, in_dir(root.path()));
    EXPECT_EQ(json.exit_code, 3);
    EXPECT_EQ(json.out, R"({"checks":[{"detail":"./tovik.json","label":"tovik.json 可解析","ok":true,"severity":"pass"},)"
                        R"({"detail":"1 个","label":"exports 非空","ok":true,"severity":"pass"},)"
                        R"({"detail":"./lib.so","label":"exports 文件存在: lib.so","ok":false,"severity":"error"}],)"
                        R"("passed":false})" "\n");
    EXPECT_EQ(json.err, "清单校验失败: 1 项\n");

    // Creating the file removes the last failure. The spellings "Linux" and "SYS" also show that
    // case does not matter in the variable or in --type.
    write_file(root.path(), "lib.so", "x");
    ProcessOptions linux = in_dir(root.path());
    linux.set_env["TOVIK_PLATFORM"] = "Linux";
    auto passing = run_tovik({"check", "--type", "SYS"}, linux);
    EXPECT_EQ(passing.exit_code, 0) << passing.err;
    EXPECT_TRUE(passing.out.ends_with("\n\nOK: 包结构检查通过\n")) << passing.out;
    EXPECT_EQ(passing.err, "");

    // The name plugins is a known type that differs from the manifest's sys, hence code 3 and the
    // full name design_plugins in the message; foo is no type at all, hence code 2.
    auto wrong_type = run_tovik({"check", "--type", "plugins"}, linux);
    EXPECT_EQ(wrong_type.exit_code, 3);
    EXPECT_EQ(wrong_type.err, "清单类型为 sys，与 --type design_plugins 不一致\n");
    auto unknown_type = run_tovik({"check", "--type", "foo"}, linux);
    EXPECT_EQ(unknown_type.exit_code, 2);
    EXPECT_EQ(unknown_type.err, "未知包类型: foo\n");

    // This manifest has no exports, which --manifest-only accepts for the type model.
    write_file(root.path(), "tovik.json", R"({"name":"m","version":"1.0.0","type":"model"})");
    auto manifest_only = run_tovik({"check", "--manifest-only"}, linux);
    EXPECT_EQ(manifest_only.exit_code, 0) << manifest_only.err;
    EXPECT_EQ(manifest_only.out, "PASS tovik.json 可解析  " + dir + "/tovik.json\n\nOK: 包结构检查通过\n");
}

TEST(AuthoringBinary, InitThenCheckADesignPlugin) {
    TempDir root;
    auto init = run_tovik({"init", "--type", "design_plugins", "--name", "p1"}, in_dir(root.path()));
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The fresh template exports nothing yet: the manifest rules refuse it
    // unless it is checked as a manifest only.
    auto refused = run_tovik({"check"}, in_dir(root.path()));
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only\n");
    // For a design plugin --manifest-only gets as far as a report but does not make it pass: the
    // empty exports and the unmapped mcp.json still count as errors.
    auto check = run_tovik({"check", "--json", "--manifest-only"}, in_dir(root.path()));
    EXPECT_EQ(check.exit_code, 3) << check.err;
    const JsonValue result = JsonValue::parse(check.out);
    EXPECT_EQ(result["passed"], false);
    std::vector<std::string> failures;
    for (const JsonValue& item : result["checks"])
        if (item["severity"] == "error") failures.push_back(item["label"].get<std::string>() + " " + item["detail"].get<std::string>());
    // Each entry joins label and detail with a space, so "exports 非空" and "0 个" become one text.
    // The order of the checks is part of the expectation.
    EXPECT_EQ(failures, (std::vector<std::string>{"exports 非空 0 个", "mcp.json 已导出 <未在 exports 中映射>"}));
    EXPECT_EQ(check.err, "清单校验失败: 2 项\n");
}
