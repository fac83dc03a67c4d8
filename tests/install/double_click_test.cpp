/*
 * Checks when a launch counts as a double click on the program, and what the setup run that
 * follows does. The detection tests pass in a made-up process list and console, changing one
 * condition at a time. The fixture tests publish builds to a test store, run double_click_setup
 * with message boxes that are recorded and answered from a list, and then compare the exit code,
 * the boxes in their order and the files left behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.hpp"
#include "install/double_click.hpp"
#include "install/self_install_fixture.hpp"
#include "support/tool_store.hpp"

using namespace tovik;
using platform::ProcessEntry;

namespace {
struct FakeSnapshot : platform::ProcessSnapshot {
    // No value means that the snapshot could not be taken, which differs from a list without the
    // wanted process.
    std::optional<std::vector<ProcessEntry>> processes;
    // Matches the tovik.exe entry in the lists below, whose parent is process 50.
    std::uint32_t self = 100;
    std::optional<std::vector<ProcessEntry>> take() const override { return processes; }
    std::uint32_t current_pid() const override { return self; }
};
struct FakeConsole : platform::ConsoleProbe {
    bool readable = true;
    // Lets a test run code at the moment of detaching; detach is const, so the state it changes
    // lives in what the function captures.
    std::function<void()> on_detach = [] {};
    bool stdout_console_mode_readable() const override { return readable; }
    void detach() const override { on_detach(); }
};
}  // namespace

TEST(DoubleClick, OnlyOneArgumentAConsoleAndTheExplorerParent) {
    FakeSnapshot snap;
    // Process 100 leads to its parent 50, whose name matches in spite of the capitals. The later
    // cases spoil one condition each and expect false.
    snap.processes = std::vector<ProcessEntry>{{1, 0, "wininit.exe"}, {50, 1, "EXPLORER.EXE"}, {100, 50, "tovik.exe"}};
    FakeConsole con;
    EXPECT_TRUE(is_double_click_launch(1, snap, con));
    EXPECT_FALSE(is_double_click_launch(2, snap, con));

    con.readable = false;
    EXPECT_FALSE(is_double_click_launch(1, snap, con));
    con.readable = true;

    FakeSnapshot shell = snap;
    shell.processes = std::vector<ProcessEntry>{{50, 1, "cmd.exe"}, {100, 50, "tovik.exe"}};
    EXPECT_FALSE(is_double_click_launch(1, shell, con));

    FakeSnapshot orphan = snap;
    // The parent's number is known but has no entry, as when the parent has already ended.
    orphan.processes = std::vector<ProcessEntry>{{100, 50, "tovik.exe"}};
    EXPECT_FALSE(is_double_click_launch(1, orphan, con));

    FakeSnapshot failed = snap;
    failed.processes.reset();
    EXPECT_FALSE(is_double_click_launch(1, failed, con));
}

// No fakes are passed here, so the answer comes from the process that really runs the tests, which
// Explorer did not start.
TEST(DoubleClick, FalseOnThisMachine) { EXPECT_FALSE(is_double_click_launch(1)); }

namespace tovik {
namespace {

namespace fs = std::filesystem;
using Shown = testing::ScriptedMessageBoxes::Shown;

// A double-click run installs online into the default folder.
class DoubleClickRunTest : public testing::SelfInstallTestBase {
protected:
    DoubleClickRunTest() {
        // Runs inside detach and notes whether the log file or a box already existed. That is how
        // a test sees that detaching comes before the other visible steps.
        console_probe_.on_detach = [this] {
            ++detached_;
            detached_before_install_ = !fs::exists(log_path()) && boxes_->shown.empty();
        };
    }

    // The full text of the box, so that the tests compare the version, the program path and the
    // log path exactly.
    std::string success_box(const std::string& version) const {
        return "tovik v" + version + " 已安装到：\n" + (default_dir() / "tovik").string() +
               "\n\n请打开新的命令提示符（cmd）运行：\ntovik --version\n\n安装日志：" + log_path().string();
    }

    FakeConsole console_probe_;
    int detached_ = 0;
    bool detached_before_install_ = false;
    testing::ToolStore store_;
    // Both platform variables are fixed, so that settings of the machine cannot change which build
    // is looked up.
    testing::ScopedEnv platform_{"TOVIK_PLATFORM", "linux"};
    testing::ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    ScopedSleeper sleeper_{std::make_shared<RecordingSleeper>()};
};

TEST_F(DoubleClickRunTest, DetachesInstallsTheVerifiedBuildAndReportsInABox) {
    const testing::ToolBuild build{.version = "0.4.0", .bytes = testing::runnable_build_bytes("0.4.0")};
    store_.publish(build);
    EXPECT_EQ(double_click_setup(console_probe_), 0);
    EXPECT_EQ(detached_, 1);
    EXPECT_TRUE(detached_before_install_);
    // The whole list is compared: a successful online install shows one box and asks nothing.
    EXPECT_EQ(boxes_->shown, (std::vector<Shown>{{"tovik 安装", success_box("0.4.0"), "information"}}));
    EXPECT_EQ(testing::read_file(default_dir() / "tovik"), build.bytes);
    EXPECT_EQ(testing::read_file(path_record()), default_dir().string());
}

TEST_F(DoubleClickRunTest, OnlineFailureAnsweredNoEndsWithTheFailureBox) {
    // Published without its digest, the build cannot be verified. The online install is refused,
    // and the user is asked before anything else is installed.
    store_.publish({.version = "0.4.0", .export_digest = false});
    boxes_->answers = {false};
    EXPECT_EQ(double_click_setup(console_probe_), 1);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[0].kind, "question");
    const auto& failure = boxes_->shown[1];
    EXPECT_EQ(failure.title, "tovik 安装失败");
    EXPECT_EQ(failure.kind, "error");
    // The text joins the whole error chain, from the failed online install to the missing digest
    // and the refusal, so the parts are checked separately.
    EXPECT_TRUE(failure.text.starts_with("安装失败：\n在线安装失败；可加 --offline 安装当前版本: 未找到 S3 校验文件 "))
        << failure.text;
    EXPECT_NE(failure.text.find("拒绝安装未经校验的 tovik: "), std::string::npos) << failure.text;
    EXPECT_TRUE(failure.text.ends_with("\n\n安装日志：" + log_path().string())) << failure.text;
    // Answering no must leave no program behind, neither the unverified build nor the running one.
    EXPECT_FALSE(fs::exists(default_dir() / "tovik"));
}

TEST_F(DoubleClickRunTest, PathWarningComesBeforeTheSuccessBox) {
    // Nothing is published: the user takes the running program's copy, and the
    // Path record cannot be opened because a file stands where its folder goes.
    const auto record_folder = scratch_ / "record";
    testing::write_file(record_folder, "");
    // Opening a path below a regular file fails with ENOTDIR, and the warning box shows that
    // number.
    platform::ScopedUserEnvironment record(std::make_shared<platform::FileUserEnvironment>(record_folder / "tovik"));
    boxes_->answers = {true};

    // A failed Path entry is only a warning: the program is installed, so the exit code stays 0.
    EXPECT_EQ(double_click_setup(console_probe_), 0);
    ASSERT_EQ(boxes_->shown.size(), 3u);
    EXPECT_EQ(boxes_->shown[0].kind, "question");
    EXPECT_EQ(boxes_->shown[1], (Shown{"tovik 安装",
                                       "tovik 已安装到：\n" + default_dir().string() +
                                           "\n\n但写入用户 PATH 失败：\n打开注册表 HKCU\\Environment 失败（错误码 " +
                                           std::to_string(ENOTDIR) + "）\n\n请手动把该目录加入 PATH。",
                                       "information"}));
    // 0.3.1 is the version of the running program, whose copy was installed because the store has
    // no build.
    EXPECT_EQ(boxes_->shown[2], (Shown{"tovik 安装", success_box("0.3.1"), "information"}));
    EXPECT_EQ(testing::read_file(default_dir() / "tovik"), running_bytes_);
}

}  // namespace
}  // namespace tovik
