/*
 * Runs whole package installs against a test store and checks what they leave behind: records in
 * tovik.lock, installed files, printed lines and calls made by init scripts. The tests publish
 * packages first, then place the companion program where scripts are to run, and only then start
 * the install. Dependencies are resolved and installed ahead of the package that needs them. When
 * the companion is absent, a single-package run warns and succeeds, while a design package run
 * fails and records the scripts for the next update to run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "update/init_library_store_fixture.hpp"
#include "update/install_init_jobs.hpp"
#include "update/package_install_runs.hpp"
#include "update/pending_init.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Install runs against the store: "initlib" is a system library with an init script.
class PackageInstallRuns : public testing::InitLibraryStoreTest {
protected:
    // The web package "site", which needs "initlib".
    void publish_site_needing_initlib() {
        // The site asks for "^1.0", and the store has initlib at 1.0.0, so the requirement is met.
        publish_init_library("initlib");
        publish_design_package("webs", "site", "1.0.0", {{"page", "index.html", "<html></html>", false}},
                               R"("dependencies-sys": {"initlib": "^1.0"})");
    }
};

TEST_F(PackageInstallRuns, OnePackageWithItsDependenciesAndTheirInitScripts) {
    publish_site_needing_initlib();
    place_companion();

    // The last argument turns on the resolution of dependencies; with false only the named package
    // is installed, as a later test shows.
    auto installed = run_post_install_init(DependencyKind::web, "site", "1.0.0", true);
    ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out();
    EXPECT_EQ(locked_names(), (std::vector<std::string>{"initlib", "site"}));
    EXPECT_EQ(read_file(app_.path() / "web/site/index.html"), "<html></html>");
    EXPECT_EQ(calls_log(), "{\"from\":\"initlib\"}\n");
    // The version printed for initlib is the range from site's manifest, while the one for site is
    // the argument of the call.
    EXPECT_TRUE(printed_in_order({"更新系统库: initlib (声明版本 ^1.0)", "更新 Web 资源: site (声明版本 1.0.0)"}));
    EXPECT_FALSE(fs::exists(companion_pid_file(app_.path())));  // stopped again
}

// All three packages are installed and locked although no script can run. The warning counts two
// packages because base itself has no init script.
TEST_F(PackageInstallRuns, WithoutTheCompanionInitScriptsAreSkippedWithAWarning) {
    publish_init_library("initlib");
    publish_init_library("codec");
    publish_design_package("core", "base", "1.0.0", {{"doc", "readme.txt", "read me", false}},
                           R"("dependencies-sys": {"initlib": "1.0.0", "codec": "1.0.0"})");
    auto installed = run_post_install_init(DependencyKind::core, "base", "1.0.0", true);
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(lock_records().size(), 3u);
    EXPECT_NE(out().find("  警告: 未找到 kelmond，跳过 2 个包的 init 脚本；请执行 tovik update 安装 core 后重试\n"),
              std::string::npos)
        << out();
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));
}

TEST_F(PackageInstallRuns, OfflineInstallsThePackageAlone) {
    publish_site_needing_initlib();
    place_companion();
    auto installed = run_post_install_init(DependencyKind::web, "site", "1.0.0", false);
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(locked_names(), (std::vector<std::string>{"site"}));
    EXPECT_FALSE(fs::exists(app_.path() / "libary"));
    // The companion is in place here, so the silence about init comes from the package and not
    // from a missing program.
    EXPECT_EQ(out().find("init"), std::string::npos) << out();  // a web package without init files: no init at all
}

// The finding is an error because the requested package counts as declared by the root; for a
// package reached through another one it would be a warning.
TEST_F(PackageInstallRuns, ProblemsOfTheResolverInstallNothing) {
    publish_init_library("initlib");
    auto refused = run_post_install_init(DependencyKind::sys, "initlib", "^2.0", true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain().starts_with("依赖检查失败: 系统库 initlib 声明范围 ^2.0，线上版本 1.0.0 不满足"))
        << refused.error().chain();
    EXPECT_FALSE(fs::exists("tovik.lock"));
    EXPECT_FALSE(fs::exists(app_.path() / "libary"));

    // A name that climbs out of its folder is refused too, again before a lock file is made.
    auto unsafe = run_post_install_init(DependencyKind::sys, "../initlib", "1.0.0", true);
    ASSERT_FALSE(unsafe);
    EXPECT_FALSE(fs::exists("tovik.lock"));
}

TEST_F(PackageInstallRuns, TheFirstFailedPackageEndsTheRunWithoutInitScripts) {
    publish_init_library("initlib");
    // The manifest offers files for linux only, while the run installs for windows, so mid
    // resolves without trouble and fails only when its turn to install comes.
    put("core/mid/tovik.json",
        testing::manifest_text("mid", "1.0.0",
                               R"("dependencies-sys": {"initlib": "1.0.0"}, "platform-exports": {"linux": {"a": "a.txt"}})"));
    publish_design_package("webs", "site", "1.0.0", {{"page", "index.html", "<html></html>", false}},
                           R"("dependencies-core": {"mid": "1.0.0"})");
    place_companion();
    auto failed = run_post_install_init(DependencyKind::web, "site", "1.0.0", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), "包 mid 未发布平台 windows");
    // The order is initlib, mid, site. What was installed before the failure stays and keeps its
    // record, site is never reached, and even the script of the installed initlib is not run.
    EXPECT_EQ(locked_names(), (std::vector<std::string>{"initlib"}));
    EXPECT_FALSE(fs::exists(app_.path() / "web/site"));
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));
}

// A run that installs one package does not know all the application wants:
// its package takes over no record of another name or type.
TEST_F(PackageInstallRuns, OnePackageTakesOverNoOtherRecord) {
    struct Case {
        const char* lock;
        const char* refused;
    };
    // The first record has site's uuid under another name. The second has its name under another
    // type and no uuid, so only the name can give the clash away.
    const Case cases[] = {
        {R"({"package": [{"name": "kelmond", "uuid": "u-site", "version": "1.0.0", "type": "core", "loader": [["k", "kelmond"]]}]})",
         "包 site 与包 kelmond 的标识（uuid u-site）相同，已拒绝安装"},
        {R"({"package": [{"name": "site", "uuid": null, "version": "0.9.0", "type": "sys", "loader": [["l", "site.dll"]]}]})",
         "包 site 已作为 系统库 安装；tovik.lock 按包名记录，同名的 Web 资源 包无法同时安装"},
    };
    publish_design_package("webs", "site", "1.0.0", {{"page", "index.html", "<html></html>", false}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        testing::write_file("tovik.lock", c.lock);
        auto refused = run_post_install_init(DependencyKind::web, "site", "1.0.0", false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().chain(), c.refused);
        // Compared byte for byte, so a rewrite of the lock file with the same content but another
        // layout would fail here as well.
        EXPECT_EQ(read_file("tovik.lock"), c.lock);
        EXPECT_FALSE(fs::exists(app_.path() / "web/site"));
    }
}

// The companion is present, so the empty log shows that this kind of run leaves init scripts out
// on purpose rather than for want of the program.
TEST_F(PackageInstallRuns, ADependencyCheckInstallsWithoutInitScripts) {
    publish_init_library("initlib");
    publish_design_package("core", "mine", "1.0.0", {{"doc", "readme.txt", "read me", false}});
    place_companion();
    auto manifest = parse_manifest_json(
        R"({"name": "mine", "version": "0.1.0", "dependencies-sys": {"initlib": "1.0.0"}, "dependencies-core": {"mine": "1.0.0"}})");
    ASSERT_TRUE(manifest);
    auto checked = run_dependency_check(*manifest);
    ASSERT_TRUE(checked) << checked.error().chain();
    EXPECT_EQ(locked_names(), (std::vector<std::string>{"initlib"}));  // the manifest's own name is not installed
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));
}

using DesignPackageInstallRun = PackageInstallRuns;

TEST_F(DesignPackageInstallRun, DependenciesAndTheirInitScriptsComeFirst) {
    publish_plugin_with_dependencies();
    place_companion();
    // The first flag selects the kind: false reads the package from design_plugins, true from
    // design_soft.
    auto installed = run_design_package_install("demo", false, std::nullopt, false);
    ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out();
    EXPECT_EQ(installed->version, "1.2.0");
    EXPECT_FALSE(installed->skipped);
    EXPECT_EQ(calls_log(), "{\"from\":\"render\"}\n");
    // The hook receives the folder where the plugin was installed.
    EXPECT_EQ(hook_log(), "install_plugin {\"dir\":\"" + app_dir_ + "/plugins/demo\"}\n");
    EXPECT_TRUE(printed_in_order({"更新设计插件: demo (声明版本 latest)", "  MCP 库校验通过: render (u-render)",
                                  "  设计插件更新完成: demo v1.2.0"}));
    const auto records = lock_records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.back().name, "demo");
    // Without a requested version the output says "latest", but the lock record holds no declared
    // version.
    EXPECT_EQ(records.back().declared, std::nullopt);
}

// Only the version in the store can be installed, so asking for the older 1.0.0 is refused. That
// check comes before the dependencies, which is why render.dll is not there. Naming the online
// version 1.2.0 is accepted and recorded as declared.
TEST_F(DesignPackageInstallRun, AnotherVersionIsRefusedBeforeAnyDependency) {
    publish_plugin_with_dependencies();
    place_companion();
    auto refused = run_design_package_install("demo", false, std::string("1.0.0"), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "指定版本 1.0.0 与线上最新版本 1.2.0 不一致；当前只支持安装最新版本");
    EXPECT_FALSE(fs::exists("tovik.lock"));
    EXPECT_FALSE(fs::exists(app_.path() / "libary/render.dll"));

    auto installed = run_design_package_install("demo", false, std::string("1.2.0"), false);
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(lock_records().back().declared, "1.2.0");
}

TEST_F(DesignPackageInstallRun, AManifestThatCannotBeReadOrParsed) {
    put("design_soft/bad/tovik.json", "{\"name\": ");
    auto unparsable = run_design_package_install("bad", true, std::nullopt, false);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().outermost(), "解析 design_soft/bad/tovik.json 失败");

    auto missing = run_design_package_install("demo", false, std::nullopt, false);
    ASSERT_FALSE(missing);
    // Asserted because the second link is read below: the outermost text names the step, the next
    // one the read that failed.
    ASSERT_GE(missing.error().links().size(), 2u);
    EXPECT_EQ(missing.error().outermost(), "获取 design_plugins/demo/tovik.json 失败");
    EXPECT_TRUE(missing.error().links()[1].starts_with("读取 design_plugins/demo/tovik.json 失败")) << missing.error().chain();
}

// Without the companion program the dependencies' init scripts cannot run:
// the run fails as it always did, and they wait for the next update.
TEST_F(DesignPackageInstallRun, DependencyInitScriptsThatCouldNotRunWaitForTheNextUpdate) {
    // The companion is deliberately not placed. The error carries a tag by which a caller can tell
    // unfinished init scripts from other failures.
    publish_plugin_with_dependencies();
    auto failed = run_design_package_install("demo", false, std::nullopt, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().chain().starts_with("未找到 kelmond")) << failed.error().chain();
    EXPECT_TRUE(failed.error().has_tag(tags::init_scripts_unfinished));
    const PendingInit waiting = read_pending_init().value();
    ASSERT_EQ(waiting.library_jobs.size(), 1u);
    EXPECT_EQ(waiting.library_jobs[0].name, "render");
    EXPECT_EQ(waiting.library_jobs[0].version, "1.0.0");
    // The flag separates a script that ran and failed from one that never got its turn.
    EXPECT_FALSE(waiting.library_jobs[0].failed);  // never ran
    EXPECT_TRUE(waiting.web_jobs.empty());

    place_companion();
    // The update needs a tovik.json. This one declares no dependencies, so the call of render's
    // script below can only come from the record left by the failed run.
    testing::write_file(app_.path() / "tovik.json", R"({"name": "studio", "version": "1.0.0"})");
    auto updated = run_update_engine({}, {});
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    EXPECT_EQ(calls_log(), "{\"from\":\"render\"}\n");
    // With its last job done the record is removed, so a further update would not run the script
    // again.
    EXPECT_FALSE(fs::exists(app_.path() / pending_init_file_name));
}

}  // namespace
}  // namespace tovik
