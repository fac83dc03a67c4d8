/*
 * Checks how the install command turns its arguments into a package, a version and a target
 * folder, and where it stops when something is wrong. The table tests call the helper functions
 * directly; the fixture tests go through run with the store settings unset, so an install that
 * gets past the argument checks ends in a known error. The command can change the working
 * directory and TOVIK_APP_DIR of the whole process, which is why the tests hold scoped guards on
 * both. The codes expected here are 1 for failed work, 2 for wrong usage and 3 for an occupied
 * folder.
 */
#include "install/install_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "install/install_window_seam.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

TEST(SplitNameAtVersion, SplitsAtTheFirstInnerAtAndLetsTheOptionWin) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> option;
        std::optional<PackageReference> expected;
    };
    // The name is trimmed only at its outer ends, so "a @ 1" splits into "a " and " 1". An "@" at
    // the first or last position does not split, which keeps "@scope" and "name@" whole. The
    // option replaces the version from the name and is taken untrimmed, and without a name it
    // yields nothing.
    const Case cases[] = {
        {std::nullopt, "1.0.0", std::nullopt},
        {" \t", std::nullopt, std::nullopt},
        {"ostrax", std::nullopt, PackageReference{"ostrax", std::nullopt}},
        {" libfoo@1.2.3 ", std::nullopt, PackageReference{"libfoo", "1.2.3"}},
        {"@scope", std::nullopt, PackageReference{"@scope", std::nullopt}},
        {"name@", std::nullopt, PackageReference{"name@", std::nullopt}},
        {"a@1@2", std::nullopt, PackageReference{"a", "1@2"}},
        {"a @ 1", std::nullopt, PackageReference{"a ", " 1"}},
        {"a@1.0.0", " 2.0.0", PackageReference{"a", " 2.0.0"}},
        {"a", "latest", PackageReference{"a", "latest"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_name_at_version(c.name, c.option), c.expected) << c.name.value_or("<none>");
}

TEST(InstallTargetDir, DirOptionThenTrimmedEnvironmentThenCurrentDirectory) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    struct Case {
        std::optional<fs::path> option;
        std::optional<std::string> env;
        fs::path expected;
    };
    // The table is built after cwd has entered the scratch folder, so current_path() here is that
    // folder. A relative option comes back relative. A variable that is blank, empty, unset or not
    // valid UTF-8 counts as not given.
    const Case cases[] = {
        {fs::path("rel"), "/elsewhere", "rel"},
        {std::nullopt, "  /opt/app \t", "/opt/app"},
        {std::nullopt, "   ", fs::current_path()},
        {std::nullopt, "", fs::current_path()},
        {std::nullopt, std::nullopt, fs::current_path()},
        {std::nullopt, "\xff\xfe", fs::current_path()},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TOVIK_APP_DIR", c.env);
        EXPECT_EQ(install_target_dir(c.option), c.expected) << c.env.value_or("<unset>");
    }
}

class InstallCommandTest : public ::testing::Test {
protected:
    CommandResult run(InstallArgs args) { return run_install_command(std::move(args)); }

    ScratchDir dir_;
    ScopedCurrentDir cwd_{dir_.path()};
    // Starts unset, so a run without a dir option falls back to the current directory, which is
    // the scratch folder.
    ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
    // No store: nothing here may reach one.
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", std::nullopt};
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", std::nullopt};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", std::nullopt};
    ScopedEnv bucket_{"TOVIK_S3_BUCKET", std::nullopt};
    // Points at a file that no test here creates. It is built from dir_, so dir_ must stay
    // declared above it.
    ScopedEnv config_{"TOVIK_CONFIG", (dir_.path() / "no-config.toml").string()};
    ScopedConsoleCapture console_;
};

TEST_F(InstallCommandTest, UsageErrorsForMissingNamesAndUnknownTypes) {
    struct Case {
        std::optional<std::string> type;
        std::optional<std::string> name;
        std::string message;
    };
    const Case cases[] = {
        {"core", std::nullopt, "缺少包名"},
        {std::nullopt, "  ", "缺少包名"},
        {"app", std::nullopt, "缺少包名"},
        {" Foo ", "x", "install 暂不支持类型 foo；支持 app / plugin / design-soft / sys / core / web / model"},
        {"core", "../evil", "包名不安全（包含路径分隔符）: ../evil"},
        {"sys", "a\\b", "包名不安全（包含路径分隔符）: a\\b"},
        {"plugin", "..", "包名不安全（不能是 . 或 ..）: .."},
        {"model", "x\ty", "包名不安全（包含控制字符）: x\\u{9}y"},
    };
    for (const auto& c : cases) {
        InstallArgs args;
        args.pkg_type = c.type;
        args.name = c.name;
        auto result = run(args);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().code, 2) << c.message;
        EXPECT_EQ(result.error().message, c.message);
    }
    // The refusals come before the manifest is made, so even the rows with a valid type leave no
    // file.
    EXPECT_FALSE(fs::exists(dir_ / "tovik.json"));
}

TEST_F(InstallCommandTest, EntersTheTargetAndSetsItsAbsolutePathBeforeTheApplicationInstallRefusesAnInstalledFolder) {
    fs::create_directories(dir_ / "target");
    write_file(dir_ / "target" / "tovik.json", "{}");
    for (const char* type : {" APP ", "apps"}) {
        // The command leaves the process inside the target. Without going back, the relative
        // "target" of the second round would be looked up inside the first one.
        ScopedCurrentDir back(dir_.path());
        InstallArgs args;
        args.pkg_type = type;
        args.name = "ostrax";
        args.dir = fs::path("target");
        auto result = run(args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, 3);
        // Canonical, because the command reports and exports the resolved path, which differs from
        // dir_ when the scratch folder is reached through a symbolic link.
        const fs::path manifest = fs::canonical(dir_ / "target") / "tovik.json";
        EXPECT_EQ(result.error().message,
                  manifest.string() + " 已存在，当前目录已安装应用；更新请执行 tovik update");
        EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "target"));
        const char* env = std::getenv("TOVIK_APP_DIR");
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(fs::path(env), fs::canonical(dir_ / "target"));
    }
    EXPECT_EQ(console_.out(), "");
}

TEST_F(InstallCommandTest, BareInstallMeansTheCorePackageOstraxAndTypedVersionsReachTheManifest) {
    auto bare = run(InstallArgs{});
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().code, 1);
    EXPECT_TRUE(bare.error().message.starts_with("获取线上版本失败: 读取 core/ostrax/tovik.json 失败")) << bare.error().message;
    // The manifest made for the failed install is gone again.
    EXPECT_FALSE(fs::exists(dir_ / "tovik.json"));

    InstallArgs typed;
    typed.pkg_type = "System";
    typed.name = "libfoo@1.0";
    typed.version = "2.0";
    // Offline with a version given needs no lookup in the store, so this run gets as far as
    // writing the manifest. The option 2.0 beats the 1.0 in the name, and "System" ends up under
    // dependencies-sys.
    typed.offline = true;
    typed.force = true;
    typed.no_init = true;
    auto failed = run(typed);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("安装失败: ")) << failed.error().message;
    EXPECT_NE(console_.out().find("（dependencies-sys）: libfoo@2.0；开始安装目标包\n"), std::string::npos) << console_.out();
}

// One run at a time in a folder: an install waits for the run there and
// then gives up, before it reads or writes anything.
TEST_F(InstallCommandTest, AnotherRunInTheFolderMakesAnInstallWaitAndGiveUp) {
    // Held in this variable to the end of the test, so each install below finds the folder taken.
    auto other = FolderRunLock::acquire_in(dir_.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(other);
    auto sleeper = std::make_shared<RecordingSleeper>();
    ScopedSleeper no_waiting(sleeper);
    const std::string busy = "另一个 tovik 正在更新此目录（" + dir_.path().string() + "），请稍后重试";
    for (const char* type : {"app", "core", "plugin"}) {
        InstallArgs args;
        args.pkg_type = type;
        args.name = "ostrax@1.0.0";
        auto result = run(args);
        ASSERT_FALSE(result) << type;
        EXPECT_EQ(result.error(), (TovikError{1, busy})) << type;
    }
    EXPECT_FALSE(fs::exists(dir_ / "tovik.json"));
    EXPECT_EQ(console_.out(), "");
    // A recorded pause shows that the install waited for the lock before it gave up.
    EXPECT_FALSE(sleeper->pauses().empty());
}

TEST_F(InstallCommandTest, AnUnenterableTargetFailsWithCodeOne) {
    InstallArgs args;
    // The folder is not created on the way: entering it fails before any package is looked at.
    args.dir = dir_ / "missing";
    auto result = run(args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 1);
    EXPECT_TRUE(result.error().message.starts_with("切换目录失败: ")) << result.error().message;
}

TEST_F(InstallCommandTest, WindowModeHandsOverTheDirOptionOnlyAndEntersNothing) {
    ScopedEnv app_dir("TOVIK_APP_DIR", "/somewhere/else");
    std::vector<std::pair<std::optional<fs::path>, bool>> calls;
    // The entry refers to the local calls, so it must be taken out again before this test returns.
    set_install_window_entry([&](std::optional<fs::path> dir, bool launch) -> Result<void> {
        calls.emplace_back(dir, launch);
        if (dir) return fail(Error("窗口失败").context("打开安装窗口失败"));
        return {};
    });
    InstallArgs args;
    args.gui = true;
    args.launch = true;
    EXPECT_TRUE(run(args));
    args.dir = fs::path("chosen");
    auto failed = run(args);
    // Cleared before the first ASSERT, which could return early and leave an entry that refers to
    // a dead local. The last run below also needs it gone to see the error for a missing window.
    set_install_window_entry(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TovikError{1, "打开安装窗口失败: 窗口失败"}));
    ASSERT_EQ(calls.size(), 2u);
    // The first call gets no folder although TOVIK_APP_DIR is set: the option is handed over as
    // given, without the fallbacks of install_target_dir.
    EXPECT_EQ(calls[0], std::make_pair(std::optional<fs::path>{}, true));
    EXPECT_EQ(calls[1], std::make_pair(std::optional<fs::path>{fs::path("chosen")}, true));
    EXPECT_EQ(fs::current_path(), dir_.path());
    EXPECT_STREQ(std::getenv("TOVIK_APP_DIR"), "/somewhere/else");

    auto unavailable = run(InstallArgs{.gui = true});
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), (TovikError{1, "图形界面不可用"}));
}

TEST(DesignOutcomeLine, StatusTypeResolvedNameVersionAndPath) {
    // The name printed is the argument "p", not the stored name, and skipped set to true selects
    // the wording for an up-to-date package.
    const JsonValue full{{"type", "design_plugins"}, {"name", "stored-name"}, {"version", "1.2.0"},
                         {"path", "/app/plugins/p"},  {"skipped", true},      {"files", JsonValue::array()}};
    EXPECT_EQ(design_outcome_line(full, "p"), "已是最新版本: design_plugins p v1.2.0 -> /app/plugins/p\n");
    // Values of the wrong type count as missing: the number 3 leaves nothing after the "v", and
    // the text "true" does not count as skipped. A missing path prints as empty.
    const JsonValue sparse{{"type", "design_soft"}, {"version", 3}, {"skipped", "true"}};
    EXPECT_EQ(design_outcome_line(sparse, "s"), "已安装: design_soft s v -> \n");
}

}  // namespace
}  // namespace tovik
