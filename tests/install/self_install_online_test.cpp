/*
 * Runs self_install in this process against a store filled by each test, and checks the outcome
 * from several sides: the returned result or error chain, the installed file, what is left beside
 * it, the setup log and the message boxes. Builds whose digest holds and which run as the tool
 * replace the installed program; a failed online step leaves it as it was, unless a double-click
 * user agrees to take the running program instead. The tests that loop over cases share one
 * scratch folder, so state such as the log and the Path record carries over from one case to the
 * next unless it is reset.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "files/working_names.hpp"
#include "install/self_install.hpp"
#include "install/self_install_fixture.hpp"
#include "integrity/sha256.hpp"
#include "support/runnable_build.hpp"
#include "support/tool_store.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ToolBuild;
using Shown = testing::ScriptedMessageBoxes::Shown;

// The base class is built first, so its scratch_ folder is there when dir_ and target_ are derived
// from it.
class SelfInstallOnlineTest : public testing::SelfInstallTestBase {
protected:
    const fs::path dir_ = scratch_ / "tools";
    const fs::path target_ = dir_ / "tovik";

    // The short text marks the old program: a refused build must leave exactly these bytes. Loops
    // call this again for each case, since a successful run before it has replaced the file.
    void install_earlier_build() {
        fs::create_directories(dir_);
        testing::write_file(target_, "installed before");
    }

    testing::ToolStore store_;
    ScopedEnv platform_{"TOVIK_PLATFORM", "linux"};
    // Unset here, so that a value from the machine running the tests cannot take part in the
    // choice of platform.
    ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    ScopedSleeper sleeper_{std::make_shared<RecordingSleeper>()};
};

TEST_F(SelfInstallOnlineTest, InstallsTheNewestBuildOnlyAfterItsDigestWasChecked) {
    struct Case {
        const char* name;
        ToolBuild build;
    };
    // The second build leaves its digest out of the manifest, so only the digest object can vouch
    // for it. That object holds the digest, two spaces and a file name, so the digest has to be
    // picked out of the line.
    const Case cases[] = {
        {"digest in the manifest", {.version = "0.4.0", .bytes = testing::runnable_build_bytes("0.4.0")}},
        {"digest object beside the file",
         {.version = "0.4.1",
          .bytes = testing::runnable_build_bytes("0.4.1"),
          .export_digest = false,
          .digest_object = sha256_hex(testing::runnable_build_bytes("0.4.1")) + "  tovik\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_earlier_build();
        // The log is compared whole below, so lines from the previous case must be gone before
        // this run.
        fs::remove(log_path());
        store_.publish(c.build);
        console_.clear();

        auto r = self_install({.dir = dir_});
        ASSERT_TRUE(r) << r.error().chain();
        // The stand-in build reports 9.9.9: taken, with a warning.
        EXPECT_NE(console_.out().find("  警告: 下载的程序报告版本 9.9.9，清单版本为 " + c.build.version + "\n"),
                  std::string::npos)
            << console_.out();
        EXPECT_EQ(r->source, InstallSource::online);
        EXPECT_EQ(install_source_name(r->source), "online");
        EXPECT_EQ(r->version, c.build.version);
        EXPECT_EQ(testing::read_file(target_), c.build.bytes);
        // The mode is the installer's own choice: the fixture's running program has 0700.
        EXPECT_EQ(testing::file_mode_of(target_), "0755");
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        // The Path line depends on the order of the cases. The first run, 0.4.0, writes the
        // record; the second, 0.4.1, finds the folder already in it, because only the log was
        // removed in between.
        EXPECT_EQ(log_texts(), (std::vector<std::string>{
                                   "==== tovik setup 开始 ====",
                                   "安装目录: " + dir_.string(),
                                   "在线版本: v" + c.build.version + "（tovik）",
                                   "SHA-256 校验通过",
                                   c.build.version == "0.4.0" ? "已写入用户 PATH" : "用户 PATH 已包含安装目录，无需修改",
                                   command_link_line(target_),
                                   "==== tovik setup 完成 ====",
                               }));
    }
}

// Each cause is matched as a prefix, since the text after it can vary. A digest mismatch or a
// missing digest ends the run before the line saying the check passed; a foreign or unusable
// program is refused only after that line.
TEST_F(SelfInstallOnlineTest, UnverifiedOrForeignBuildFailsTheRunAndLeavesTheInstalledProgram) {
    const std::string bytes = testing::runnable_build_bytes("0.4.0");
    struct Case {
        const char* name;
        ToolBuild build;
        std::string cause;     // the start of the online error
        bool verified = false;  // the digest was checked before the build was refused
    };
    const Case cases[] = {
        {"digest object disagrees",
         {.version = "0.4.0", .bytes = bytes, .export_digest = false, .digest_object = sha256_hex("another build")},
         "SHA-256 校验失败: 期望 " + sha256_hex("another build")},
        {"manifest digest disagrees",
         {.version = "0.4.0", .bytes = bytes, .export_digest_text = sha256_hex("another build")},
         "S3 下载失败: core/tovik/0.4.0/linux/tovik: "},
        {"no digest at all", {.version = "0.4.0", .bytes = bytes, .export_digest = false},
         "未找到 S3 校验文件 core/tovik/0.4.0/linux/tovik.sha256，清单也没有 sha256，拒绝安装未经校验的 tovik"},
        {"empty digest object", {.version = "0.4.0", .bytes = bytes, .export_digest = false, .digest_object = "\n"},
         "S3 校验文件为空: core/tovik/0.4.0/linux/tovik.sha256，清单也没有 sha256，拒绝安装未经校验的 tovik"},
        {"build of another machine",
         {.version = "0.4.0", .bytes = testing::elf_program_bytes({.machine = 0x1234})},
         "下载的文件不是本机可执行程序: ", true},
        {"nothing published", {.version = "0.4.0", .release_manifest = false, .program_file = false},
         "S3 下载失败: core/tovik/0.4.0/linux/tovik: "},
        // Its digest matches, its header is fine, and it crashes when started.
        {"build that cannot answer its version", {.version = "0.4.0", .bytes = testing::truncated_program_bytes()},
         "下载的程序试运行失败: ", true},
        // It ends well, but it is not the tool.
        {"another program", {.version = "0.4.0", .bytes = testing::other_program_build_bytes()},
         "下载的程序试运行失败: " + (dir_ / working_names::setup_download()).string() + ": 不是 tovik 程序: ctool 1.1.0",
         true},
        {"a program that prints nothing", {.version = "0.4.0", .bytes = testing::silent_build_bytes()},
         "下载的程序试运行失败: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case: nearly all publish the same version, so a digest object left
        // from one case could otherwise vouch for the build of the next.
        testing::ToolStore store;
        install_earlier_build();
        fs::remove(log_path());
        store.publish(c.build);

        auto r = self_install({.dir = dir_});
        ASSERT_FALSE(r);
        const auto chain = r.error().chain();
        EXPECT_EQ(r.error().outermost(), "在线安装失败；可加 --offline 安装当前版本");
        EXPECT_TRUE(chain.starts_with("在线安装失败；可加 --offline 安装当前版本: " + c.cause)) << chain;
        EXPECT_EQ(testing::read_file(target_), "installed before");
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        // The version is logged before the program is fetched, so this line is expected even where
        // nothing but the store's top manifest names 0.4.0.
        std::vector<std::string> expected_log{"==== tovik setup 开始 ====", "安装目录: " + dir_.string(),
                                              "在线版本: v0.4.0（tovik）"};
        if (c.verified) expected_log.push_back("SHA-256 校验通过");
        // The log leaves out the outermost message. Cutting after the first ": " does this, as
        // that message holds no such pair itself: "在线安装失败；可加 --offline 安装当前版本: SHA-256 校验失败: 期望
        // ..." becomes "SHA-256 校验失败: 期望 ...".
        expected_log.push_back("在线安装失败: " + chain.substr(chain.find(": ") + 2));
        EXPECT_EQ(log_texts(), expected_log);
        // Without double_click the failure is only returned and logged; no question is asked.
        EXPECT_EQ(boxes_->shown, std::vector<Shown>{});
    }
}

TEST_F(SelfInstallOnlineTest, UnreadableStoreManifestIsAnOnlineFailure) {
    // Valid JSON that gives only a name, so the failure comes from reading the manifest's content,
    // before any build is chosen.
    store_.put("core/tovik/tovik.json", "{\"name\": \"tovik\"}");
    auto r = self_install({.dir = dir_});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with(
        "在线安装失败；可加 --offline 安装当前版本: 读取线上清单失败: 解析 S3 清单失败: core/tovik/tovik.json: "))
        << r.error().chain();
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(SelfInstallOnlineTest, DoubleClickUserMayTakeTheRunningProgramWhenTheOnlineStepFails) {
    // With no digest in the manifest and no digest object, the online step fails in both rounds,
    // and only the answer differs.
    store_.publish({.version = "0.4.0", .export_digest = false});
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        install_earlier_build();
        boxes_->shown.clear();
        // An answer is used up when it is given, so the script is refilled for each round.
        boxes_->answers = {yes};

        auto r = self_install({.dir = dir_, .double_click = true});
        // Fatal on a mismatch, because the next line indexes the first box.
        ASSERT_EQ(boxes_->shown.size(), 1u);
        const auto& question = boxes_->shown[0];
        EXPECT_EQ(question.title, "tovik 安装");
        EXPECT_EQ(question.kind, "question");
        EXPECT_TRUE(question.text.starts_with("在线安装失败：\n未找到 S3 校验文件 core/tovik/0.4.0/linux/tovik.sha256，"))
            << question.text;
        EXPECT_TRUE(question.text.ends_with("\n\n是否改为安装当前版本 v0.3.1？")) << question.text;
        if (yes) {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_EQ(r->source, InstallSource::bundled);
            EXPECT_EQ(r->version, "0.3.1");
            EXPECT_EQ(testing::read_file(target_), running_bytes_);
            // Only the last line is checked: the log is not removed between rounds and still holds
            // the refused one.
            EXPECT_EQ(log_texts().back(), "==== tovik setup 完成 ====");
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().chain().starts_with("在线安装失败；可加 --offline 安装当前版本: 未找到 S3 校验文件"))
                << r.error().chain();
            EXPECT_EQ(testing::read_file(target_), "installed before");
        }
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

TEST_F(SelfInstallOnlineTest, OfflineInstallNeverAsksTheStore) {
    // Points away from the fixture's store, so the install has to succeed without it. The empty
    // console output shows that no online step reported anything.
    ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:9");
    auto r = self_install({.offline = true, .dir = dir_});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->source, InstallSource::bundled);
    EXPECT_EQ(console_.out(), "");
}

}  // namespace
}  // namespace tovik
