/*
 * Covers reading the application's tovik.json, printing its summary and adding context to failed
 * steps. Reading is tested through real files in a scratch folder made the current one, since the
 * reader takes no path. Printing is tested on manifests built in memory, with the console captured
 * and compared as text. Error texts are compared link by link or as the joined chain, with the
 * outermost context first.
 */
#include "update/app_manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/console.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;

// The stages share one folder and build on each other: no file, a folder in its place, a file
// without a version, then a readable one.
TEST(ReadLocalManifest, FailuresSayWhatWentWrong) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    auto missing = read_local_manifest();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().links(), std::vector<std::string>{"配置文件 tovik.json 不存在"});

    // A folder of that name exists but cannot be read as a file, which tells the read failure
    // apart from the missing file above.
    std::filesystem::create_directory("tovik.json");
    auto folder = read_local_manifest();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().outermost(), "读取配置文件 tovik.json 失败");
    // At least two links means the underlying cause is kept beneath the context; its wording is
    // left open because it can differ by system.
    EXPECT_GE(folder.error().links().size(), 2u);
    // The folder has to go before a file of the same name can be written.
    std::filesystem::remove("tovik.json");

    write_file("tovik.json", "{\"name\": \"ostrax\"}");
    auto unparsed = read_local_manifest();
    ASSERT_FALSE(unparsed);
    EXPECT_EQ(unparsed.error().outermost(), "解析配置文件 tovik.json 失败");
    EXPECT_NE(unparsed.error().chain().find("version"), std::string::npos) << unparsed.error().chain();

    // An unknown type and an unknown kind of test dependency do not make the manifest unreadable.
    write_file("tovik.json", "{\"name\": \"ostrax\", \"version\": \"1.0.0\", \"type\": \"whatever\", "
                             "\"test-dependency\": {\"nonsense\": {}}}");
    auto read = read_local_manifest();
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(read->name, "ostrax");
}

TEST(PrintAppInfo, FullBlock) {
    TovikConfig manifest;
    manifest.name = "ostrax";
    manifest.version = "2.1.0";
    // Set but empty, so its line is still printed, with nothing after the colon; the next test
    // leaves it unset and the line is gone.
    manifest.description = "";
    manifest.author = "studio";
    manifest.license = "MIT";
    manifest.dependencies_core = {{"base", "1.0.0"}, {"kernel", "^2"}};
    manifest.dependencies_sys = {{"zlib", "1.0.0"}};
    // The summary adds up the packages over the kinds: one under core and two under web print as
    // 3.
    manifest.test_dependency = {{"core", {{"a", ""}}}, {"web", {{"b", ""}, {"c", ""}}}};
    manifest.exports = {{"main", {"ostrax.exe", std::nullopt}}};
    manifest.init = {"./setup.json", "b.json"};
    ScopedConsoleCapture console;
    print_app_info(manifest);
    EXPECT_EQ(console.out(),
              "应用信息:\n"
              "  名称: ostrax\n"
              "  版本: 2.1.0\n"
              "  描述: \n"
              "  作者: studio\n"
              "  许可证: MIT\n"
              "\n"
              "依赖统计:\n"
              "  核心依赖 (应用): 2 个\n"
              "  系统依赖 (库): 1 个\n"
              "  Web 依赖: 0 个\n"
              "  设计插件: 0 个\n"
              "  设计软件: 0 个\n"
              "  模型: 0 个\n"
              "  测试依赖: 3 个\n"
              "\n"
              "导出文件:\n"
              "  main -> ostrax.exe\n"
              "\n"
              "初始化脚本:\n"
              "  ./setup.json\n"
              "  b.json\n");
    EXPECT_EQ(console.err(), "");
}

TEST(PrintAppInfo, OptionalLinesLeftOut) {
    TovikConfig manifest;
    manifest.name = "ostrax";
    manifest.version = "1.0.0";
    ScopedConsoleCapture console;
    print_app_info(manifest);
    EXPECT_EQ(console.out(),
              "应用信息:\n  名称: ostrax\n  版本: 1.0.0\n\n依赖统计:\n  核心依赖 (应用): 0 个\n  系统依赖 (库): 0 个\n"
              "  Web 依赖: 0 个\n  设计插件: 0 个\n  设计软件: 0 个\n  模型: 0 个\n");

    // A kind without packages is enough to bring the line back with a count of 0: what decides is
    // whether the map has entries, not the total.
    manifest.test_dependency = {{"core", {}}};
    console.clear();
    print_app_info(manifest);
    EXPECT_NE(console.out().find("  测试依赖: 0 个\n"), std::string::npos);
}

// A success passes through unchanged, while a failure gets the step's text in front, and for the
// manifest update also the path: context, path, cause.
TEST(AppStepFailureContexts, WrapOnlyFailures) {
    EXPECT_TRUE(wrap_error_create_app_dir({}));
    EXPECT_EQ(wrap_error_create_app_dir(fail("Permission denied (os error 13)")).error().chain(),
              "创建应用目录失败: Permission denied (os error 13)");
    EXPECT_EQ(wrap_error_update_local_manifest(fail("No space left on device (os error 28)"), "/opt/ostrax/tovik.json")
                  .error()
                  .chain(),
              "更新本地 tovik.json 失败: /opt/ostrax/tovik.json: No space left on device (os error 28)");
}
