#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "package_setup/setup_fixture.hpp"
#include "support/command_run.hpp"
#include "support/fixture_programs.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"
#include "update/web_init_run.hpp"

using namespace tovik;
namespace tt = tovik::testing;
namespace fs = std::filesystem;
using tovik::test_support::run_captured;

namespace {

std::vector<std::string> packages_of(const std::vector<InitScriptJob>& jobs) {
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.package);
    return out;
}

UpdateArgs init_args() {
    UpdateArgs args;
    args.init = true;
    return args;
}

// The arguments from init_args name no directory, so the command works on the current folder, and
// each test prepares that folder through dir_.
class WebInitTest : public tt::AppDirTest {
protected:
    void SetUp() override { tt::write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})"); }
};

}  // namespace

// Only a last path part of exactly "init" goes first: "initial" sorts as an ordinary name. The
// rest compare by byte, so Z (0x5A) precedes _ (0x5F), which precedes a (0x61). Two init packages
// are ordered between themselves by path, and both come before /a/web/x.
TEST(WebInitOrder, AnInitPackageFirstThenByteOrder) {
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> expected;
    } cases[] = {
        {{"/a/web/b", "/a/web/init", "/a/web/a"}, {"/a/web/init", "/a/web/a", "/a/web/b"}},
        {{"/a/web/Z", "/a/web/_", "/a/web/a", "/a/web/initial"}, {"/a/web/Z", "/a/web/_", "/a/web/a", "/a/web/initial"}},
        {{"/b/web/init", "/a/web/x", "/a/web/init"}, {"/a/web/init", "/b/web/init", "/a/web/x"}},
    };
    for (const auto& c : cases) {
        std::vector<InitScriptJob> jobs;
        for (const auto& package : c.given) jobs.push_back({package, {"./setup.json"}});
        sort_web_init_jobs(jobs);
        EXPECT_EQ(packages_of(jobs), c.expected);
    }
}

TEST_F(WebInitTest, NothingToRunIsASuccess) {
    // No web folder; then one with a plain file and a package without setup.json.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            fs::create_directories(dir_ / "web" / "empty");
            tt::write_file(dir_ / "web" / "setup.json", "{}");
        }
        // --check and --offline are not looked at once --init is given.
        UpdateArgs args = init_args();
        args.check = true;
        args.offline = true;
        auto run = run_captured(run_update_command, args);
        ASSERT_TRUE(run.result) << run.result.error().message;
        EXPECT_EQ(run.out, "没有找到已安装 Web 包的 setup.json\n");
    }
}

TEST_F(WebInitTest, AWebFolderThatCannotBeListedFails) {
    // A missing web folder counts as nothing to run, but a plain file of that name gives ENOTDIR,
    // which is reported as a failure.
    tt::write_file(dir_ / "web", "not a folder");
    auto run = run_captured(run_update_command, init_args());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{1, "执行 init 脚本失败: Not a directory (os error 20)"}));
}

TEST_F(WebInitTest, RunsEachPackageSetupWithTheInitPackageFirst) {
    // The application directory holds the setup library and a companion stand-in.
    tt::place_setup_library(dir_.path(), "fixture");
    // The one port number is used twice, in the companion-port file and in the settings below, so
    // keep the two in step.
    const std::uint16_t port = tt::unused_loopback_port();
    tt::write_file(dir_ / "companion-port", std::to_string(port));
    tt::place_companion(dir_.path(), TOVIK_COMPANION_LISTENS);
    tt::CompanionCleanup cleanup(dir_.path());
    ScopedCompanionSettings settings(tt::quick_companion_settings(port));
    // Created in the order b, init, a, so the expected order init, a, b cannot come from the order
    // of creation.
    for (const char* package : {"b", "init", "a"}) {
        fs::create_directories(dir_ / "web" / package);
        tt::write_file(dir_ / "web" / package / "setup.json",
                       std::string(R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"p": ")") +
                           package + R"("}}]})");
    }
    // A package without setup.json among the others must add neither a found line nor a call.
    fs::create_directories(dir_ / "web" / "no-setup");

    auto run = run_captured(run_update_command, init_args());
    ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out << run.err;
    // The log holds one line per call in the order the calls were made, so this checks the run
    // order as well as the bodies.
    EXPECT_EQ(tt::read_file(dir_ / "calls.log"), "{\"p\":\"init\"}\n{\"p\":\"a\"}\n{\"p\":\"b\"}\n");
    // A set, because the order in which scripts are announced is not part of this test.
    std::set<std::string> found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  发现 init 脚本: ")) found.insert(line);
    }
    // Taken from the current folder rather than dir_, since the system returns that path with
    // symbolic links resolved and the text could differ.
    const std::string web = (fs::current_path() / "web").string();
    EXPECT_EQ(found, (std::set<std::string>{"  发现 init 脚本: " + web + "/a/setup.json",
                                            "  发现 init 脚本: " + web + "/b/setup.json",
                                            "  发现 init 脚本: " + web + "/init/setup.json"}));
}

TEST_F(WebInitTest, AFailedRunFailsTheCommand) {
    // No companion program in the application directory.
    fs::create_directories(dir_ / "web" / "a");
    // Even an empty request list needs the companion: the run fails on the missing program instead
    // of succeeding with nothing to do.
    tt::write_file(dir_ / "web" / "a" / "setup.json", R"({"requests": []})");
    auto run = run_captured(run_update_command, init_args());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(),
              (TovikError{1, "执行 init 脚本失败: 未找到 kelmond（kelmond / kelmond.exe / kelmond.bin / kelmond.arm / kelmond.app）"}))
        << run.result.error().message;
}

// A folder at run.pid: the companion's id cannot be recorded and the run
// fails, but the companion it started ends before it does. The caller that
// reads the run's output through a pipe sees the pipe closed once the run
// has ended: nothing the run started still holds it. The folder and what it
// holds stay as they were.
TEST_F(WebInitTest, ACompanionWhoseIdCannotBeRecordedEndsWithTheRun) {
    tt::place_setup_library(dir_.path(), "fixture");
    const std::uint16_t port = tt::unused_loopback_port();
    tt::write_file(dir_ / "companion-port", std::to_string(port));
    const fs::path program = tt::place_companion(dir_.path(), TOVIK_COMPANION_LISTENS);
    fs::create_directories(dir_ / "web" / "a");
    tt::write_file(dir_ / "web" / "a" / "setup.json",
                   R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"n": 1}}]})");
    fs::create_directory(dir_ / "run.pid");
    tt::write_file(dir_ / "run.pid" / "notes", "the user's");
    ScopedCompanionSettings settings(tt::quick_companion_settings(port));

    // The child and whatever it starts inherit the write end, so end of file on the read end means
    // that none of them still holds it.
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        auto result = run_update_command(init_args());
        if (!result) std::fprintf(stderr, "%s\n", result.error().message.c_str());
        // _exit does not flush stdio buffers, so the message would be lost without this. It also
        // skips destructors, which keeps the child from cleaning up the folder the parent still
        // checks.
        std::fflush(nullptr);
        ::_exit(result ? 0 : result.error().code);
    }
    ::close(output[1]);
    // Everything written until the last writer lets the pipe go (a bound
    // only ends a broken test).
    std::string written;
    // Ends only when read returns 0, which needs every write end closed. The parent closes its own
    // copy before this point, as otherwise the loop could never see the end.
    const bool closed = tt::wait_until([&] {
        pollfd ready{output[0], POLLIN, 0};
        // A closed pipe also wakes poll, through POLLHUP, so the last round gets to the read that
        // returns 0.
        if (::poll(&ready, 1, 100) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got > 0) written.append(buffer, static_cast<std::size_t>(got));
        return got == 0;
    });
    ::close(output[0]);
    int status = 0;
    ::waitpid(run, &status, 0);
    // Looked up after waitpid, so a companion found here has outlived its run. It is killed before
    // the checks, so a failing test leaves no process behind.
    const auto left_running = tt::processes_running(program);
    for (const auto pid : left_running) ::kill(static_cast<pid_t>(pid), SIGKILL);

    EXPECT_TRUE(closed) << "the pipe stayed open after the run:\n" << written;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(written.find("执行 init 脚本失败: Is a directory (os error 21)"), std::string::npos) << written;
    EXPECT_TRUE(left_running.empty());
    // symlink_status does not follow links, so a link to a folder put in place of run.pid would
    // fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / "run.pid")));
    EXPECT_EQ(tt::read_file(dir_ / "run.pid" / "notes"), "the user's");
    // The package's only request is log_call, so a missing log shows the run stopped before making
    // it.
    EXPECT_FALSE(fs::exists(dir_ / "calls.log"));
}
