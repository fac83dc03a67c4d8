// The application install against the signature-checking store: the whole
// console install with its log, lock, shortcut and the post-install
// self-update of the tool copy it brought, and the cases that must not run
// or write what the store sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "install/app_installer.hpp"
#include "install/desktop_shortcut.hpp"
#include "install/install_command.hpp"
#include "install/install_marker.hpp"
#include "package_setup/setup_fixture.hpp"
#include "integrity/sha256.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "platform/process_control.hpp"
#include "support/refused_endpoint.hpp"
#include "support/returns_within.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_store.hpp"
#include "support/wait_for.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::PublishedPackage;
using testing::read_file;
using testing::refused_endpoint;
using testing::ScopedEnv;
using testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool wait_for_file(const fs::path& path) {
    return testing::wait_until([&] { return !read_file(path).empty(); });
}

TEST(InstallProgressFromEngine, MapsTheClampedPercentageIntoTheInstallsLastPart) {
    const std::tuple<float, float, float> cases[] = {
        {50, 0.6f, 0.5f}, {150, 1.0f, 1.0f}, {-3, 0.2f, 0.0f}, {0, 0.2f, 0.0f}, {100, 1.0f, 1.0f}};
    for (const auto& [percent, overall, step] : cases) {
        const InstallProgress progress = progress_from_engine(percent, "m");
        EXPECT_FLOAT_EQ(progress.overall, overall) << percent;
        EXPECT_FLOAT_EQ(progress.step, step) << percent;
        EXPECT_EQ(progress.message, "m");
    }
}

class AppInstallStore : public testing::EngineStoreTest {
protected:
    void SetUp() override {
        EngineStoreTest::SetUp();
        app_ = unique("app");
        // Each program also notes whether the folder's run lock was free when it ran.
        const std::string note_lock = "flock -n .tovik-run.lock true && echo free > $0.lock-state || echo held > $0.lock-state\n";
        release_ = {"app", app_, "1.0.0",
                    {{app_ + ".exe", "#!/bin/sh\n" + note_lock + "echo \"$PWD\" > started.marker\n"},
                     {"tovik", "#!/bin/sh\n" + note_lock + "echo \"$* $PWD\" > self-update.marker\n" + tool_exit_}},
                    ""};
    }

    void publish_release() { publish(release_); }

    // As the install command runs it: in the entered folder, under its run lock.
    CommandResult install(bool launch = false, bool json = false) {
        fs::create_directories(target_);
        auto run_lock = FolderRunLock::acquire_in(target_, std::chrono::milliseconds(0));
        if (!run_lock) return std::unexpected(TovikError{1, run_lock.error().chain()});
        return install_app_command(target_, app_, launch, json, *run_lock);
    }

    // As the install wizard's worker runs it.
    Result<fs::path> install_in_window() { return install_app_in_folder(target_, app_, {}, {}, CancellationToken::none()); }

    std::string app_;
    std::string tool_exit_;
    PublishedPackage release_;
    fs::path target_ = dir_ / "new" / "Ostrax";
    ScopedEnv desktop_{"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()};
};

TEST_F(AppInstallStore, InstallsTheApplicationWithLogLockShortcutAndSelfUpdateOfItsToolCopy) {
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();

    const fs::path program = target_ / (app_ + ".exe");
    const std::string out = console_.out();
    for (const char* line : {"准备安装...\n", "获取应用配置...\n", "配置准备完成\n", "正在安装应用与依赖...\n", "安装完成\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_TRUE(out.ends_with("已安装应用: " + app_ + " -> " + program.string() + "\n")) << out;

    EXPECT_EQ(parse_json_value(read_file(target_ / "tovik.json")).value(),
              parse_json_value(manifest_text(release_)).value());
    const auto log = lines_of(read_file(target_ / "install.log"));
    ASSERT_GE(log.size(), 10u);
    EXPECT_TRUE(log[0].starts_with("==== Ostrax 安装日志 ") && log[0].ends_with(" ===="));
    const std::vector<std::string> expected = {
        "安装目录: " + target_.string(),
        "获取应用配置: app/" + app_ + "/tovik.json",
        "应用配置: " + manifest_text(release_),
        "应用配置已写入: " + (target_ / "tovik.json").string(),
        "开始执行内置更新引擎（等价 tovik update --auto）",
        "安装完成，应用路径: " + program.string(),
        "桌面快捷方式: " + (dir_ / "desktop" / (shortcut_link_base_name(app_) + ".desktop")).string(),
        "执行安装后自更新: " + (target_ / "tovik").string() + " self-update",
        "安装后的 tovik 已自更新到最新版本",
    };
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), expected);

    EXPECT_EQ(read_file(target_ / "self-update.marker"), "self-update " + target_.string() + "\n");
    // The folder was let go before the tool copy ran, and the install's marker is gone.
    EXPECT_EQ(read_file(target_ / "tovik.lock-state"), "free\n");
    EXPECT_FALSE(fs::exists(target_ / ".tovik-installing"));
    EXPECT_TRUE(fs::exists(dir_ / "desktop" / (shortcut_link_base_name(app_) + ".desktop")));
    testing::ScopedCurrentDir lock_dir(target_);
    auto locked = locked_package_version(app_);
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, std::optional<std::string>("1.0.0"));

    // A later install into the folder is refused before anything is fetched.
    auto again = install();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 3);
}

TEST_F(AppInstallStore, JsonLeavesOutTheProgressLinesAndLaunchStartsTheProgramInItsFolder) {
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install(true, true);
    ASSERT_TRUE(result) << result.error().message;
    const std::string out = console_.out();
    EXPECT_EQ(out.find("准备安装..."), std::string::npos);
    EXPECT_EQ(out.find("\n安装完成\n"), std::string::npos);
    const std::string program = (target_ / (app_ + ".exe")).string();
    EXPECT_TRUE(out.ends_with("{\"name\":\"" + app_ + "\",\"path\":\"" + program + "\",\"type\":\"app\"}\n")) << out;
    ASSERT_TRUE(wait_for_file(target_ / "started.marker"));
    EXPECT_EQ(read_file(target_ / "started.marker"), target_.string() + "\n");
    EXPECT_EQ(read_file(target_ / (app_ + ".exe.lock-state")), "free\n");
}

TEST_F(AppInstallStore, FailuresAfterTheInstallAreLoggedAndTheInstallStillSucceeds) {
    tool_exit_ = "exit 5\n";
    SetUp();
    publish_release();
    write_file(dir_ / "not-a-folder", "");
    ScopedEnv desktop("TOVIK_DESKTOP_DIR", (dir_ / "not-a-folder" / "desk").string());
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    const std::string log = read_file(target_ / "install.log");
    EXPECT_NE(log.find("\n创建桌面快捷方式失败: 创建桌面目录失败: " + (dir_ / "not-a-folder" / "desk").string()),
              std::string::npos)
        << log;
    EXPECT_NE(console_.err().find("提示: 创建桌面快捷方式失败: 创建桌面目录失败: "), std::string::npos);
    EXPECT_TRUE(log.ends_with("\n安装后的 tovik 自更新失败: exit code: 5\n")) << log;
}

// A FIFO at the desktop launcher's name is never waited on: the shortcut
// fails at once naming it, is logged as a failed shortcut, and the install
// finishes and lets its folder go. (Should it wait all the same, a reader
// comes after a while, so that the test ends and reports it.)
TEST_F(AppInstallStore, AFifoAtTheLauncherIsNeverWaitedOn) {
    publish_release();
    fs::create_directories(dir_ / "desktop");
    const fs::path launcher = dir_ / "desktop" / (shortcut_link_base_name(app_) + ".desktop");
    ASSERT_EQ(::mkfifo(launcher.c_str(), 0600), 0);
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());

    CommandResult result;
    int late_reader = -1;
    const bool in_time =
        testing::returns_within([&] { result = install(); },
                                [&] { late_reader = ::open(launcher.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (late_reader >= 0) ::close(late_reader);
    EXPECT_TRUE(in_time) << "the install waited for a reader of the launcher";
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
    const std::string failure = "创建桌面快捷方式失败: 不是普通文件: " + launcher.string() + "\n";
    EXPECT_NE(read_file(target_ / "install.log").find("\n" + failure), std::string::npos)
        << read_file(target_ / "install.log");
    EXPECT_NE(console_.err().find("提示: " + failure), std::string::npos) << console_.err();
    struct stat st{};
    ASSERT_EQ(::lstat(launcher.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The folder is free for the next run.
    EXPECT_TRUE(FolderRunLock::acquire_in(target_, std::chrono::milliseconds(0)));
}

TEST_F(AppInstallStore, AToolCopyThatTheInstallDidNotPlaceAndVerifyIsNeverRun) {
    release_.files.erase("tovik");
    publish_release();
    fs::create_directories(target_);
    write_file(target_ / "tovik", "#!/bin/sh\ntouch stray-ran\n");
    fs::permissions(target_ / "tovik", fs::perms::owner_all);
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    ASSERT_TRUE(install());
    EXPECT_TRUE(read_file(target_ / "install.log").ends_with("\n安装目录中未找到 tovik，跳过安装后自更新\n"));
    EXPECT_FALSE(fs::exists(target_ / "stray-ran"));
}

TEST_F(AppInstallStore, TheToolCopyCountsOnlyWhileItMatchesItsListedDigestAndTheLockRecordsTheApplication) {
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    ASSERT_TRUE(install());
    EXPECT_EQ(find_installed_tool_copy(target_, app_, {}), target_ / "tovik");
    EXPECT_EQ(find_installed_tool_copy(target_, "other-app", {}), std::nullopt);
    const std::string lock = read_file(target_ / "tovik.lock");
    write_file(target_ / "tovik.lock", "{\"package\": []}");
    EXPECT_EQ(find_installed_tool_copy(target_, app_, {}), std::nullopt);
    write_file(target_ / "tovik.lock", lock);
    write_file(target_ / "tovik", "#!/bin/sh\necho replaced\n");
    EXPECT_EQ(find_installed_tool_copy(target_, app_, {}), std::nullopt);
}

// The way the tool is delivered: the application depends on the core package
// `tovik`, which the engine places (verified) into the folder.
TEST_F(AppInstallStore, TheToolThatCameAsACorePackageRunsItsSelfUpdate) {
    testing::ToolStore tools;  // a bucket of its own: the tool's package name is fixed
    const PublishedPackage tool{"core", "tovik", "1.0.0", {{"tovik", release_.files.at("tovik")}}, ""};
    release_.files.erase("tovik");
    release_.extra_members = R"("dependencies-core": {"tovik": "1.0.0"})";
    const PublishedPackage& app = release_;
    for (const PublishedPackage* p : {&tool, &app}) {
        for (const auto& [file, content] : p->files)
            tools.put(p->folder + "/" + p->name + "/" + p->version + "/" + file, content);
        tools.put(p->folder + "/" + p->name + "/tovik.json", manifest_text(*p));
    }
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();

    const auto log = lines_of(read_file(target_ / "install.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "执行安装后自更新: " + (target_ / "tovik").string() + " self-update");
    EXPECT_EQ(log.back(), "安装后的 tovik 已自更新到最新版本");
    EXPECT_EQ(read_file(target_ / "self-update.marker"), "self-update " + target_.string() + "\n");
}

// A lock and a program that were in the folder before the install (the
// folder came from someone else) are not the install's. A fresh install
// replaces that lock, so the engine fetches and checks the program and the
// verified build runs. Where the folder already holds the application's
// manifest (a retry), the lock is read as found: a record the engine takes as
// up to date makes it neither fetch nor check that program, so it is never
// run; an older record is updated, and the verified build then runs.
TEST_F(AppInstallStore, AToolRecordThatWasInTheFolderBeforeTheInstallCountsOnlyOnceTheEngineRewroteIt) {
    testing::ToolStore tools;  // a bucket of its own: the tool's package name is fixed
    const PublishedPackage tool{"core", "tovik", "1.0.0", {{"tovik", release_.files.at("tovik")}}, ""};
    release_.files.erase("tovik");
    release_.extra_members = R"("dependencies-core": {"tovik": "1.0.0"})";
    for (const PublishedPackage* p : {&tool, static_cast<const PublishedPackage*>(&release_)}) {
        for (const auto& [file, content] : p->files)
            tools.put(p->folder + "/" + p->name + "/" + p->version + "/" + file, content);
        tools.put(p->folder + "/" + p->name + "/tovik.json", manifest_text(*p));
    }
    struct Case {
        const char* recorded_version;
        bool fresh;  // else the folder holds the application's manifest as the store has it
        bool verified_build_runs;
    };
    for (const Case& c : {Case{"1.0.0", true, true}, Case{"0.9.0", true, true}, Case{"1.0.0", false, false},
                          Case{"0.9.0", false, true}}) {
        SCOPED_TRACE(std::string(c.recorded_version) + (c.fresh ? " fresh" : " retry"));
        fs::remove_all(target_);
        fs::create_directories(target_);
        write_file(target_ / "tovik", "#!/bin/sh\ntouch planted-ran\n");
        fs::permissions(target_ / "tovik", fs::perms::owner_all);
        write_file(target_ / "tovik.lock", lock_to_pretty_json(TovikLock{
                                               {{"tovik", {}, c.recorded_version, "1.0.0", "core", {{"tovik", "tovik"}}}}}));
        if (!c.fresh) write_file(target_ / "tovik.json", manifest_text(release_));
        ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
        std::string failure;
        if (c.fresh) {
            if (auto result = install(); !result) failure = result.error().message;
        } else if (auto result = install_in_window(); !result) {
            failure = result.error().chain();
        }
        ASSERT_EQ(failure, "") << console_.out() << console_.err();

        const std::string log = read_file(target_ / "install.log");
        EXPECT_FALSE(fs::exists(target_ / "planted-ran"));
        EXPECT_EQ(fs::exists(target_ / "self-update.marker"), c.verified_build_runs);
        EXPECT_TRUE(log.ends_with(c.verified_build_runs ? "\n安装后的 tovik 已自更新到最新版本\n"
                                                        : "\n安装目录中未找到 tovik，跳过安装后自更新\n"))
            << log;
        EXPECT_EQ(log.find("\n锁文件已重置") != std::string::npos, c.fresh) << log;
    }
}

// A fresh folder may hold what another install left there: a lock copied
// along, and a program under the companion's name. The install takes over no
// record it did not write: it says so, fetches and verifies every file,
// replaces the foreign program and never runs it, while the init phase runs
// the verified one.
TEST_F(AppInstallStore, AFreshInstallReplacesTheLockItFindsAndFetchesAndVerifiesEveryFile) {
    testing::ToolStore store;  // a bucket of its own: the companion's name is fixed
    const std::string setup = R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"run": 1}}]})";
    const PublishedPackage companion{"core", "kelmond", "1.0.0", {{"kelmond", "#!/bin/sh\necho ran > verified-ran\n"}}, ""};
    const PublishedPackage site{"webs", "site", "1.0.0", {{"index.html", "<p>site</p>"}, {"setup.json", setup}},
                                R"("init": ["setup.json"])"};
    release_.extra_members = R"("dependencies-core": {"kelmond": "1.0.0"}, "dependencies-web": {"site": "1.0.0"})";
    for (const PublishedPackage* p : {&companion, &site, static_cast<const PublishedPackage*>(&release_)}) {
        for (const auto& [file, content] : p->files)
            store.put(p->folder + "/" + p->name + "/" + p->version + "/" + file, content);
        store.put(p->folder + "/" + p->name + "/tovik.json", manifest_text(*p));
    }
    fs::create_directories(target_);
    testing::place_setup_library(target_, "fixture");
    write_file(target_ / "kelmond", "#!/bin/sh\necho ran > foreign-ran\n");
    fs::permissions(target_ / "kelmond", fs::perms::owner_all);
    const std::vector<PackageLock> copied = {
        {app_, {}, "1.0.0", {}, "app", {{app_ + ".exe", app_ + ".exe"}, {"tovik", "tovik"}}},
        {"kelmond", {}, "1.0.0", "1.0.0", "core", {{"kelmond", "kelmond"}}},
    };
    write_file(target_ / "tovik.lock", lock_to_pretty_json(TovikLock{copied}));
    testing::CompanionCleanup cleanup(target_);
    // The stand-ins never open the port, and the run ends the companion it
    // started once it gives up waiting: one still running then is ended only
    // once a stand-in has left its mark, however slowly it got there.
    CompanionSettings settings =
        testing::quick_companion_settings(testing::unused_loopback_port(), std::chrono::milliseconds(0));
    settings.end_process = [this](std::uint32_t pid) {
        testing::wait_until([&] { return fs::exists(target_ / "verified-ran") || fs::exists(target_ / "foreign-ran"); });
        return platform::force_kill_process(pid);
    };
    ScopedCompanionSettings companion_settings(settings);
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());

    auto result = install();
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
    const std::string line = "锁文件已重置（全新安装不沿用已有记录）: " + (target_ / "tovik.lock").string();
    EXPECT_NE(console_.out().find(line + "\n"), std::string::npos) << console_.out();
    const auto log = lines_of(read_file(target_ / "install.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << read_file(target_ / "install.log");
    EXPECT_EQ(console_.out().find("已是最新版本"), std::string::npos) << console_.out();

    EXPECT_EQ(read_file(target_ / "kelmond"), companion.files.at("kelmond"));
    EXPECT_EQ(read_file(target_ / (app_ + ".exe")), release_.files.at(app_ + ".exe"));
    EXPECT_TRUE(wait_for_file(target_ / "verified-ran"));
    EXPECT_FALSE(fs::exists(target_ / "foreign-ran"));
    // The tool copy the install verified runs its self-update.
    EXPECT_EQ(read_file(target_ / "self-update.marker"), "self-update " + target_.string() + "\n");
}

// A lock found in a fresh folder may be a link: to another install's lock, or
// to a name where nothing is yet. The link itself is replaced by the empty
// lock; where it leads is neither written nor made.
TEST_F(AppInstallStore, AFreshInstallReplacesALinkAtTheLockWithoutWritingWhereItLeads) {
    publish_release();
    const fs::path elsewhere = dir_ / "elsewhere";
    const std::string other_lock =
        lock_to_pretty_json(TovikLock{{{"kelmond", {}, "1.0.0", "1.0.0", "core", {{"kelmond", "kelmond"}}}}});
    struct Case {
        const char* what;
        bool target_exists;
    };
    for (const Case& c : {Case{"a link to another install's lock", true}, Case{"a link that leads nowhere", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target_);
        fs::remove_all(elsewhere);
        fs::create_directories(target_);
        fs::create_directories(elsewhere);
        if (c.target_exists) write_file(elsewhere / "tovik.lock", other_lock);
        fs::create_symlink(elsewhere / "tovik.lock", target_ / "tovik.lock");
        ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
        console_.clear();

        auto result = install();
        ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
        EXPECT_NE(console_.out().find("锁文件已重置（全新安装不沿用已有记录）: " + (target_ / "tovik.lock").string()),
                  std::string::npos)
            << console_.out();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_ / "tovik.lock")));
        EXPECT_EQ(parse_lock_json(read_file(target_ / "tovik.lock")).value().package.size(), 1u);
        if (c.target_exists)
            EXPECT_EQ(read_file(elsewhere / "tovik.lock"), other_lock);
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "tovik.lock")));
    }
}

// A FIFO at the lock's name in a fresh folder is replaced without being
// opened: a read would wait for a writer that never comes. (Should the
// install wait all the same, a writer comes after a while, so that the test
// ends and reports it.)
TEST_F(AppInstallStore, AFreshInstallReplacesAFifoAtTheLockWithoutWaitingForIt) {
    publish_release();
    fs::create_directories(target_);
    const fs::path fifo = target_ / "tovik.lock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());

    CommandResult result;
    const bool in_time = testing::returns_within([&] { result = install(); }, [&] {
        if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
    });
    EXPECT_TRUE(in_time) << "the install waited for a writer of the FIFO";
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
    EXPECT_NE(console_.out().find("锁文件已重置（全新安装不沿用已有记录）: " + fifo.string()), std::string::npos)
        << console_.out();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
}

// An unfinished install that runs again counts what its earlier attempts
// placed as its own: the tool the first attempt installed still runs its
// self-update when the second attempt finishes.
// A first attempt killed while it wrote its mark left the mark's temporary
// sibling in a folder that held no application yet, or was killed between
// making a sibling and settling it: the install that marks the folder sweeps
// them, and nothing else of the folder.
TEST_F(AppInstallStore, AFreshInstallRemovesWhatAKilledFirstAttemptLeftBeforeItsMark) {
    publish_release();
    fs::create_directories(target_);
    const fs::path settled = target_ / ".tovik-installing.tovik-tmp-3999999-0";
    const fs::path unsettled = target_ / ".tovik.json.tovik-tmp-3999999-1";
    const fs::path users = target_ / ".notes.tmp-3999999-1";
    for (const auto& path : {settled, unsettled, users}) write_file(path, "left");
    fs::permissions(unsettled, fs::perms::owner_read, fs::perm_options::replace);

    auto result = install();
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
    EXPECT_FALSE(fs::exists(settled));
    EXPECT_FALSE(fs::exists(unsettled));
    EXPECT_EQ(read_file(users), "left");
}

TEST_F(AppInstallStore, AToolPlacedByAnEarlierAttemptOfTheSameInstallRunsItsSelfUpdate) {
    testing::ToolStore tools;  // a bucket of its own: the tool's package name is fixed
    const PublishedPackage tool{"core", "tovik", "1.0.0", {{"tovik", release_.files.at("tovik")}}, ""};
    const PublishedPackage later{"core", "later", "1.0.0", {{"later.dat", "later"}}, ""};
    release_.files.erase("tovik");
    release_.extra_members = R"("dependencies-core": {"later": "1.0.0", "tovik": "1.0.0"})";
    auto put_package = [&](const PublishedPackage& p) {
        for (const auto& [file, content] : p.files) tools.put(p.folder + "/" + p.name + "/" + p.version + "/" + file, content);
        tools.put(p.folder + "/" + p.name + "/tovik.json", manifest_text(p));
    };
    put_package(tool);
    put_package(release_);
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    ASSERT_FALSE(install());
    EXPECT_TRUE(fs::exists(target_ / "tovik"));
    EXPECT_FALSE(fs::exists(target_ / "self-update.marker"));

    put_package(later);
    auto result = install();
    ASSERT_TRUE(result) << result.error().message << "\n" << console_.out() << console_.err();
    EXPECT_TRUE(read_file(target_ / "install.log").ends_with("\n安装后的 tovik 已自更新到最新版本\n"));
    EXPECT_EQ(read_file(target_ / "self-update.marker"), "self-update " + target_.string() + "\n");
}

TEST(InstalledToolCopy, ACorePackageTovikCountsForTheFilesItPlacedInTheFolderItself) {
    testing::ScratchDir dir;
    write_file(dir / "tovik", "#!/bin/sh\n");
    const PackageLock placed{"tovik", {}, "1.0.0", {}, "core", {{"tovik", "tovik"}}};
    struct Case {
        const char* name;
        PackageLock record;
        bool found;
        std::vector<PackageLock> before = {};  // the lock's records before the install
    };
    const Case cases[] = {
        {"placed by the core package", placed, true},
        {"placed under a spelled-out path", {"tovik", {}, "1.0.0", {}, "core", {{"tool", "./tovik"}}}, true},
        {"another file of the package", {"tovik", {}, "1.0.0", {}, "core", {{"tool", "bin/tovik"}}}, false},
        {"another core package", {"kelmond", {}, "1.0.0", {}, "core", {{"tovik", "tovik"}}}, false},
        {"a package of another type", {"tovik", {}, "1.0.0", {}, "sys", {{"tovik", "tovik"}}}, false},
        {"a record without files", {"tovik", {}, "1.0.0", {}, "core", {}}, false},
        {"the record was there before the install", placed, false, {placed}},
        {"the install rewrote an older record", placed, true, {{"tovik", {}, "0.9.0", {}, "core", {{"tovik", "tovik"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "tovik.lock", lock_to_pretty_json(TovikLock{{c.record}}));
        EXPECT_EQ(find_installed_tool_copy(dir.path(), "ostrax", c.before),
                  c.found ? std::optional<fs::path>(dir / "tovik") : std::nullopt);
    }
}

// The application is installed at the store's latest version whatever
// version is asked for, and the command says so on standard error.
TEST_F(AppInstallStore, AVersionAskedForIsIgnoredWithAWarning) {
    publish_release();
    struct Case {
        std::string name;
        std::optional<std::string> version;
        std::string warning;  // the whole of standard error
    };
    const std::string warning = "警告: 应用总是安装线上最新版本，忽略指定的版本 ";
    const Case cases[] = {
        {app_ + "@9.9.9", std::nullopt, warning + "9.9.9\n"},
        {app_ + "@garbage", std::nullopt, warning + "garbage\n"},
        {app_, "9.9.9", warning + "9.9.9\n"},
        {app_ + "@0.1.0", "9.9.9", warning + "9.9.9\n"},
        {app_, std::nullopt, ""},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " --version " + c.version.value_or("(none)"));
        console_.clear();
        const fs::path target = dir_ / ("target" + std::to_string(folder++));
        fs::create_directories(target);
        InstallArgs args;
        args.pkg_type = "app";
        args.name = c.name;
        args.version = c.version;
        args.dir = target;
        auto result = run_install_command(args);
        ASSERT_TRUE(result) << result.error().message << "\n" << console_.err();
        EXPECT_EQ(console_.err(), c.warning);
        EXPECT_EQ(parse_json_value(read_file(target / "tovik.json")).value()["version"], "1.0.0");
    }
}

TEST_F(AppInstallStore, AHostileNameFromTheStoreIsRefusedBeforeAnythingIsWritten) {
    put("app/" + app_ + "/tovik.json", "{\"name\": \"../evil\", \"version\": \"1.0.0\", \"exports\": {}}");
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (TovikError{1, "安装应用失败: 非法应用名: ../evil"}));
    EXPECT_FALSE(fs::exists(target_ / "tovik.json"));
    EXPECT_FALSE(fs::exists(dir_ / "desktop"));
}

// The store's manifest of the application names another one: nothing of it
// is installed, and the folder gets no tovik.json that names it.
TEST_F(AppInstallStore, AManifestThatNamesAnotherApplicationIsRefusedBeforeAnythingIsWritten) {
    PublishedPackage renamed = release_;
    renamed.name = app_ + "2";
    put("app/" + app_ + "/tovik.json", manifest_text(renamed));
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    const std::string refusal = "线上应用配置的 name 为 " + app_ + "2，与应用名 " + app_ + " 不一致";
    auto console = install();
    ASSERT_FALSE(console);
    EXPECT_EQ(console.error(), (TovikError{1, "安装应用失败: " + refusal}));
    auto window = install_in_window();
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().chain(), refusal);
    EXPECT_FALSE(fs::exists(target_ / "tovik.json"));
    EXPECT_FALSE(fs::exists(target_ / "tovik.lock"));
    EXPECT_FALSE(fs::exists(dir_ / "desktop"));
}

TEST_F(AppInstallStore, AMissingManifestStopsTheLogAtTheFetch) {
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("安装应用失败: 获取应用配置失败: 读取 app/" + app_ + "/tovik.json 失败"))
        << result.error().message;
    const auto log = lines_of(read_file(target_ / "install.log"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "获取应用配置: app/" + app_ + "/tovik.json");
    EXPECT_FALSE(fs::exists(target_ / "tovik.json"));
}

TEST_F(AppInstallStore, ARefusedInstallKeepsTheLogWhileARetryStartsItAfresh) {
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    ASSERT_TRUE(install_in_window());
    // The installed application's manifest now differs from the store's (the
    // engine wrote its versions back): a second install is refused, and the
    // log of the finished install stays as it was.
    const std::string finished = read_file(target_ / "install.log");
    EXPECT_FALSE(install_in_window());
    EXPECT_EQ(read_file(target_ / "install.log"), finished);

    // So is one that cannot reach the store: whether the folder's manifest
    // is this install's own to write again cannot be told.
    {
        ScopedEnv unreachable("TOVIK_S3_ENDPOINT", refused_endpoint());
        auto failed = install_in_window();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().chain().starts_with("获取应用配置失败: ")) << failed.error().chain();
    }
    EXPECT_EQ(read_file(target_ / "install.log"), finished);

    // A retry over the manifest of an install that failed runs, with a new log.
    write_file(target_ / "tovik.json", manifest_text(release_));
    write_file(target_ / "install.log", "old line\n");
    ASSERT_TRUE(install_in_window());
    const std::string log = read_file(target_ / "install.log");
    EXPECT_EQ(log.find("old line"), std::string::npos);
    EXPECT_TRUE(log.starts_with("==== Ostrax 安装日志 "));
}

// An install that stopped half way (here at a dependency the store did not
// have yet) runs again from the start and finishes every step, however
// often; a finished one is refused.
TEST_F(AppInstallStore, AnUnfinishedInstallRunsAgainAndFinishesEveryStep) {
    const PublishedPackage dependency{"core", unique("dep"), "1.0.0", {{"dep.dat", "dependency"}}, ""};
    release_.extra_members = "\"dependencies-core\": {\"" + dependency.name + "\": \"\"}";
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = install();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, 1);
        EXPECT_TRUE(failed.error().message.starts_with("安装应用失败: 安装应用与依赖失败: ")) << failed.error().message;
        EXPECT_TRUE(install_marker_names(target_, app_));
        EXPECT_TRUE(read_file(target_ / "install.log").ends_with("\n开始执行内置更新引擎（等价 tovik update --auto）\n"));
        EXPECT_FALSE(fs::exists(dir_ / "desktop"));
    }

    publish(dependency);
    console_.clear();
    auto finished = install();
    ASSERT_TRUE(finished) << finished.error().message << console_.out() << console_.err();
    // The lock the earlier attempts wrote is this install's own: it is kept.
    EXPECT_EQ(console_.out().find("锁文件已重置"), std::string::npos) << console_.out();
    EXPECT_EQ(read_file(target_ / "dep.dat"), "dependency");
    EXPECT_TRUE(fs::exists(dir_ / "desktop" / (shortcut_link_base_name(app_) + ".desktop")));
    const std::string log = read_file(target_ / "install.log");
    EXPECT_NE(log.find("\n桌面快捷方式: "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("\n安装后的 tovik 已自更新到最新版本\n")) << log;
    EXPECT_FALSE(fs::exists(target_ / ".tovik-installing"));

    auto again = install();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (TovikError{3, (target_ / "tovik.json").string() +
                                                " 已存在，当前目录已安装应用；更新请执行 tovik update"}));
}

// A long manifest goes whole into tovik.json, but only its first 64 KiB into the log.
TEST_F(AppInstallStore, TheLogKeepsOnlyTheStartOfALongManifest) {
    release_.extra_members = "\"description\": \"" + std::string(100 * 1024, 'x') + "\"";
    publish_release();
    ScopedEnv app_dir("TOVIK_APP_DIR", target_.string());
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    const std::string manifest = manifest_text(release_);
    EXPECT_TRUE(parse_json_value(read_file(target_ / "tovik.json")).value() == parse_json_value(manifest).value());
    const std::string log = read_file(target_ / "install.log");
    const std::string kept = "\n应用配置: " + manifest.substr(0, 64 * 1024) + "\n（共 " +
                             std::to_string(manifest.size()) + " 字节，日志只记录前 65536 字节）\n应用配置已写入: ";
    EXPECT_TRUE(log.find(kept) != std::string::npos);
    EXPECT_LT(log.size(), 70u * 1024);
}

// Only the same application's unfinished install may run again.
TEST_F(AppInstallStore, AnUnfinishedInstallOfAnotherApplicationIsRefused) {
    publish_release();
    const std::string other = R"({"name": "other", "version": "2.0.0", "type": "app"})";
    fs::create_directories(target_);
    write_file(target_ / "tovik.json", other);
    ASSERT_TRUE(write_install_marker(target_, "other", {}));
    const std::string refusal = (target_ / "tovik.json").string() + " 已存在，当前目录已安装应用；更新请执行 tovik update";
    auto console = install();
    ASSERT_FALSE(console);
    EXPECT_EQ(console.error(), (TovikError{3, refusal}));
    auto window = install_in_window();
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().chain(), refusal);
    EXPECT_EQ(read_file(target_ / "tovik.json"), other);
    EXPECT_TRUE(install_marker_names(target_, "other"));
}

// The window installs with install_app alone: an application already in the
// folder is refused there too, while the same manifest (a retry) is not.
TEST_F(AppInstallStore, AnotherApplicationsManifestInTheFolderIsNeverOverwritten) {
    publish_release();
    const std::string other = R"({"name": "other", "version": "2.0.0", "type": "app"})";
    fs::create_directories(target_);
    write_file(target_ / "tovik.json", other);
    auto refused = install_in_window();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              (target_ / "tovik.json").string() + " 已存在，当前目录已安装应用；更新请执行 tovik update");
    EXPECT_EQ(read_file(target_ / "tovik.json"), other);
    EXPECT_FALSE(fs::exists(target_ / (app_ + ".exe")));
}

}  // namespace
}  // namespace tovik
