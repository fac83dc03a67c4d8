// Whole engine runs against the signature-checking store: a fresh install of
// an application with six packages of four kinds, a run that changes nothing,
// the update of one package, a failing package among several, a folder given
// explicitly, the application's own not-published and unreachable cases, and
// the init jobs that failed or were left by an abandoned run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "package_setup/setup_fixture.hpp"
#include "support/fixture_programs.hpp"
#include "support/scratch_dir.hpp"
#include "update/dependency_check.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/pending_init.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::PublishedPackage;

struct Progress {
    float percent;
    std::string message;
    bool operator==(const Progress&) const = default;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

class UpdateEngineStore : public testing::EngineStoreTest {
protected:
    void SetUp() override {
        EngineStoreTest::SetUp();
        app_ = unique("app");
        packages_ = {
            {"core", unique("c1"), "1.0.0", {{"c1.dat", "core one"}}, ""},
            {"core", unique("c2"), "1.0.0", {{"c2.dat", "core two"}}, ""},
            {"system", unique("s1"), "1.0.0", {{"s1.dat", "library one"}}, ""},
            {"system", unique("s2"), "2.0.0", {{"s2.dat", "library two"}}, ""},
            {"webs", unique("w1"), "1.0.0", {{"w1.js", "console.log(1)"}}, ""},
            {"models", unique("m1"), "1.0.0", {{"m1.weights", "0123456789"}}, ""},
        };
        dependencies_ = "\"dependencies-core\": {\"" + packages_[0].name + "\": \"^1.0\", \"" + packages_[1].name +
                        "\": \"\"}, \"dependencies-sys\": {\"" + packages_[2].name + "\": \"1\", \"" +
                        packages_[3].name + "\": \">=2\"}, \"dependencies-web\": {\"" + packages_[4].name +
                        "\": \"*\"}, \"dependencies-model\": {\"" + packages_[5].name + "\": \"~1.0\"}";
        app_release_ = {"app", app_, "1.0.0", {{"main.dat", "application"}, {"index.html", "<p>hi</p>"}}, dependencies_};
    }

    void publish_all() {
        for (const auto& p : packages_) publish(p);
        publish(app_release_);
    }

    void write_local_manifest(const fs::path& dir) {
        std::ofstream(dir / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\", \"auto_update\": false, "
                                          << dependencies_ << "}";
    }

    Result<void> run(UpdateEngineOptions options = {}) {
        progress_.clear();
        console_.clear();
        return run_update_engine(options, [this](float p, std::string_view m) { progress_.push_back({p, std::string(m)}); });
    }

    // Where each of the six packages' file lies in the application folder.
    fs::path installed(const fs::path& dir, std::size_t i) const {
        const auto& p = packages_[i];
        const std::string& file = p.files.begin()->first;
        if (p.folder == "core") return dir / file;
        if (p.folder == "system") return dir / "libary" / file;
        if (p.folder == "webs") return dir / "web" / p.name / file;
        return dir / "models" / p.name / file;
    }

    std::string app_;
    std::vector<PublishedPackage> packages_;
    std::string dependencies_;
    PublishedPackage app_release_;
    std::vector<Progress> progress_;
};

TEST_F(UpdateEngineStore, FreshInstallThenNothingThenOnePackage) {
    publish_all();
    write_local_manifest(dir_.path());

    // A fresh install: the application's files, six packages of four kinds, their lock records.
    auto first = run();
    ASSERT_TRUE(first) << first.error().chain() << "\n" << console_.out() << console_.err();
    EXPECT_EQ(read_file(dir_ / "main.dat"), "application");
    EXPECT_EQ(read_file(dir_ / "web" / "index.html"), "<p>hi</p>");
    for (std::size_t i = 0; i < packages_.size(); ++i)
        EXPECT_EQ(read_file(installed(dir_.path(), i)), packages_[i].files.begin()->second) << packages_[i].name;
    auto records = read_lock_packages();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 7u);
    // Progress in order: 0, 5, one report per package over 10..95, 100.
    ASSERT_EQ(progress_.size(), 9u);
    EXPECT_EQ(progress_[0], (Progress{0.0f, "读取配置文件..."}));
    EXPECT_EQ(progress_[1], (Progress{5.0f, "检查应用自身更新..."}));
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_FLOAT_EQ(progress_[1 + k].percent, 10.0f + 85.0f * k / 6.0f);
    EXPECT_EQ(progress_[2].message, "更新核心包: " + packages_[0].name);
    EXPECT_EQ(progress_[8], (Progress{100.0f, "更新完成"}));
    EXPECT_NE(console_.out().find("进度: 24.2% - 更新核心包: " + packages_[0].name + "\n"), std::string::npos);
    EXPECT_NE(console_.out().find("进度: 100.0% - 更新完成\n\n所有更新检查完成\n"), std::string::npos);
    // The local manifest became the store's, keeping the local auto_update, and the
    // declarations were written back as the installed versions.
    auto local = parse_manifest_json(read_file(dir_ / "tovik.json"));
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->auto_update);
    EXPECT_EQ(local->exports.size(), 2u);
    EXPECT_EQ(local->dependencies_core.at(packages_[0].name), "1.0.0");
    EXPECT_EQ(local->dependencies_sys.at(packages_[3].name), "2.0.0");
    EXPECT_FALSE(fs::exists(dir_ / ".tovik-pending-init.json"));

    // A second run changes nothing and downloads nothing.
    const auto manifest_before = read_file(dir_ / "tovik.json");
    const auto lock_before = read_file(dir_ / "tovik.lock");
    auto second = run();
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_EQ(count_of(console_.out(), "  下载:"), 0u) << console_.out();
    EXPECT_EQ(count_of(console_.out(), "从 S3 下载"), 0u);
    EXPECT_EQ(read_file(dir_ / "tovik.json"), manifest_before);
    EXPECT_EQ(read_file(dir_ / "tovik.lock"), lock_before);
    EXPECT_EQ(progress_.size(), 9u);

    // One package updated in the store: only it is fetched.
    PublishedPackage newer = packages_[0];
    newer.version = "1.1.0";
    newer.files = {{"c1.dat", "core one, newer"}};
    publish(newer);
    auto third = run();
    ASSERT_TRUE(third) << third.error().chain();
    EXPECT_EQ(count_of(console_.out(), "  下载:"), 1u) << console_.out();
    EXPECT_EQ(read_file(installed(dir_.path(), 0)), "core one, newer");
    EXPECT_EQ(locked_package_version(packages_[0].name).value(), std::optional<std::string>("1.1.0"));
    EXPECT_NE(console_.out().find("  已同步 tovik.json: " + packages_[0].name + " = 1.1.0\n"), std::string::npos);
    // The declaration 1.0.0 (written back by the first run) is below the store's version: a warning only.
    EXPECT_NE(console_.out().find("  警告: 核心包 " + packages_[0].name + " 声明 1.0.0，线上为 1.1.0"), std::string::npos);
}

TEST_F(UpdateEngineStore, OneFailingPackageLeavesTheOthersInstalled) {
    // The manifest of s1 names a file the store does not have.
    put(packages_[2].folder + "/" + packages_[2].name + "/tovik.json", manifest_text(packages_[2]));
    for (std::size_t i = 0; i < packages_.size(); ++i)
        if (i != 2) publish(packages_[i]);
    publish(app_release_);
    write_local_manifest(dir_.path());

    auto r = run();
    ASSERT_FALSE(r);
    const std::string expected_start = "以下更新失败:\n  - sys " + packages_[2].name + ": 下载系统库 s1.dat 失败: ";
    EXPECT_EQ(r.error().chain().substr(0, expected_start.size()), expected_start) << r.error().chain();
    EXPECT_EQ(count_of(r.error().chain(), "\n  - "), 1u);
    for (std::size_t i = 0; i < packages_.size(); ++i) {
        if (i == 2) continue;
        EXPECT_EQ(read_file(installed(dir_.path(), i)), packages_[i].files.begin()->second) << packages_[i].name;
    }
    EXPECT_NE(console_.out().find("  更新 " + packages_[2].name + " 失败: 下载系统库 s1.dat 失败: "), std::string::npos);
    EXPECT_EQ(progress_.back(), (Progress{100.0f, "部分更新失败"}));
    EXPECT_EQ(locked_package_version(packages_[2].name).value(), std::nullopt);
}

TEST_F(UpdateEngineStore, PinnedFolderLeavesTheCurrentDirectoryAlone) {
    publish(packages_[0]);
    app_release_.extra_members = "\"dependencies-core\": {\"" + packages_[0].name + "\": \"\"}";
    publish(app_release_);
    testing::ScratchDir chosen;
    std::ofstream(chosen / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";

    UpdateEngineOptions options;
    options.app_dir = chosen.path();
    auto r = run(options);
    ASSERT_TRUE(r) << r.error().chain() << console_.out();
    EXPECT_EQ(read_file(chosen / "main.dat"), "application");
    EXPECT_EQ(read_file(chosen / packages_[0].files.begin()->first), "core one");
    EXPECT_TRUE(fs::exists(chosen / "tovik.lock"));
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(UpdateEngineStore, ApplicationNotPublishedIsANoteButAnUnreachableStoreFails) {
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";
    auto missing = run();
    ASSERT_TRUE(missing) << missing.error().chain();
    EXPECT_NE(console_.out().find("  应用自身尚未发布，跳过应用更新: 下载 app/" + app_ + "/tovik.json 失败\n"),
              std::string::npos)
        << console_.out();
    EXPECT_EQ(progress_, (std::vector<Progress>{
                             {0.0f, "读取配置文件..."}, {5.0f, "检查应用自身更新..."}, {100.0f, "更新完成"}}));

    testing::ScopedEnv bucket("TOVIK_S3_BUCKET", "bucket-that-was-never-made");
    auto no_bucket = run();
    ASSERT_FALSE(no_bucket);
    EXPECT_EQ(no_bucket.error().chain(), "以下更新失败:\n  - 应用 " + app_ + ": 下载 app/" + app_ + "/tovik.json 失败");

    testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:9");
    auto unreachable = run();
    ASSERT_FALSE(unreachable);
    EXPECT_NE(console_.out().find("  应用自身更新失败: 下载 app/" + app_ + "/tovik.json 失败\n"), std::string::npos);
}

TEST_F(UpdateEngineStore, ExportLeavingTheApplicationFolderIsRefusedBeforeAnyDownload) {
    app_release_.files = {{"ok.dat", "fine"}, {"../outside.dat", "escape"}};
    app_release_.extra_members = "";
    publish(app_release_);
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().chain().find("../outside.dat"), std::string::npos) << r.error().chain();
    EXPECT_EQ(count_of(console_.out(), "  下载:"), 0u) << console_.out();
    EXPECT_FALSE(fs::exists(dir_ / "ok.dat"));
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "outside.dat"));
}

TEST_F(UpdateEngineStore, CheckDependenciesInstallsAllButTheManifestsOwnPackage) {
    for (const auto& p : packages_) publish(p);
    std::ofstream(dir_ / "tovik.json") << "{}";  // the application folder is the current directory
    TovikConfig manifest;
    manifest.name = packages_[1].name;  // the manifest's own package is declared too, and skipped
    manifest.version = "1.0.0";
    manifest.dependencies_core = {{packages_[0].name, ""}, {packages_[1].name, ""}};
    manifest.dependencies_model = {{packages_[5].name, ""}};
    auto r = check_dependencies(manifest, true);
    ASSERT_TRUE(r) << r.error().chain() << console_.out();
    EXPECT_EQ(read_file(installed(dir_.path(), 0)), "core one");
    EXPECT_EQ(read_file(installed(dir_.path(), 5)), "0123456789");
    EXPECT_FALSE(fs::exists(installed(dir_.path(), 1)));
    EXPECT_EQ(console_.out().find("init"), std::string::npos);
}

// A run abandoned after a package whose update changed nothing leaves no
// mark that would make the next run install that package again.
TEST_F(UpdateEngineStore, APackageThatChangedNothingIsNotLeftMarkedAsInstalling) {
    publish_all();
    write_local_manifest(dir_.path());
    ASSERT_TRUE(run());

    const std::string web = "更新Web 资源: " + packages_[4].name;
    UpdateEngineOptions options;
    std::optional<PendingInit> after_web;
    auto abandoned = run_update_engine(options, [&](float, std::string_view message) {
        if (message != web) return;
        after_web = read_pending_init().value();
        options.cancel.cancel();  // the model after it is never reached
    });
    ASSERT_FALSE(abandoned);
    EXPECT_TRUE(abandoned.error().has_tag(tags::cancelled));
    ASSERT_TRUE(after_web);
    EXPECT_EQ(*after_web, PendingInit{});

    auto next = run();
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(console_.out().find("上次更新未完成"), std::string::npos) << console_.out();
    EXPECT_EQ(count_of(console_.out(), "从 S3 下载"), 0u) << console_.out();
}

class InitJobsOfUpdates : public UpdateEngineStore {
protected:
    // A web package whose init file calls the library "fixture" of the application folder.
    PublishedPackage viewer(const std::string& version, bool with_init = true) {
        PublishedPackage p{"webs", unique("viewer"), version, {{"index.html", "<p>" + version + "</p>"}}, ""};
        if (with_init) {
            p.files["setup.json"] = R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"v": ")" +
                                    version + R"("}}]})";
            p.extra_members = "\"init\": [\"setup.json\"]";
        }
        return p;
    }

    // The application, declaring the web package `web`.
    void publish_app(const std::string& web) {
        app_release_.extra_members = "\"dependencies-web\": {\"" + web + "\": \"\"}";
        publish(app_release_);
    }

    std::vector<PendingJob> recorded_web_jobs() { return read_pending_init().value().web_jobs; }

    // A companion stand-in that answers on its port at once.
    void place_companion() {
        testing::write_file(dir_ / "companion-port", std::to_string(port_));
        testing::place_companion(dir_.path(), TOVIK_COMPANION_LISTENS);
    }

    std::uint16_t port_ = testing::unused_loopback_port();
    testing::CompanionCleanup cleanup_{dir_.path()};
    ScopedCompanionSettings companion_{testing::quick_companion_settings(port_)};
};

TEST_F(InitJobsOfUpdates, AFailedJobRunsAgainInEveryRunUntilItSucceedsAndThenLeavesTheRecord) {
    const auto v1 = viewer("1.0.0");
    publish(v1);
    publish_app(v1.name);
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";
    place_companion();

    // Without the library the job fails, in this run and in the next, which installs nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = run();
        ASSERT_FALSE(r) << attempt;
        EXPECT_EQ(r.error().chain(), "以下更新失败:\n  - init 脚本: 部分包的 init 脚本执行失败") << console_.out();
        EXPECT_EQ(recorded_web_jobs(),
                  (std::vector<PendingJob>{{v1.name, "1.0.0", {(dir_ / "web" / v1.name).string(), {"setup.json"}}, true}}));
        if (attempt == 1) {
            EXPECT_EQ(count_of(console_.out(), "从 S3 下载"), 0u) << console_.out();
        }
    }

    testing::place_setup_library(dir_.path(), "fixture");
    auto fixed = run();
    ASSERT_TRUE(fixed) << fixed.error().chain() << console_.out() << console_.err();
    EXPECT_EQ(read_file(dir_ / "calls.log"), "{\"v\":\"1.0.0\"}\n");
    EXPECT_FALSE(fs::exists(dir_ / pending_init_file_name));
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(dir_ / "calls.log"), "{\"v\":\"1.0.0\"}\n");
}

// A failed job stays while tovik.lock lists its package at its version,
// declared or not: a package only the lock lists is not the update's to
// update, but its kept script is the update's to run.
TEST_F(InitJobsOfUpdates, AFailedJobIsDroppedOnceItsPackageIsAtAnotherVersionOrHasLeftTheLock) {
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";
    place_companion();
    const auto v1 = viewer("1.0.0");
    publish(v1);
    publish_app(v1.name);
    ASSERT_FALSE(run());
    ASSERT_EQ(recorded_web_jobs().size(), 1u);

    // Version 2.0.0 has no init file: the job of 1.0.0 is not run.
    publish(viewer("2.0.0", false));
    auto moved_on = run();
    ASSERT_TRUE(moved_on) << moved_on.error().chain() << console_.out();
    EXPECT_FALSE(fs::exists(dir_ / pending_init_file_name));

    publish(viewer("3.0.0"));
    ASSERT_FALSE(run());
    ASSERT_EQ(recorded_web_jobs().size(), 1u);
    // The application no longer declares the package, which tovik.lock still lists: its job runs again.
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app_ << "\", \"version\": \"1.0.0\"}";
    auto undeclared = run();
    ASSERT_FALSE(undeclared);
    EXPECT_EQ(undeclared.error().chain(), "以下更新失败:\n  - init 脚本: 部分包的 init 脚本执行失败") << console_.out();
    ASSERT_EQ(recorded_web_jobs().size(), 1u);
    EXPECT_EQ(count_of(console_.out(), "从 S3 下载"), 0u) << console_.out();

    // Its files gone, it leaves tovik.lock, and its job goes with it.
    fs::remove_all(dir_ / "web" / v1.name);
    auto left = run();
    ASSERT_TRUE(left) << left.error().chain() << console_.out();
    EXPECT_FALSE(fs::exists(dir_ / pending_init_file_name));
    EXPECT_EQ(console_.out().find("执行 init 脚本"), std::string::npos) << console_.out();
    EXPECT_FALSE(fs::exists(dir_ / "calls.log"));
}

}  // namespace
}  // namespace tovik
