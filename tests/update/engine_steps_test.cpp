// The engine's steps that need no store: the local manifest merge, HTML
// placement, the lock sweep, declared-version write-back, the init job order,
// the pending init record and an offline run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/console.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_server.hpp"
#include "update/app_manifest_merge.hpp"
#include "update/app_update.hpp"
#include "update/declared_version_sync.hpp"
#include "update/init_job_order.hpp"
#include "update/installed_files_sweep.hpp"
#include "update/pending_init.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::ScratchDir;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the text is written out
// before the code under test reads the file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An empty application folder as the current directory, with no store settings.
class EngineSteps : public ::testing::Test {
protected:
    // Declared first because cwd_ and config_ are built from it. Members are destroyed in reverse
    // order, so the working directory guard goes before the folder does.
    ScratchDir dir_;
    ScopedCurrentDir cwd_{dir_.path()};
    ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", std::nullopt};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", std::nullopt};
    ScopedEnv config_{"TOVIK_CONFIG", (dir_ / "no-config.toml").string()};
    ScopedConsoleCapture console_;
};

TEST_F(EngineSteps, MergeKeepsLocalSwitchesAndUndeclaredDependencies) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.0.0", "auto_update": false, "update_check_after": 99,
        "description": "local", "dependencies-web": {"x": "1", "y": "1"}, "dependencies-design-plugins": {"p": "1"},
        "dependencies-core": {"k": "2"}})");
    // By field: auto_update has no store value and stays false; update_check_after is the store's
    // 5, not the local 99; in dependencies-web x is kept and y becomes the store's "2";
    // dependencies-core is no object in the store and stays "odd". The local description and
    // dependencies-design-plugins are not carried over.
    auto merged = merge_local_manifest_fields(dir_ / "tovik.json",
                                              R"({"version": "2.0.0", "name": "a", "dependencies-web": {"y": "2"},
        "dependencies-core": "odd", "update_check_after": 5})");
    ASSERT_TRUE(merged) << merged.error().chain();
    // Parsed and printed by the project's own printer, so the key order and spacing written here
    // do not matter.
    EXPECT_EQ(*merged, value_to_pretty_json(parse_json_value(R"({"name": "a", "version": "2.0.0",
        "auto_update": false, "update_check_after": 5, "dependencies-web": {"x": "1", "y": "2"},
        "dependencies-core": "odd"})").value()));

    // The store's auto_update wins; nothing local is merged when the local file does not parse.
    write(dir_ / "tovik.json", R"({"auto_update": false})");
    EXPECT_EQ(merge_local_manifest_fields(dir_ / "tovik.json", R"({"auto_update": true})").value(),
              "{\n  \"auto_update\": true\n}");
    write(dir_ / "tovik.json", "{broken");
    // Even without a merge the store's text is printed anew: keys come out sorted and indented by
    // two spaces.
    EXPECT_EQ(merge_local_manifest_fields(dir_ / "tovik.json", R"({"b":1,"a":2})").value(), "{\n  \"a\": 2,\n  \"b\": 1\n}");
    write(dir_ / "tovik.json", R"({"dependencies-sys": {"s": "1"}})");
    EXPECT_EQ(merge_local_manifest_fields(dir_ / "tovik.json", "[1]").error().chain(), "远程 tovik.json 不是对象");
    // A store text that does not parse is an error, whereas the broken local file above was passed
    // over.
    EXPECT_FALSE(merge_local_manifest_fields(dir_ / "tovik.json", "{"));
}

TEST(AppUpdatePaths, HtmlFilesAndTargets) {
    // The suffix is compared without case and on the last path part, where a backslash separates
    // too: a.html/b and dir.html\x.txt are not HTML. A bare .html has no name before the dot and
    // does not count.
    for (const auto& [path, html] : std::vector<std::pair<std::string, bool>>{
             {"index.html", true}, {"page.HTM", true}, {"a/b.HtMl", true}, {".html", false}, {"html", false},
             {"a.html/b", false}, {"a.xhtml", false}, {"dir.html\\x.txt", false}})
        EXPECT_EQ(is_html_file(path), html) << path;
    // Nested names are accepted here, unlike the exports of design packages, which must be bare
    // file names.
    auto nested = export_target_paths("/app", "a/b/c.dll");
    EXPECT_EQ(nested.target, fs::path("/app/a/b/c.dll"));
    EXPECT_EQ(nested.parent, fs::path("/app/a/b"));
    EXPECT_EQ(nested.file_name, "c.dll");
}

TEST_F(EngineSteps, SweepDropsRecordsWhoseFilesAreGone) {
    write(dir_ / "tovik.json", "{}");
    write(dir_ / "web" / "index.html", "x");
    write(dir_ / "libary" / "s.dll", "x");
    write(dir_ / "models" / "m" / "w.bin", "x");
    // The application's HTML page is found under web, a sys file in libary and a model's file
    // under models/m. One missing file is enough to drop m although w.bin is there; short has a
    // loader entry without a file name; empty lists nothing that could be missing and stays.
    ASSERT_TRUE(write_lock_packages({
        {"app", std::nullopt, "1.0.0", std::nullopt, "app", {{"page", "index.html"}}},
        {"s", std::nullopt, "1.0.0", std::nullopt, "sys", {{"s", "s.dll"}}},
        {"m", std::nullopt, "1.0.0", std::nullopt, "model", {{"w", "w.bin"}, {"gone", "gone.bin"}}},
        {"short", std::nullopt, "1.0.0", std::nullopt, "core", {{"only-one-text"}}},
        {"w", std::nullopt, "1.0.0", std::nullopt, "web", {{"w", "w.js"}}},
        {"empty", std::nullopt, "1.0.0", std::nullopt, "core", {}},
    }));
    console_.clear();
    local_package_files_missing();
    std::vector<std::string> kept;
    const auto records = read_lock_packages();
    ASSERT_TRUE(records);
    for (const auto& r : *records) kept.push_back(r.name);
    EXPECT_EQ(kept, (std::vector<std::string>{"app", "s", "empty"}));
    EXPECT_NE(console_.out().find("  本地文件缺失: m，标记为需要更新\n"), std::string::npos);
    EXPECT_NE(console_.out().find("  本地文件缺失: short，标记为需要更新\n"), std::string::npos);
    EXPECT_NE(console_.out().find("  本地文件缺失: w，标记为需要更新\n"), std::string::npos);
}

TEST_F(EngineSteps, DeclaredVersionsAreWrittenBackOnlyWhereDeclared) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.0.0", "dependencies-core": {"c": "^1.0"},
        "dependencies-design-soft": {"d": "1"}})");
    // The lock file supplies the version written back: c is installed as 1.2.0, so its declaration
    // ^1.0 becomes 1.2.0.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "c", "1.2.0", std::nullopt, "core", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "d", "1.5.0", std::nullopt, "design_soft", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "x", "1.0.0", std::nullopt, "web", {}));
    console_.clear();
    // Of the four calls just this one changes the manifest: design software is left as declared, x
    // has no dependencies-web section and none is added, and c is not declared under
    // dependencies-sys.
    sync_declared_versions({DependencyKind::core, "c", "^1.0", false});
    sync_declared_versions({DependencyKind::design_soft, "d", "1", false});
    sync_declared_versions({DependencyKind::web, "x", "", false});
    sync_declared_versions({DependencyKind::sys, "c", "", false});
    // The whole output is compared, so the three other calls must print nothing here.
    EXPECT_EQ(console_.out(), "  已同步 tovik.json: c = 1.2.0\n");
    auto doc = parse_json_value(read_file(dir_ / "tovik.json")).value();
    EXPECT_EQ(doc["dependencies-core"]["c"], "1.2.0");
    EXPECT_EQ(doc["dependencies-design-soft"]["d"], "1");
    EXPECT_FALSE(doc.contains("dependencies-web"));

    write(dir_ / "tovik.json", "{not json");
    console_.clear();
    sync_declared_versions({DependencyKind::core, "c", "", false});
    EXPECT_EQ(console_.err(), "  警告: 解析 " + (dir_ / "tovik.json").string() + " 失败，未同步依赖版本\n");
}

// A declaration is rewritten to the installed version only when that version
// meets it; one it refuses stays as the user wrote it.
TEST_F(EngineSteps, ADeclarationTheInstalledVersionDoesNotMeetIsKept) {
    struct Row {
        const char* declared;
        const char* installed;
        bool rewritten;
    };
    // An exact version acts as a lower bound: 1.0.0 accepts 1.2.0, while 2.0.0 refuses 1.0.0.
    const Row rows[] = {
        {"^2.0.0", "1.0.0", false},   // a range the version is below
        {"2.0.0", "1.0.0", false},    // an exact version above it
        {"?^2.0.0", "1.0.0", false},  // optional, judged by its requirement
        {"^1.0.0", "1.2.0", true},    // a range it meets
        {"1.0.0", "1.2.0", true},     // an exact version below it: installed as the store's
        {"not-a-range", "1.0.0", true},  // a text that is no requirement
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.declared);
        write(dir_ / "tovik.json", std::string(R"({"name": "a", "version": "1.0.0", "dependencies-core": {"c": ")") +
                                       row.declared + R"("}})");
        ASSERT_TRUE(upsert_lock_package(std::nullopt, "c", row.installed, row.declared, "core", {}));
        console_.clear();
        sync_declared_versions({DependencyKind::core, "c", row.declared, false});
        const auto doc = parse_json_value(read_file(dir_ / "tovik.json")).value();
        EXPECT_EQ(doc["dependencies-core"]["c"], row.rewritten ? row.installed : row.declared);
        // The console line and the rewrite go together: a declaration that is kept is kept
        // silently.
        EXPECT_EQ(console_.out().empty(), !row.rewritten) << console_.out();
    }
}

TEST(InitJobOrder, LibrariesFirstThenWebWithInitFirst) {
    // The package "none" has no scripts, so it yields no job and lib2 appears in neither expected
    // list.
    const InitJobList library{{"L", {"lib", {"l.txt"}}}, {"none", {"lib2", {}}}};
    const InitJobList web{{"b", {"web/b", {"b"}}}, {"init", {"web/init", {"i"}}}, {"a", {"web/a", {"a"}}}};
    auto packages = [](const std::vector<InitScriptJob>& jobs) {
        std::vector<std::string> out;
        for (const auto& j : jobs) out.push_back(j.package);
        return out;
    };
    EXPECT_EQ(packages(init_jobs_in_added_order(library, web)),
              (std::vector<std::string>{"lib", "web/b", "web/init", "web/a"}));

    // A full update run: the same jobs as recorded.
    auto recorded = [](const InitJobList& jobs) {
        std::vector<PendingJob> out;
        for (const auto& [name, job] : jobs) out.push_back({name, std::nullopt, job, false});
        return out;
    };
    // Kept in named variables because jobs_in_run_order gives pointers to jobs, and the lists must
    // still exist while the loop reads them.
    auto recorded_library = recorded(library), recorded_web = recorded(web);
    std::vector<std::string> run;
    for (const PendingJob* job : jobs_in_run_order(recorded_library, recorded_web)) run.push_back(job->job.package);
    // A full run moves the web package init to the front and sorts the rest by name, so b, init, a
    // becomes init, a, b.
    EXPECT_EQ(run, (std::vector<std::string>{"lib", "web/init", "web/a", "web/b"}));
}

TEST_F(EngineSteps, PendingRecordRoundTripsAndEmptyRemovesIt) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.0.0"})");
    // No record on disk reads as an empty one, not as a failure.
    EXPECT_EQ(read_pending_init().value(), PendingInit{});
    // The two jobs differ in the optional version and in the flag, so a round trip that lost
    // either would show.
    const PendingInit pending{{"w"},
                              {{"s", std::nullopt, {(dir_ / "libary/s").string(), {"./setup.txt"}}, false}},
                              {{"w", "1.2.0", {(dir_ / "web/w").string(), {"a", "b"}}, true}}};
    ASSERT_TRUE(write_pending_init(pending));
    EXPECT_EQ(read_pending_init().value(), pending);
    ASSERT_TRUE(write_pending_init(PendingInit{}));
    EXPECT_FALSE(fs::exists(dir_ / pending_init_file_name));
    // A number where the name should be text makes the read fail; taking the record as empty would
    // silently drop its jobs.
    write(dir_ / pending_init_file_name, R"({"web_jobs": [{"name": 1}]})");
    EXPECT_FALSE(read_pending_init());
}

TEST_F(EngineSteps, PendingJobsRunFirstAndUnfinishedPackagesAreInstalledAgain) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.0.0"})");
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "1.0.0", std::nullopt, "app", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "half", "2.0.0", std::nullopt, "web", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "s", "1.0.0", std::nullopt, "sys", {}));  // the job's package
    // Stands for an interrupted run: half was being installed and the script of s is still due.
    // half is not declared in the manifest, so this run removes its lock record and does not
    // install it again.
    ASSERT_TRUE(write_pending_init({{"half"}, {{"s", std::nullopt, {(dir_ / "libary/s").string(), {"./setup.txt"}}}}, {}}));
    console_.clear();
    UpdateEngineOptions options;
    options.online = false;
    auto r = run_update_engine(options);
    const std::string out = console_.out();
    EXPECT_NE(out.find("  上次更新未完成: half，重新安装\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n执行上次未完成的 init 脚本...\n"), std::string::npos);
    // Compares positions in the output; a missing pending line would give npos, the largest value,
    // and fail here too.
    EXPECT_LT(out.find("执行上次未完成的 init 脚本"), out.find("检查应用自身更新"));
    EXPECT_EQ(locked_package_version("half").value(), std::nullopt);
    // The jobs ran once, in this run: their outcome (the companion program is absent here) is this run's,
    // and a job that failed stays in the record for the next run.
    const auto left = read_pending_init().value();
    EXPECT_TRUE(left.installing.empty());
    // The job comes back with its flag set to true after the failed attempt; name, folder and
    // scripts are unchanged.
    EXPECT_EQ(left.library_jobs,
              (std::vector<PendingJob>{{"s", std::nullopt, {(dir_ / "libary/s").string(), {"./setup.txt"}}, true}}));
    if (!r) {
        EXPECT_TRUE(r.error().chain().starts_with("以下更新失败:\n  - init 脚本: ")) << r.error().chain();
        const std::string chain = r.error().chain();
        // The search starts one past the first bullet, so finding nothing means the failure list
        // has a single entry and the job was not reported twice.
        EXPECT_EQ(chain.find("\n  - ", chain.find("\n  - ") + 1), std::string::npos) << chain;
    }
}

TEST_F(EngineSteps, OfflineRunSkipsCurrentPackagesAndCountsThem) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.2.0", "dependencies-core": {"k": "1.0.0", "n": "1.0.0"}})");
    // The locked version carries a caret and still counts as current for 1.2.0; the message prints
    // it as stored, hence v^1.2.0.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "^1.2.0", std::nullopt, "app", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "k", "1.0.0", std::nullopt, "core", {}));
    console_.clear();
    std::vector<std::pair<float, std::string>> reports;
    UpdateEngineOptions options;
    options.online = false;
    // The message arrives as a string_view and is copied, since the text behind it need not
    // outlive the callback.
    auto r = run_update_engine(options, [&](float p, std::string_view m) { reports.emplace_back(p, std::string(m)); });
    const std::string out = console_.out();
    EXPECT_NE(out.find("  离线模式：应用已是最新 (v^1.2.0)，跳过线上检查\n"), std::string::npos) << out;
    EXPECT_NE(out.find("离线模式：按本地声明版本检查依赖更新...\n"), std::string::npos);
    EXPECT_NE(out.find("  离线模式：跳过 k (本地声明 v1.0.0)\n"), std::string::npos);
    // n is not installed and the store cannot be read without credentials: it fails, and is reported at 95.0.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with("以下更新失败:\n  - core n: ")) << r.error().chain();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2], (std::pair<float, std::string>{95.0f, "更新核心包: n"}));
    // The last report is 100.0 even when an update failed; its text tells the two outcomes apart.
    EXPECT_EQ(reports[3], (std::pair<float, std::string>{100.0f, "部分更新失败"}));
    EXPECT_NE(out.find("进度: 95.0% - 更新核心包: n\n"), std::string::npos);
}

// A time limit is noticed only where the run waits: an offline run whose
// application and packages are current never waits, so it runs to its end.
TEST_F(EngineSteps, CancelledRunThatNeverWaitsCompletes) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.2.0", "dependencies-core": {"k": "1.0.0"}})");
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "1.2.0", std::nullopt, "app", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "k", "1.0.0", std::nullopt, "core", {}));
    console_.clear();
    UpdateEngineOptions options;
    options.online = false;
    // Cancelled before the start, so the first wait that looks at the token would end the run with
    // an error.
    options.cancel.cancel();
    auto r = run_update_engine(options);
    ASSERT_TRUE(r) << r.error().chain();
    const std::string out = console_.out();
    EXPECT_NE(out.find("  离线模式：跳过 k (本地声明 v1.0.0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("进度: 100.0% - 更新完成\n\n所有更新检查完成\n"), std::string::npos) << out;
}

TEST_F(EngineSteps, UnreadableManifestEndsTheRunAtOnce) {
    std::vector<float> reports;
    // No tovik.json was written, so the run stops at reading it: one report at 0.0 and no closing
    // 100.0, unlike a run in which single updates fail.
    auto r = run_update_engine({}, [&](float p, std::string_view) { reports.push_back(p); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "配置文件 tovik.json 不存在");
    EXPECT_EQ(reports, std::vector<float>{0.0f});
    EXPECT_EQ(console_.out(), "初始化更新程序...\n进度: 0.0% - 读取配置文件...\n");
}

TEST_F(EngineSteps, CancelledRunStopsAtItsWaitWithoutSummary) {
    write(dir_ / "tovik.json", R"({"name": "a", "version": "1.0.0", "dependencies-core": {"k": ""}})");
    testing::SilentServer silent;
    ScopedEnv endpoint("TOVIK_S3_ENDPOINT", silent.endpoint());
    // Credentials are set because without them reading the store fails at once and the run would
    // have nothing to wait for.
    ScopedEnv access("TOVIK_S3_ACCESS_KEY", "AKIDTEST");
    ScopedEnv secret("TOVIK_S3_SECRET_KEY", "secret");
    UpdateEngineOptions options;
    // A probe for the callable's lifetime: the lambda owns held, watch observes it without owning,
    // and the reset below leaves the callable as sole owner.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    UpdateProgressFn progress = [held](float, std::string_view) {};
    held.reset();
    // The thread cancels a copy of the token, and the run notices because copies share one state.
    // The 200 ms give the run time to reach its wait on the silent server.
    std::thread limit([token = options.cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    // Moved, not copied: a callable kept by the test would hold the probe and watch could not
    // expire.
    auto r = run_update_engine(options, std::move(progress));
    // Joined before the first ASSERT, since a failed ASSERT returns from the test and destroying a
    // joinable std::thread ends the program.
    limit.join();
    ASSERT_FALSE(r);
    // The tag tells a cancelled run from one whose store read failed for another reason.
    EXPECT_TRUE(r.error().has_tag(tags::cancelled)) << r.error().chain();
    // Abandoned while reading the application's manifest: no summary, no further step, the callable dropped.
    EXPECT_EQ(console_.out().find("所有更新检查完成"), std::string::npos);
    EXPECT_EQ(console_.out().find("应用自身更新失败"), std::string::npos) << console_.out();
    EXPECT_EQ(console_.out().find("开始检查依赖更新"), std::string::npos);
    // A copy of the callable held by work still going on after the return would keep the probe
    // alive and fail this check.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tovik
