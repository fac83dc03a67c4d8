#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "fetch/dead_run_leftovers.hpp"
#include "integrity/sha256.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/program_path.hpp"
#include "platform/program_trial.hpp"
#include "support/elf_fixture.hpp"
#include "support/faulty_file_operations.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_store.hpp"
#include "support/wait_for.hpp"
#include "files/held_working_entry.hpp"
#include "support/runnable_build.hpp"
#include "update/self_update.hpp"
#include "update/self_update_command.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

using Build = testing::ToolBuild;

// A store of its own per test, the settings pointed at it, and a stand-in
// program in a scratch folder as the running program.
class SelfUpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override { testing::write_file(program_, "old build"); }

    void put(const std::string& key, std::string bytes) { store_.put(key, std::move(bytes)); }
    void publish(const Build& build) { store_.publish(build); }

    // Everything in the program's folder besides the program.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path() != program_) names.push_back(entry.path().filename().string());
        return names;
    }

    std::string updated_line(const std::string& version) const {
        return "tovik 已更新到 v" + version + "（s3）: " + program_.string() + "\n";
    }

    testing::ToolStore store_;
    ScopedEnv platform_{"TOVIK_PLATFORM", "linux"};
    ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    testing::ScratchDir dir_;
    fs::path program_ = dir_ / "tovik";
    platform::ScopedRunningProgram running_{program_};
    platform::ScopedReplacementShell shell_{platform::ReplacementShell{"/bin/sh", 0}};
    ScopedSleeper sleeper_{std::make_shared<RecordingSleeper>()};
    ScopedConsoleCapture console_;
};

TEST_F(SelfUpdateRunTest, DecidesBetweenReportAndUpdate) {
    struct Case {
        const char* version;
        bool check;
        bool force;
        const char* report;  // nullptr: the build is installed
    };
    const Case cases[] = {
        {"0.3.1", false, false, "tovik 已是最新版本: v0.3.1\n"},
        {"0.3.0", false, false, "tovik 已是最新版本: v0.3.1\n"},
        {"0.3.1-rc.1", false, false, "tovik 已是最新版本: v0.3.1\n"},
        {"0.4.0", true, false, "tovik 有新版本: v0.3.1 -> v0.4.0（linux）\n运行 tovik self-update 升级\n"},
        {"0.4.0", true, true, "tovik 有新版本: v0.3.1 -> v0.4.0（linux）\n运行 tovik self-update 升级\n"},
        {"0.3.1", true, true, "tovik 已是最新版本: v0.3.1\n"},
        {"0.3.1+build.7", true, false,
         "tovik 有新版本: v0.3.1 -> v0.3.1+build.7（linux）\n运行 tovik self-update 升级\n"},
        {"0.4.0", false, false, nullptr},
        {"0.3.1", false, true, nullptr},
        {"0.3.0", false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " check=" << c.check << " force=" << c.force);
        testing::write_file(program_, "old build");
        // The test store cannot sign keys with a "+" (it decodes it as a blank), so a
        // version with build metadata has only its latest manifest there.
        const bool build_metadata = std::string_view(c.version).find('+') != std::string_view::npos;
        const Build build{.version = c.version,
                          .bytes = testing::runnable_build_bytes(c.version),
                          .release_manifest = !build_metadata,
                          .program_file = !build_metadata};
        publish(build);
        console_.clear();

        auto r = self_update({c.check, c.force, false});
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(r->current_version, "0.3.1");
        EXPECT_EQ(r->latest_version, c.version);
        EXPECT_EQ(r->program, program_);
        EXPECT_EQ(r->updated, c.report == nullptr);
        const auto version_line = std::string("  S3 版本: v") + c.version + "\n";
        if (c.report && build_metadata) {
            EXPECT_TRUE(console_.out().starts_with(version_line)) << console_.out();
            EXPECT_TRUE(console_.out().ends_with(c.report)) << console_.out();
        } else if (c.report) {
            EXPECT_EQ(console_.out(), version_line + c.report);
        }
        if (c.report) {
            EXPECT_EQ(testing::read_file(program_), "old build");
        } else {
            EXPECT_TRUE(console_.out().starts_with(version_line + "更新 tovik: v0.3.1 -> v" + c.version + "（linux）\n"))
                << console_.out();
            EXPECT_TRUE(console_.out().ends_with(updated_line(c.version))) << console_.out();
            EXPECT_EQ(testing::read_file(program_), build.bytes);
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(SelfUpdateRunTest, JsonReportsCarryTheirMembersInKeyOrder) {
    publish(Build{.version = "0.4.0"});
    ASSERT_TRUE(self_update({true, false, true}));
    EXPECT_EQ(console_.out(),
              "  S3 版本: v0.4.0\n"
              "{\"current\":\"0.3.1\",\"has_update\":true,\"latest\":\"0.4.0\",\"manifest_version\":\"0.4.0\",\"path\":\"" +
                  program_.string() + "\",\"platform\":\"linux\",\"version_source\":\"s3\"}\n");

    console_.clear();
    ASSERT_TRUE(self_update({false, false, true}));
    EXPECT_TRUE(console_.out().ends_with(
        "{\"current\":\"0.3.1\",\"download_path\":\"core/tovik/0.4.0/linux/tovik\",\"latest\":\"0.4.0\",\"path\":\"" +
        program_.string() + "\",\"platform\":\"linux\",\"source\":\"s3\",\"updated\":true}\n"))
        << console_.out();
}

TEST_F(SelfUpdateRunTest, StoreVersionThatIsNoVersionFails) {
    publish(Build{.version = "latest"});
    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "线上版本不是合法 semver");
    EXPECT_GT(r.error().links().size(), 1u);
    EXPECT_TRUE(console_.out().starts_with("  S3 版本: vlatest\n")) << console_.out();
}

TEST_F(SelfUpdateRunTest, UnreadableStoreManifestFails) {
    put("core/tovik/tovik.json", "{\"name\": \"tovik\"}");
    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with(
        "读取 S3 tovik 清单失败；请检查 S3 凭证或网络: 解析 S3 清单失败: core/tovik/tovik.json: "))
        << r.error().chain();
    EXPECT_EQ(testing::read_file(program_), "old build");
}

TEST_F(SelfUpdateRunTest, ReleaseManifestChoosesTheFileAndTheLatestOneStandsIn) {
    // The release manifest names its own file.
    publish(Build{.version = "0.4.0", .release_file = "tovik-release"});
    auto r = self_update({});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_NE(console_.out().find("core/tovik/0.4.0/linux/tovik-release"), std::string::npos) << console_.out();

    // Without a release manifest the latest manifest's file is taken.
    testing::write_file(program_, "old build");
    console_.clear();
    const Build build{.version = "0.5.0", .bytes = testing::runnable_build_bytes("0.5.0"), .release_manifest = false};
    publish(build);
    r = self_update({});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(testing::read_file(program_), build.bytes);
}

TEST_F(SelfUpdateRunTest, ManifestDigestAloneVerifiesAPublishedBuild) {
    // The version the stand-in build reports: no warning of its own.
    const Build missing_object{.version = "9.9.9"};
    publish(missing_object);
    ASSERT_TRUE(self_update({}));
    EXPECT_NE(console_.out().find("  未找到 S3 校验文件 core/tovik/9.9.9/linux/tovik.sha256（"), std::string::npos)
        << console_.out();
    EXPECT_NE(console_.out().find("），已按清单 sha256 校验\n"), std::string::npos);
    EXPECT_EQ(console_.out().find("警告"), std::string::npos);
    EXPECT_EQ(testing::read_file(program_), missing_object.bytes);

    console_.clear();
    const Build empty_object{.version = "0.4.1", .bytes = testing::runnable_build_bytes("0.4.1"), .digest_object = "\n"};
    publish(empty_object);
    ASSERT_TRUE(self_update({}));
    EXPECT_NE(console_.out().find("  S3 校验文件为空: core/tovik/0.4.1/linux/tovik.sha256，已按清单 sha256 校验\n"),
              std::string::npos)
        << console_.out();
    EXPECT_EQ(testing::read_file(program_), empty_object.bytes);
}

TEST_F(SelfUpdateRunTest, DigestObjectAloneVerifiesTheBuild) {
    Build build{.version = "0.4.0", .export_digest = false};
    std::string upper = sha256_hex(build.bytes);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    build.digest_object = upper + "  tovik\n";
    publish(build);
    ASSERT_TRUE(self_update({}));
    EXPECT_NE(console_.out().find("  SHA-256 校验通过\n"), std::string::npos) << console_.out();
    EXPECT_EQ(testing::read_file(program_), build.bytes);
}

TEST_F(SelfUpdateRunTest, UnverifiedBuildIsNeverInstalled) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"no digest object", std::nullopt},
        {"empty digest object", " \n"},
    };
    for (const auto& [what, digest_object] : cases) {
        SCOPED_TRACE(what);
        publish(Build{.version = "0.4.0", .export_digest = false, .digest_object = digest_object});
        auto r = self_update({});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().outermost().find("清单也没有 sha256，拒绝安装未经校验的 tovik"), std::string::npos)
            << r.error().chain();
        EXPECT_EQ(testing::read_file(program_), "old build");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(SelfUpdateRunTest, DigestMismatchLeavesTheProgramAlone) {
    // The digest object disagrees with the file.
    publish(Build{.version = "0.4.0", .export_digest = false, .digest_object = sha256_hex("another build")});
    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with("SHA-256 校验失败: 期望 " + sha256_hex("another build") + "，实际 "))
        << r.error().chain();
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The manifest's digest disagrees with the file: the download itself fails.
    publish(Build{.version = "0.4.1", .export_digest_text = sha256_hex("another build")});
    r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with("S3 下载失败: core/tovik/0.4.1/linux/tovik: ")) << r.error().chain();
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SelfUpdateRunTest, DownloadThatCannotBeMovedLeavesNothing) {
    const auto staging = self_update_staging_path(program_);
    auto faults = std::make_shared<testing::FaultyFileOperations>();
    faults->fail(testing::FaultyFileOperations::Step::rename, staging);
    platform::ScopedFileOperations scoped(faults);
    const Build build{.version = "0.4.0"};
    publish(build);

    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "移动 S3 下载文件失败: " + staging.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SelfUpdateRunTest, BuildForAnotherSystemIsRefused) {
    // The platform defaults to windows; its build must never replace this program.
    ScopedEnv windows{"TOVIK_PLATFORM", std::nullopt};
    publish(Build{.version = "0.4.0", .bytes = "MZ\x90 a windows program", .platform = "windows", .file = "tovik.exe"});
    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "下载的文件不是本机可执行程序: " + self_update_staging_path(program_).string());
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The check answers as the run it stands for: where the run would fail for
// want of a build for this platform, the check fails with the same message
// and code; where the run only reports, so does the check.
TEST_F(SelfUpdateRunTest, CheckAgreesWithTheRunOnAPlatformWithoutABuild) {
    ScopedEnv windows{"TOVIK_PLATFORM", std::nullopt};  // the platform defaults to windows
    const struct {
        const char* version;
        bool force;
        std::optional<std::string> failure;  // none: both report
    } cases[] = {
        {"0.4.0", false, "自更新失败: tovik 未发布平台 windows"},
        {"0.3.1", true, "自更新失败: tovik 未发布平台 windows"},
        {"0.3.1", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " force=" << c.force);
        publish(Build{.version = c.version, .bytes = testing::runnable_build_bytes(c.version)});
        for (const bool json : {false, true}) {
            for (const bool check : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "check=" << check << " json=" << json);
                console_.clear();
                auto r = run_self_update_command(SelfUpdateArgs{.check = check, .force = c.force, .json = json});
                if (c.failure) {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error(), (TovikError{1, *c.failure}));
                    EXPECT_EQ(console_.out().find("有新版本"), std::string::npos) << console_.out();
                } else {
                    EXPECT_TRUE(r) << r.error().message;
                }
                EXPECT_EQ(testing::read_file(program_), "old build");
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
            }
        }
    }
}

// The build left for the replacement that waits for this process to end
// stays held until it is moved: a sweep in the meantime (another run's, or
// this process's own once the run has returned) does not take it for what a
// dead run left, which would leave the old program in place.
TEST_F(SelfUpdateRunTest, ProgramThatCannotBeKeptIsReplacedAfterTheRun) {
    platform::ScopedReplacementShell pausing_shell(platform::ReplacementShell{"/bin/sh", 2});
    auto faults = std::make_shared<testing::FaultyFileOperations>();
    const auto old_copy = dir_ / "tovik.exe.old";
    faults->fail(testing::FaultyFileOperations::Step::hard_link, old_copy);
    faults->fail(testing::FaultyFileOperations::Step::copy, old_copy);
    platform::ScopedFileOperations scoped(faults);
    const Build build{.version = "0.4.0"};
    publish(build);

    auto r = self_update({});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(r->updated);
    EXPECT_TRUE(console_.out().ends_with("  当前进程退出后将自动替换: " + program_.string() + "\n" + updated_line("0.4.0")))
        << console_.out();
    const auto staging = self_update_staging_path(program_);
    ASSERT_TRUE(fs::exists(staging));
    remove_abandoned_program_entries(dir_.path(), std::array{std::string_view(program_.filename().native())});
    EXPECT_TRUE(fs::exists(staging));
    ASSERT_TRUE(testing::wait_until([&] { return leftovers().empty(); }));
    EXPECT_TRUE(testing::read_file(program_) == build.bytes) << "the old program stayed";
}

TEST_F(SelfUpdateRunTest, FailedSwapKeepsTheOldProgram) {
    auto faults = std::make_shared<testing::FaultyFileOperations>();
    faults->fail(testing::FaultyFileOperations::Step::rename, program_);
    platform::ScopedFileOperations scoped(faults);
    publish(Build{.version = "0.4.0"});

    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "替换 tovik 失败: Permission denied (os error 13)");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Only a file or a link at the old copy's name is the tool's old copy: a
// user's folder there is refused before anything is downloaded, and kept.
TEST_F(SelfUpdateRunTest, FolderAtTheOldCopysNameIsRefusedBeforeTheDownload) {
    const auto old_copy = dir_ / "tovik.exe.old";
    fs::create_directories(old_copy / "sub");
    testing::write_file(old_copy / "sub" / "data.txt", "precious");
    publish(Build{.version = "0.4.0"});

    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), old_copy.string() + " 已存在且不是普通文件，未做任何改动；请移走或改名后重试");
    EXPECT_EQ(testing::read_file(old_copy / "sub" / "data.txt"), "precious");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(console_.out().find("从 S3 下载"), std::string::npos) << console_.out();
    EXPECT_EQ(leftovers(), std::vector<std::string>{"tovik.exe.old"});
}

// A build whose digest matches but that crashes when started never takes the
// program's name, and nothing of it stays.
TEST_F(SelfUpdateRunTest, BuildThatCannotAnswerItsVersionIsRefused) {
    publish(Build{.version = "0.4.0", .bytes = testing::truncated_program_bytes()});
    auto r = self_update({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "下载的程序试运行失败: " + self_update_staging_path(program_).string());
    EXPECT_NE(r.error().chain().find("--version 未正常结束（signal: "), std::string::npos) << r.error().chain();
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(console_.out().find("已更新"), std::string::npos) << console_.out();
}

// A build that ends well but is not the tool (the wrong file published as
// its build) never takes the program's name: the program stays able to
// update itself. The tool's build of another version than the store's is
// taken, with a warning.
TEST_F(SelfUpdateRunTest, OnlyABuildThatSaysItIsTheToolIsInstalled) {
    platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::minutes(5));
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;  // empty: installed
    };
    const Case cases[] = {
        {"another program", testing::other_program_build_bytes(), "不是 tovik 程序: ctool 1.1.0"},
        {"a program that prints nothing", testing::silent_build_bytes(), "不是 tovik 程序: "},
        {"the tool reporting 9.9.9", testing::runnable_build_bytes(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(program_, "old build");
        publish(Build{.version = "0.3.9", .bytes = c.bytes});
        console_.clear();
        auto r = self_update({.force = true});
        const std::string warning = "  警告: 下载的程序报告版本 9.9.9，清单版本为 0.3.9\n";
        if (!c.refusal.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().chain(), "下载的程序试运行失败: " + self_update_staging_path(program_).string() + ": " +
                                             c.refusal);
            EXPECT_EQ(testing::read_file(program_), "old build");
            EXPECT_EQ(console_.out().find("已更新"), std::string::npos) << console_.out();
        } else {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_EQ(testing::read_file(program_), c.bytes);
            EXPECT_TRUE(console_.out().ends_with(warning + updated_line("0.3.9"))) << console_.out();
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A program file name that is more than one plain name would be downloaded
// somewhere else than where it is looked for: refused before the download.
TEST_F(SelfUpdateRunTest, ProgramFileThatIsNoPlainNameIsRefusedBeforeTheDownload) {
    // As written in the manifest's JSON text.
    const std::pair<std::string, std::string> names[] = {
        {R"(a\\b)", "a\\b"}, {"tovik/", "tovik/"}, {"./tovik", "./tovik"}, {"..", ".."}, {"a/b", "a/b"}};
    for (const auto& [json_name, name] : names) {
        SCOPED_TRACE(name);
        console_.clear();
        publish(Build{.version = "0.4.0", .file = json_name, .program_file = false});
        auto r = self_update({});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "tovik 导出文件名无效（应为单个文件名）: " + name);
        EXPECT_EQ(console_.out().find("从 S3 下载"), std::string::npos) << console_.out();
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// What dead runs left beside the program goes before the download, whatever
// process id it carries; what a living run holds stays.
TEST_F(SelfUpdateRunTest, WorkingEntriesOfDeadRunsAreRemovedAndALivingRunsStay) {
    testing::write_file(dir_ / ".tovik.download.3999999", "a whole program of a dead run");
    fs::create_directories(dir_ / ".tovik-s3-3999999");
    testing::write_file(dir_ / ".tovik-s3-3999999" / "tovik", "a dead run's");
    auto living = HeldWorkingEntry::create_file(dir_ / ".tovik.download.2");
    ASSERT_TRUE(living) << living.error().chain();
    const Build build{.version = "0.4.0"};
    publish(build);

    ASSERT_TRUE(self_update({}));
    EXPECT_EQ(testing::read_file(program_), build.bytes);
    EXPECT_EQ(leftovers(), std::vector<std::string>{".tovik.download.2"});
}

}  // namespace
}  // namespace tovik
