// Installing one package into an application folder: the edit of tovik.json
// (made when missing, sorted, unknown members kept, untouched on data
// errors, put back after a failed install), the install against the store,
// and its init scripts that wait for the next update.
#include "install/package_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/console.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "package_setup/setup_fixture.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/design_package_store_fixture.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/pending_init.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

JsonValue read_json(const fs::path& path) { return parse_json_value(read_file(path)).value(); }

// Without any store settings every install run fails at its first read.
class PackageInstallOffline : public ::testing::Test {
protected:
    // The two flags stand in the opposite order to install_package_command: json comes first here,
    // offline first there. Offline is the default, so a test that passes just a version skips the
    // lookup in the store.
    CommandResult install(const fs::path& dir, std::optional<std::string> version, bool json = false,
                          bool offline = true) {
        return install_package_command(dir, DependencyKind::core, "libfoo", version, offline, json);
    }

    ScratchDir dir_;
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", std::nullopt};
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", std::nullopt};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", std::nullopt};
    ScopedEnv bucket_{"TOVIK_S3_BUCKET", std::nullopt};
    // Names a file that no test here creates, so no settings come from it. It needs dir_ to be
    // constructed first.
    ScopedEnv config_{"TOVIK_CONFIG", (dir_ / "no-config.toml").string()};
    ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
    ScopedConsoleCapture console_;
};

// A failed install changes nothing: a manifest it made is removed again, and
// one that was there gets its very bytes back, whatever the edit changed.
TEST_F(PackageInstallOffline, AFailedInstallLeavesTheManifestAsItFoundIt) {
    // The space at the end is part of the folder name and must survive into the paths that are
    // printed.
    const fs::path app = dir_ / "My App ";
    fs::create_directories(app);
    testing::ScopedCurrentDir cwd(app);
    const fs::path manifest = app / "tovik.json";
    auto made = install(app, "1.2.3");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, 1);
    EXPECT_TRUE(made.error().message.starts_with("安装失败: ")) << made.error().message;
    // The console shows that the manifest was made and written, so its absence here means it was
    // removed afterwards.
    EXPECT_FALSE(fs::exists(manifest));
    // The engine's own lines of the failed install follow.
    EXPECT_TRUE(console_.out().starts_with("未找到 tovik.json，已初始化应用清单（type=app）: " + manifest.string() +
                                           "\n已写入 " + manifest.string() +
                                           "（dependencies-core）: libfoo@1.2.3；开始安装目标包\n"))
        << console_.out();

    // Uneven spacing, unsorted keys and a CRLF at the end: a manifest that was parsed and written
    // again would differ, so equality shows that the old bytes came back.
    const std::string original =
        "{\"zeta\": 1,   \"name\": \"x\",\n\"dependencies-core\": {\"libfoo\": \"1.0.0\", \"other\": \"^2\"}}\r\n";
    write_file(manifest, original);
    for (const bool online : {false, true}) {
        console_.clear();
        // The two rounds fail at different points. Offline with 1.5.0 fails in the install itself,
        // after the edit; online without a version fails when the latest version is looked up.
        auto result = install(app, online ? std::nullopt : std::optional<std::string>("1.5.0"), false, !online);
        ASSERT_FALSE(result) << online;
        EXPECT_EQ(read_file(manifest), original) << online;
    }
}

TEST_F(PackageInstallOffline, JsonSkipsTheCreationLine) {
    testing::ScopedCurrentDir cwd(dir_.path());
    EXPECT_FALSE(install(dir_.path(), "2.0.0", true));
    // With json set, the line about writing the manifest is still printed, and it is now the first
    // one; just the creation line is left out.
    EXPECT_TRUE(console_.out().starts_with("已写入 " + (dir_ / "tovik.json").string() +
                                           "（dependencies-core）: libfoo@2.0.0；开始安装目标包\n"))
        << console_.out();
}

TEST_F(PackageInstallOffline, DataErrorsLeaveTheManifestUntouched) {
    testing::ScopedCurrentDir cwd(dir_.path());
    // A null member is refused like a string and is not taken for a missing one, which would be
    // filled in. The root must be an object as well.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"dependencies-core\": \"libfoo\"}", "dependencies-core 不是对象"},
        {"{\"dependencies-core\": null}", "dependencies-core 不是对象"},
        {"[1, 2]", "tovik.json 不是 JSON 对象"},
    };
    for (const auto& [text, message] : cases) {
        write_file(dir_ / "tovik.json", text);
        auto result = install(dir_.path(), "1.0.0");
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), (TovikError{3, message}));
        EXPECT_EQ(read_file(dir_ / "tovik.json"), text);
    }
    write_file(dir_ / "tovik.json", "{\"name\": ");
    auto broken = install(dir_.path(), "1.0.0");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, 3);
    // Just the start of the message is compared, since the rest comes from the parser.
    EXPECT_TRUE(broken.error().message.starts_with("解析 tovik.json 失败: ")) << broken.error().message;
}

TEST_F(PackageInstallOffline, OfflineWithoutAVersionIsAUsageError) {
    testing::ScopedCurrentDir cwd(dir_.path());
    write_file(dir_ / "tovik.json", "{}");
    auto result = install(dir_.path(), std::nullopt);
    ASSERT_FALSE(result);
    // Code 2, a usage error: the latest version can be learned just from the store, which an
    // offline install does not ask. The check comes before the edit, so the valid manifest stays
    // "{}".
    EXPECT_EQ(result.error(),
              (TovikError{2, "离线安装需要显式版本：tovik install <type> <name>@<version> --offline"}));
    EXPECT_EQ(read_file(dir_ / "tovik.json"), "{}");
}

TEST_F(PackageInstallOffline, AManifestWhoseMetadataCannotBeReadIsNeverReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    write_file(locked / "tovik.json", "{\"keep\": true}");
    // Write permission without search permission makes a query about the file fail with an access
    // error instead of "not found". Taking that error for a missing manifest would mean making a
    // new one over the file that is there.
    fs::permissions(locked, fs::perms::owner_write);
    auto result = install(locked, "1.0.0");
    // Given back before the assertions, because a failed ASSERT returns at once, and both the read
    // below and the removal of the scratch folder need access.
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 3);
    EXPECT_EQ(read_file(locked / "tovik.json"), "{\"keep\": true}");
}

class PackageInstallStore : public testing::EngineStoreTest {
protected:
    // Callers must use the returned name, since unique decides its final form. The single version
    // 1.5.0 is the one the tests below ask for.
    std::string publish_core_package() {
        const std::string name = unique("libfoo");
        publish({"core", name, "1.5.0", {{"libfoo.dat", "library"}}, ""});
        return name;
    }
};

TEST_F(PackageInstallStore, AMissingManifestIsMadeFromTheTemplateNamedAfterTheFolder) {
    const std::string name = publish_core_package();
    // The folder name is trimmed to give the application name. Three spaces leave nothing, so the
    // name falls back to "app".
    for (const auto& [folder, expected] : {std::pair{"My App ", "My App"}, std::pair{"   ", "app"}}) {
        const fs::path app = dir_ / folder;
        fs::create_directories(app);
        testing::ScopedCurrentDir cwd(app);
        // Calling install_package_command directly passes by run_install_command, which otherwise
        // exports the target folder, so the test sets the variable itself.
        ScopedEnv app_dir("TOVIK_APP_DIR", app.string());
        auto result = install_package_command(app, DependencyKind::core, name, "1.5.0", true, false);
        ASSERT_TRUE(result) << result.error().message << console_.out();
        const JsonValue created = read_json(app / "tovik.json");
        EXPECT_EQ(created["name"], expected);
        EXPECT_EQ(created["type"], "app");
        EXPECT_EQ(created["version"], "0.1.0");
        EXPECT_TRUE(created["exports"].is_object());
        EXPECT_EQ(created["dependencies-core"], (JsonValue{{name, "1.5.0"}}));
    }
}

TEST_F(PackageInstallStore, TheEditKeepsUnknownMembersSortsKeysAndReplacesTheRequirement) {
    const std::string name = publish_core_package();
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    // Keys are out of order at the top and inside "zeta", and the package is already declared as
    // 1.0.0. The edit has to replace that entry, not add a second one, and keep the null member.
    write_file(dir_ / "tovik.json", "{\"zeta\": {\"b\": 1, \"a\": [true]}, \"name\": \"x\", \"dependencies-core\": {\"" +
                                        name + "\": \"1.0.0\", \"other\": \"^2\"}, \"alpha\": null}");
    auto result = install_package_command(dir_.path(), DependencyKind::core, name, "1.5.0", true, false);
    ASSERT_TRUE(result) << result.error().message << console_.out();
    // The whole file is laid out anew: keys sorted at each depth, two spaces of indent and no
    // newline at the end. The array keeps its order. The text matches just when the name made by
    // unique sorts after "other".
    EXPECT_EQ(read_file(dir_ / "tovik.json"),
              "{\n  \"alpha\": null,\n  \"dependencies-core\": {\n    \"other\": \"^2\",\n    \"" + name +
                  "\": \"1.5.0\"\n  },\n  \"name\": \"x\",\n  \"zeta\": {\n    \"a\": [\n"
                  "      true\n    ],\n    \"b\": 1\n  }\n}");
}

TEST_F(PackageInstallStore, InstallsTheLatestPublishedVersionAndPrintsTheJsonLine) {
    const std::string name = unique("lib");
    publish({"core", name, "1.4.0", {{"lib.dat", "library"}}, ""});
    write_file(dir_ / "tovik.json", "{\"name\": \"demo\", \"version\": \"1.0.0\", \"type\": \"app\"}");
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    // No version and not offline: 1.4.0 is read from the store and then written as the
    // declaration. The last argument asks for the JSON line.
    auto result = install_package_command(dir_.path(), DependencyKind::core, name, std::nullopt, false, true);
    ASSERT_TRUE(result) << result.error().message << console_.out();
    EXPECT_EQ(read_file(dir_ / "lib.dat"), "library");
    EXPECT_EQ(read_json(dir_ / "tovik.json")["dependencies-core"], (JsonValue{{name, "1.4.0"}}));
    const std::string out = console_.out();
    EXPECT_NE(out.find("已写入 " + (dir_ / "tovik.json").string() + "（dependencies-core）: " + name +
                       "@1.4.0；开始安装目标包\n"),
              std::string::npos);
    // The JSON object is the last line on the output, after the progress text, so a reader of it
    // takes the final line and not the whole output.
    EXPECT_TRUE(out.ends_with("{\"dependency_key\":\"dependencies-core\",\"name\":\"" + name +
                              "\",\"type\":\"core\",\"version\":\"1.4.0\"}\n"))
        << out;
}

// NAME@VERSION writes VERSION as the declaration and installs the store's
// latest version: an older full version only warns; one above the latest
// fails the install, which puts tovik.json back.
TEST_F(PackageInstallStore, TheGivenVersionIsDeclaredAndTheLatestIsInstalled) {
    const std::string name = unique("lib");
    publish({"core", name, "2.0.0", {{"lib.dat", "major two"}}, ""});
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    const std::string before = "{\"name\": \"demo\", \"version\": \"1.0.0\", \"type\": \"app\"}";
    write_file(dir_ / "tovik.json", before);

    // 3.0.0 is declared but the store has 2.0.0, so the dependency check stops the run before a
    // file is delivered; lib.dat does not exist afterwards.
    auto above = install_package_command(dir_.path(), DependencyKind::core, name, "3.0.0", false, false);
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error(), (TovikError{1, "安装失败: 依赖检查失败: 核心包 " + name +
                                                " 声明 3.0.0，线上只有 2.0.0（无法满足声明版本）"}));
    EXPECT_EQ(read_file(dir_ / "tovik.json"), before);
    EXPECT_FALSE(fs::exists(dir_ / "lib.dat"));

    // Starts from the same manifest as the run above, because that one was put back. Here 1.0.0 is
    // below 2.0.0, so the run warns and goes on.
    auto older = install_package_command(dir_.path(), DependencyKind::core, name, "1.0.0", false, false);
    ASSERT_TRUE(older) << older.error().message << console_.out();
    EXPECT_NE(console_.out().find("  警告: 核心包 " + name +
                                  " 声明 1.0.0，线上为 2.0.0；按线上版本安装（锁文件会记录声明版本）\n"),
              std::string::npos)
        << console_.out();
    EXPECT_EQ(read_file(dir_ / "lib.dat"), "major two");
    EXPECT_EQ(read_json(dir_ / "tovik.json")["dependencies-core"], (JsonValue{{name, "1.0.0"}}));
    // The manifest says 1.0.0 while the files are those of 2.0.0. The lock record holds both
    // numbers, the installed one under "version" and the requested one under "declared".
    const JsonValue record = read_json(dir_ / "tovik.lock")["package"][0];
    EXPECT_EQ(record["version"], "2.0.0");
    EXPECT_EQ(record["declared"], "1.0.0");
}

// --offline installs the named package alone; otherwise what it declares comes along.
TEST_F(PackageInstallStore, OfflineInstallsThePackageWithoutWhatItDeclares) {
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    write_file(dir_ / "tovik.json", "{\"name\": \"demo\", \"version\": \"1.0.0\", \"type\": \"app\"}");
    for (const bool offline : {true, false}) {
        const std::string tag = offline ? "offline" : "online";
        // Both rounds use the same folder, so the tag keeps their packages and files apart; a file
        // left by the first round cannot satisfy the checks of the second.
        const std::string name = unique("main-" + tag), dependency = unique("dep-" + tag);
        // The dependency is published in both rounds, so its absence after the offline one comes
        // from the flag and not from an empty store.
        publish({"core", dependency, "1.0.0", {{dependency + ".dat", "dependency"}}, ""});
        publish({"core", name, "2.0.0", {{name + ".dat", "main"}},
                 "\"dependencies-core\": {\"" + dependency + "\": \"1.0.0\"}"});
        auto result = install_package_command(dir_.path(), DependencyKind::core, name, "2.0.0", offline, false);
        ASSERT_TRUE(result) << tag << ": " << result.error().message << console_.out();
        EXPECT_EQ(read_file(dir_ / (name + ".dat")), "main") << tag;
        EXPECT_EQ(fs::exists(dir_ / (dependency + ".dat")), !offline) << tag;
    }
}

TEST_F(PackageInstallStore, TheLatestVersionMustBeAString) {
    const std::string name = unique("model");
    // The number 3 is reported as a missing version; it is not turned into text.
    put("models/" + name + "/tovik.json", "{\"name\": \"m\", \"version\": 3}");
    auto version = fetch_latest_package_version(DependencyKind::model, name);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().chain(), "models/" + name + "/tovik.json 缺少 version");

    // An empty string is still a string, so the lookup succeeds and returns it unchanged.
    put("webs/" + name + "/tovik.json", "{\"version\": \"\"}");
    EXPECT_EQ(fetch_latest_package_version(DependencyKind::web, name), std::string());

    write_file(dir_ / "tovik.json", "{}");
    auto result = install_package_command(dir_.path(), DependencyKind::model, name, std::nullopt, false, false);
    ASSERT_FALSE(result);
    // The same error seen through the command: it gains a prefix and code 1, and the manifest is
    // still "{}" because no version was found to declare.
    EXPECT_EQ(result.error(),
              (TovikError{1, "获取线上版本失败: models/" + name + "/tovik.json 缺少 version"}));
    EXPECT_EQ(read_file(dir_ / "tovik.json"), "{}");
}

// The init scripts of a single install that did not run (no companion program
// in the folder) or that failed wait in the pending init record, and the next
// update runs them, once. The system library "greeter" carries an init script
// that calls a library (the setup fixture library, which logs each call to
// calls.log of the application folder); the core package "kelmond" carries
// the companion program.
class PackageInstallInitScripts : public testing::DesignPackageStoreTest {
protected:
    void SetUp() override {
        // An installed application folder.
        publish_design_package("app", "ostrax", "1.0.0", {{"main", "main.dat", "application"}});
        write_file(app_.path() / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        // The same port also goes into companion_settings_ below. The two must agree, or the
        // program and the code that talks to it would use different ports.
        write_file(app_.path() / "companion-port", std::to_string(companion_port_));
        auto installed = update();
        // A fatal failure in SetUp keeps the test body from running, so no test starts on a folder
        // that is only half installed.
        ASSERT_TRUE(installed) << installed.error().chain() << out();
    }

    // "greeter", whose init script calls the library `library`, which it
    // delivers itself when `delivered`.
    void publish_greeter(const std::string& library, bool delivered) {
        // The call logs its body, so one run of this script adds the line {"from":"greeter"} to
        // calls.log.
        const std::string setup =
            R"({"requests": [{"library": ")" + library + R"(", "symbol": "log_call", "body": {"from": "greeter"}}]})";
        std::vector<testing::DesignFile> files{{"init.json", "init.json", setup}};
        // The file must be named after the library in the request. When it is not delivered, the
        // request names a library that the folder lacks, and the script fails until one is put
        // there.
        if (delivered) files.push_back({library + ".dll", library + ".dll", read_file(TOVIK_SETUP_FIXTURE_LIBRARY)});
        publish_design_package("system", "greeter", "1.0.0", files, R"("init": ["./init.json"])");
    }

    CommandResult install(DependencyKind kind, const std::string& name) {
        // Cleared first, so out() afterwards shows the text of this run alone.
        console_.clear();
        return install_package_command(app_.path(), kind, name, std::nullopt, false, false);
    }

    Result<void> update() {
        console_.clear();
        return run_update_engine({}, {});
    }

    std::vector<PendingJob> recorded_library_jobs() { return read_pending_init().value().library_jobs; }

    // The update runs the waiting script, and the next one runs nothing again.
    void expect_two_updates_greet_once() {
        for (int run = 0; run < 2; ++run) {
            auto updated = update();
            ASSERT_TRUE(updated) << run << ": " << updated.error().chain() << out() << console_.err();
            // The log grows by a line with each call, so the same single line after the second
            // round shows that the script did not run again.
            EXPECT_EQ(read_file(app_.path() / "calls.log"), "{\"from\":\"greeter\"}\n") << run;
            // The record file itself is gone once nothing waits, not just emptied.
            EXPECT_FALSE(fs::exists(app_.path() / pending_init_file_name)) << run;
        }
        EXPECT_FALSE(fs::exists(companion_pid_file(app_.path())));  // stopped again
    }

    testing::CompanionCleanup companion_cleanup_{app_.path()};
    std::uint16_t companion_port_ = testing::unused_loopback_port();
    // Reads companion_port_ while it is being constructed, so it must stay declared after it.
    ScopedCompanionSettings companion_settings_{testing::quick_companion_settings(companion_port_)};
};

TEST_F(PackageInstallInitScripts, SkippedForWantOfTheCompanionTheyRunInTheUpdateAfterItsInstall) {
    publish_greeter("greeter", true);
    publish_design_package("core", "kelmond", "1.0.0", {{"kelmond", "kelmond", read_file(TOVIK_COMPANION_LISTENS)}});

    auto installed = install(DependencyKind::sys, "greeter");
    // A script that could not run for want of the companion program is a warning, not an error,
    // and the install succeeds.
    ASSERT_TRUE(installed) << installed.error().message << out();
    EXPECT_NE(out().find("  警告: 未找到 kelmond，跳过 1 个包的 init 脚本；请执行 tovik update 安装 core 后重试\n"),
              std::string::npos)
        << out();
    const std::vector<PendingJob> waiting = recorded_library_jobs();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].name, "greeter");
    EXPECT_EQ(waiting[0].version, "1.0.0");
    // The job keeps the path as the init list writes it, with its "./".
    EXPECT_EQ(waiting[0].job.files, (std::vector<std::string>{"./init.json"}));
    // Marks a job that was skipped, as opposed to one that ran and went wrong.
    EXPECT_FALSE(waiting[0].failed);

    auto companion = install(DependencyKind::core, "kelmond");
    ASSERT_TRUE(companion) << companion.error().message << out();
    // Installing the companion program does not start the waiting job: the record is the same as
    // before and no call was logged. The job is left to the update.
    EXPECT_EQ(recorded_library_jobs(), waiting);
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));

    expect_two_updates_greet_once();
}

// The package is installed: the install fails, but keeps its declaration,
// without which the update would drop the job of a package no longer declared.
TEST_F(PackageInstallInitScripts, AFailedScriptKeepsTheDeclarationAndRunsOnceItsCauseIsMended) {
    publish_greeter("helper", false);  // a library that nothing installs
    // With the companion program present the script is really tried, so it fails for want of
    // "helper" instead of being skipped.
    testing::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);

    auto failed = install(DependencyKind::sys, "greeter");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TovikError{1, "安装失败: 部分包的 init 脚本执行失败"}));
    // The exception to putting the manifest back: the package itself was installed, and just its
    // script failed.
    EXPECT_EQ(read_json(app_.path() / "tovik.json")["dependencies-sys"], (JsonValue{{"greeter", "1.0.0"}}));
    const std::vector<PendingJob> waiting = recorded_library_jobs();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].name, "greeter");
    EXPECT_EQ(waiting[0].version, "1.0.0");
    // Set because the script was tried. The job waits in the record like a skipped one, and the
    // next update runs it as well.
    EXPECT_TRUE(waiting[0].failed);
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));

    // Supplies the missing library without a new install, so the success that follows comes from
    // the recorded job.
    testing::place_setup_library(app_.path(), "helper");
    expect_two_updates_greet_once();
}

// A run that ends before the init phase (here a package installed after
// "greeter" cannot be fetched; a kill is the same) leaves the jobs of what it
// installed in the record, and the next update runs them.
TEST_F(PackageInstallInitScripts, AnInstalledPackagesJobsWaitWhenALaterPackageFails) {
    publish_greeter("greeter", true);
    const std::string missing_chunks = testing::export_entry("outer.dll", std::string(64, '0'));
    // Written to the store by hand, with an export whose content is not there. Its dependency
    // "greeter" is complete and is installed before "outer" fails.
    put("system/outer/tovik.json",
        testing::manifest_text("outer", "1.0.0",
                      R"("uuid": "u-outer", "exports": {"outer.dll": )" + missing_chunks +
                          R"(}, "dependencies-sys": {"greeter": "1.0.0"})"));
    testing::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);

    ASSERT_FALSE(install(DependencyKind::sys, "outer"));
    const PendingInit record = read_pending_init().value();
    // Nothing is left marked as being installed, although the run failed; just the finished
    // package's job remains.
    EXPECT_TRUE(record.installing.empty());
    ASSERT_EQ(record.library_jobs.size(), 1u);
    EXPECT_EQ(record.library_jobs[0].name, "greeter");
    EXPECT_EQ(record.library_jobs[0].version, "1.0.0");
    // The run ended before the scripts were tried, so the job counts as waiting, not as failed.
    EXPECT_FALSE(record.library_jobs[0].failed);
    EXPECT_FALSE(fs::exists(app_.path() / "calls.log"));

    expect_two_updates_greet_once();
}

// A system library's init script goes straight into its own folder, so it
// never meets another package's file of its name in "libary": "rown" keeps
// its script "init.json" in "libary/rown", "rowndata" a data file
// "libary/init.json", and a new version of "rown" installs over neither.
TEST_F(PackageInstallInitScripts, AnInitScriptNeverMeetsAnotherPackagesFileOfItsName) {
    testing::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);
    // The version goes into the logged body, so calls.log tells which version's script ran. The
    // script text is returned for comparison with the delivered file.
    const auto publish_rown = [this](const std::string& version) {
        const std::string script =
            R"({"requests": [{"library": "rown", "symbol": "log_call", "body": {"v": ")" + version + R"("}}]})";
        publish_design_package("system", "rown", version,
                               {{"rown.dll", "rown.dll", read_file(TOVIK_SETUP_FIXTURE_LIBRARY)},
                                {"init.json", "init.json", script}},
                               R"("init": ["./init.json"])");
        return script;
    };
    publish_rown("1.0.0");
    const std::string data = R"({"rowndata": "its own data"})";
    publish_design_package("system", "rowndata", "1.0.0", {{"init.json", "init.json", data}});
    // Both are installed before 1.0.1 is published, so the update below has to replace the script
    // of "rown" while the data file of the same name is already in place.
    for (const char* name : {"rown", "rowndata"}) {
        auto installed = install(DependencyKind::sys, name);
        ASSERT_TRUE(installed) << name << ": " << installed.error().message << out();
    }
    const std::string script = publish_rown("1.0.1");

    auto updated = update();
    ASSERT_TRUE(updated) << updated.error().chain() << out() << console_.err();
    EXPECT_EQ(read_file(app_.path() / "libary/init.json"), data);
    EXPECT_EQ(read_file(app_.path() / "libary/rown/init.json"), script);
    // One line for each version, in order: the first from the install of "rown", the second from
    // the update. The update did not run the old script again.
    EXPECT_EQ(read_file(app_.path() / "calls.log"), "{\"v\":\"1.0.0\"}\n{\"v\":\"1.0.1\"}\n");
    // The lookup can succeed without finding a record, hence the separate check before rown is
    // used.
    const auto rown = find_lock_package("rown").value();
    ASSERT_TRUE(rown);
    EXPECT_EQ(rown->version, "1.0.1");
    // Each pair gives the name in the package and the place below "libary". The script is moved
    // into the package's own folder, while the library stays at the top.
    EXPECT_EQ(rown->loader, (std::vector<std::vector<std::string>>{{"init.json", "rown/init.json"}, {"rown.dll", "rown.dll"}}));
}

// A system library's scripts run in the order its init list names them (a
// name listed twice once), not in the order of their names; the job that
// waits for the companion program keeps that order.
TEST_F(PackageInstallInitScripts, ScriptsRunInTheOrderOfTheInitList) {
    const auto script = [](const std::string& mark) {
        return R"({"requests": [{"library": "ordered", "symbol": "log_call", "body": {"s": ")" + mark + R"("}}]})";
    };
    // "b.json" names the same file as "./b.json", so the third entry is dropped and the list
    // becomes b, a. Sorting by name would give a, b, which makes the two orders distinguishable.
    publish_design_package("system", "ordered", "1.0.0",
                           {{"lib", "ordered.dll", read_file(TOVIK_SETUP_FIXTURE_LIBRARY)},
                            {"a", "a.json", script("a")},
                            {"b", "b.json", script("b")}},
                           R"("init": ["./b.json", "./a.json", "b.json"])");
    // No companion program is in the folder yet, so the scripts are recorded and not run.
    auto installed = install(DependencyKind::sys, "ordered");
    ASSERT_TRUE(installed) << installed.error().message << out();
    const std::vector<PendingJob> waiting = recorded_library_jobs();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].job.files, (std::vector<std::string>{"./b.json", "./a.json"}));

    testing::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);
    auto updated = update();
    ASSERT_TRUE(updated) << updated.error().chain() << out() << console_.err();
    // One line for each script, b before a. A duplicate that was kept would have added a third
    // line.
    EXPECT_EQ(read_file(app_.path() / "calls.log"), "{\"s\":\"b\"}\n{\"s\":\"a\"}\n");
}

}  // namespace
}  // namespace tovik
