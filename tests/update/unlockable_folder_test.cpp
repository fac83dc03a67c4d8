// No lock, no run: a folder whose run lock cannot be made is never worked on
// as if it were held. Where the file system takes no locks a run goes on
// without the lock after one warning and sweeps nothing, and a startup update
// skips the folder; a folder that cannot be written fails with one message
// naming it, and a startup update skips it. `update --check` reads without
// the lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "files/file_lock.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "support/subprocess.hpp"
#include "update/folder_run_lock.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using namespace std::chrono_literals;
using test_support::run_captured;

int no_file_locks(int, int) {
    errno = ENOLCK;
    return -1;
}

constexpr const char* app_manifest = R"({"name": "ostrax", "version": "1.0.0"})";
const std::string leftover = ".data.bin.tovik-3999999";

std::string no_locks_warning(const fs::path& folder) {
    return "警告: 此目录所在的文件系统不支持文件锁，本次运行不加锁: " + folder.string() + "\n";
}

// What `body` returns, run in a child process: for a run that must not
// leave the startup-mode flag set in this one.
std::string in_child_process(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string text = body();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

class NoFileLocksTest : public tt::AppDirTest {
protected:
    tt::ScopedStoreSettings store_{tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages"};
    ScopedFileLockCall no_locks_{no_file_locks};
};

TEST_F(NoFileLocksTest, ARunGoesOnWithoutTheLockAfterOneWarningAndSweepsNothing) {
    tt::write_file(dir_ / "tovik.json", app_manifest);
    tt::write_file(dir_ / leftover, "left by a run that may still live");
    UpdateArgs args;
    args.offline = true;
    auto run = run_captured(run_update_command, args);
    EXPECT_EQ(run.err.find(no_locks_warning(dir_.path())), 0u) << run.err;
    EXPECT_EQ(run.err.find("警告: 此目录所在的文件系统不支持文件锁", 1), std::string::npos) << "one warning";
    EXPECT_NE(run.out.find("初始化更新程序..."), std::string::npos) << "the update ran";
    EXPECT_TRUE(fs::exists(dir_ / leftover));
    EXPECT_TRUE(fs::exists(dir_ / ".tovik-run.lock"));
}

TEST_F(NoFileLocksTest, TheLockIsRefusedOnlyWhereTheCallerAsksAndAShortWriteGoesOnSilently) {
    ScopedConsoleCapture console;
    auto refused = FolderRunLock::acquire_in(dir_.path(), 0ms, CancellationToken::none(), LocklessFolder::refuse);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().has_tag(tags::no_file_locks));
    EXPECT_EQ(refused.error().chain(), "此目录所在的文件系统不支持文件锁: " + dir_.path().string() +
                                           ": No locks available (os error 37)");
    auto write = FolderRunLock::acquire_for_write(dir_.path());
    ASSERT_TRUE(write) << write.error().chain();
    EXPECT_FALSE(write->held());
    EXPECT_EQ(console.err(), "");

    // A run that goes on without the lock takes it "again" at once, silently.
    auto run = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ASSERT_TRUE(run);
    run->release();
    EXPECT_TRUE(run->reacquire(0ms));
    EXPECT_EQ(console.err(), no_locks_warning(dir_.path()));
}

TEST_F(NoFileLocksTest, AStartupUpdateSkipsTheFolderWithOneLineAndNoStamp) {
    tt::write_file(dir_ / "tovik.json", app_manifest);
    const std::string outcome = in_child_process([&] {
        UpdateArgs args;
        args.startup = true;
        auto run = run_captured(run_update_command, args);
        return (run.result ? std::string("ok") : run.result.error().message) + "|" + run.out + "|" + run.err;
    });
    EXPECT_EQ(outcome, "ok|无法锁定此目录，本次跳过: 此目录所在的文件系统不支持文件锁: " + dir_.path().string() +
                           ": No locks available (os error 37)\n|");
    EXPECT_FALSE(fs::exists(dir_ / ".update_check"));
}

// A folder mounted read-only in a private mount namespace (a plain chmod
// does not stop root, who runs the tests here and in CI).
class ReadOnlyFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (tt::run_process("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}).exit_code != 0)
            GTEST_SKIP() << "this machine allows no private mount namespace (unshare -m)";
        tt::write_file(app_ / "tovik.json", app_manifest);
    }

    // Runs `tovik` with `args` while `app_` is read-only for it.
    tt::ProcessResult run_read_only(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-m", "--propagation", "private", "sh", "-c",
                                        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; "
                                        "shift; exec \"$@\"",
                                        "sh", app_.path().string(), TOVIK_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        tt::ProcessOptions options;
        options.cwd = app_.path();
        options.unset_env = {"TOVIK_APP_DIR"};
        options.set_env = {{"TOVIK_S3_ENDPOINT", tt::refused_endpoint()}, {"TOVIK_S3_ACCESS_KEY", "AKIDREFUSED"},
                           {"TOVIK_S3_SECRET_KEY", "refused-secret"}, {"TOVIK_PLATFORM", "windows"}};
        auto run = tt::run_process("/usr/bin/unshare", all, options);
        if (run.exit_code == 97) skipped_ = true;
        return run;
    }

    tt::ScratchDir app_;
    bool skipped_ = false;
};

TEST_F(ReadOnlyFolderTest, RunsFailNamingTheFolderTheStartupUpdateSkipsItAndTheCheckReads) {
    const std::string refused = "目录不可写: " + app_.path().string() + ": Read-only file system (os error 30)";
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // empty: not compared
        std::string err;
    } cases[] = {
        {{"update"}, 1, "", refused + "\n"},
        {{"install", "core", "kelmond"}, 1, "", refused + "\n"},
        {{"update", "--startup"}, 0, "无法锁定此目录，本次跳过: " + refused + "\n", ""},
        {{"update", "--check", "--offline"}, 4, "", "有可用更新\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const auto run = run_read_only(c.args);
        if (skipped_) GTEST_SKIP() << "this machine allows no read-only bind mount: " << run.err;
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(fs::exists(app_ / ".update_check"));
    EXPECT_FALSE(fs::exists(app_ / ".tovik-run.lock"));
}

}  // namespace
}  // namespace tovik
