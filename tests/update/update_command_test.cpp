/*
 * Runs the update command with captured output and checks its result, its text and what it leaves
 * behind. A startup run first passes a gate that weighs tovik.json and .update_check against the
 * fixed clock, and may end there with an error or a one-line reason. Other runs enter the
 * requested directory before the work starts. The last test covers the step that turns the worker
 * thread's outcome into the command's result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "fetch/startup_mode.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
namespace tt = tovik::testing;
namespace fs = std::filesystem;
using tovik::test_support::run_captured;
using tt::write_file;

namespace {

// The tables place their times around this instant, so limits can be tested to the second.
constexpr std::int64_t kNow = 1700000000;

UpdateArgs startup_args() {
    UpdateArgs args;
    args.startup = true;
    return args;
}

// An application directory as the current directory, with the store out of reach.
class UpdateCommandTest : public tt::AppDirTest {
protected:
    // With this endpoint, a run that wrongly got past the gate could not reach a real store.
    tt::ScopedStoreSettings store_{tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages"};
    ScopedClock clock_{tt::clock_at(kNow)};
};

}  // namespace

TEST_F(UpdateCommandTest, StartupWithoutAManifestFailsInTheGate) {
    auto run = run_captured(run_update_command, startup_args());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{1, "检查启动更新状态失败: 配置文件 tovik.json 不存在"}));
    EXPECT_EQ(run.out, "");
    // The startup flag is readable outside the command, so it must not remain set after a failed
    // run.
    EXPECT_FALSE(startup_mode());
}

TEST_F(UpdateCommandTest, AStartupRunTheGateSkipsPrintsItsReasonOnlyAndSucceeds) {
    const struct {
        const char* manifest;
        std::optional<std::string> stamp;
        const char* line;
    } cases[] = {
        {R"({"name": "ostrax", "version": "1.0.0", "auto_update": false})", std::to_string(kNow - 86400),
         "  auto_update=false，跳过启动更新\n"},
        {R"({"name": "ostrax", "version": "1.0.0", "update_check_after": 1700000001})", std::nullopt,
         "  下次更新检测时间未到，跳过更新\n"},
        {R"({"name": "ostrax", "version": "1.0.0"})", std::to_string(kNow - 86399), "  最近已检查，跳过更新\n"},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "tovik.json", c.manifest);
        // Clears the previous case's stamp, which would otherwise leak into the case that has
        // none. Removing an absent file is not an error.
        fs::remove(dir_ / ".update_check");
        if (c.stamp) write_file(dir_ / ".update_check", *c.stamp);
        // The branch flags do not matter: the gate comes first.
        UpdateArgs args = startup_args();
        args.check = true;
        auto run = run_captured(run_update_command, args);
        EXPECT_TRUE(run.result) << c.manifest;
        EXPECT_EQ(run.out, c.line);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(startup_mode());
        // Without a stamp the expected text is empty, which relies on read_file returning "" for
        // an absent file.
        EXPECT_EQ(tt::read_file(dir_ / ".update_check"), c.stamp.value_or("")) << "the stamp is left as it was";
    }
}

TEST_F(UpdateCommandTest, DirIsEnteredBeforeTheWorkerRuns) {
    const fs::path app = dir_ / "app";
    fs::create_directories(app);
    UpdateArgs args;
    args.init = true;
    args.dir = app;
    auto run = run_captured(run_update_command, args);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(run.out, "没有找到已安装 Web 包的 setup.json\n");
    // The change of directory outlasts the command. The expected path is made canonical so that
    // symbolic links in it do not matter.
    EXPECT_EQ(fs::current_path(), fs::canonical(app));

    args.dir = dir_ / "missing";
    run = run_captured(run_update_command, args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{1, "切换目录失败: No such file or directory (os error 2)"}));
    // A failed switch leaves the process where the first run put it.
    EXPECT_EQ(fs::current_path(), fs::canonical(app));
}

TEST(UpdateWorkerResult, ThreadFailuresBecomeCommandFailures) {
    EXPECT_EQ(update_worker_result(ThreadStartFailed{"Resource temporarily unavailable (os error 11)"}).error(),
              (TovikError{1, "创建更新线程失败: Resource temporarily unavailable (os error 11)"}));
    // Unlike a start failure, whose reason is appended to the message, a crash hides its detail:
    // "std::bad_alloc" does not appear.
    EXPECT_EQ(update_worker_result(ThreadCrashed{"std::bad_alloc"}).error(), (TovikError{1, "更新线程异常退出"}));
    const CommandResult pending = std::unexpected(TovikError{4, "有可用更新"});
    // An error from the worker itself passes through unchanged, so code 4 is not flattened to 1.
    EXPECT_EQ(update_worker_result(pending), pending);
    EXPECT_TRUE(update_worker_result(CommandResult{}));
}
