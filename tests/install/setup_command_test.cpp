/*
 * Runs the setup command against scratch folders and compares its standard output, standard error,
 * log, Path record and command link with the exact expected text. The SetupCommandTest cases call
 * run_setup_command in this process through run_captured, so a result can be inspected together
 * with what was printed. The last test starts the real program instead and checks exit codes and
 * the installed file. Runs within one test share their folders, so an earlier run's link, log and
 * Path record are the starting state of the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "install/self_install_fixture.hpp"
#include "install/setup_command.hpp"
#include "support/command_run.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::run_captured;
using testing::ScopedEnv;

using SetupCommandTest = testing::SelfInstallTestBase;

TEST_F(SetupCommandTest, TextReportNamesTheProgramThePathAndTheLog) {
    const fs::path dir = scratch_ / "tools";
    const auto installed = "已安装 tovik v0.3.1 到 " + (dir / "tovik").string() + "\n";
    const auto log = "安装日志: " + log_path().string() + "\n";
    const std::string check = "验证: 新开 cmd 执行 tovik --version\n";
    // This hint goes to standard error, apart from the report, and appears while the folder of the
    // command link is missing from PATH. It concerns the environment variable, not the stored user
    // Path, so it shows up even when the stored Path needs no change.
    const std::string hint = "提示: 请把 " + command_link().parent_path().string() + " 加入 PATH（新的登录会话会自动加入）\n";
    struct Case {
        const char* name;
        bool no_path;
        std::string path_line;
        std::string err;
    };
    // The order matters because the cases install into the same folder: the first run adds it to
    // the Path record, so the second finds it there and reports no change. With no_path both the
    // Path line and the hint are dropped.
    const Case cases[] = {
        {"Path written", false, "已加入用户 PATH；请打开新的终端后再运行 tovik\n", hint},
        {"Path already holds the folder", false, "用户 PATH 无需修改（已包含安装目录或写入失败，详见日志）\n", hint},
        {"--no-path", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir, .no_path = c.no_path});
        ASSERT_TRUE(run.result) << run.result.error().message;
        EXPECT_EQ(run.out, installed + c.path_line + log + check);
        EXPECT_EQ(run.err, c.err);
    }
    // Checked after the whole series, so it shows that repeated installs leave the link pointing
    // at the installed program.
    EXPECT_EQ(fs::read_symlink(command_link()), dir / "tovik");
}

// A new shell finds the program through the link; what stands in its way is said on standard error.
TEST_F(SetupCommandTest, TheLinkFolderOffThePathIsHintedAndAUsersFileIsLeftWithAWarning) {
    const fs::path dir = scratch_ / "tools";
    {
        SCOPED_TRACE("the link's folder already on PATH");
        // With the link's folder on PATH a new shell can already find the program, so the hint
        // checked for above must be gone.
        ScopedEnv path("PATH", "/usr/bin:" + command_link().parent_path().string());
        auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir});
        ASSERT_TRUE(run.result) << run.result.error().message;
        EXPECT_EQ(run.err, "");
    }
    {
        SCOPED_TRACE("a user's own file where the link goes");
        // The install in the block above left its link here, and it has to go before a plain file
        // can stand in its place.
        fs::remove(command_link());
        testing::write_file(command_link(), "mine");
        auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir, .json = true});
        ASSERT_TRUE(run.result) << run.result.error().message;
        // The warning stays on standard error in JSON mode too. The exact comparison also shows
        // that no PATH hint follows it when no link was made.
        EXPECT_EQ(run.err, "警告: " + command_link().string() + " 已存在且不是指向 tovik 的链接，未创建命令链接\n");
        EXPECT_EQ(testing::read_file(command_link()), "mine");
        // The warning is the last log entry but one, as the run logs something after it. With
        // fewer than two entries the index wraps round and at() throws instead of reading outside
        // the vector.
        EXPECT_EQ(log_texts().at(log_texts().size() - 2),
                  command_link().string() + " 已存在且不是指向 tovik 的链接，未创建命令链接");
    }
}

// Without the link a new shell does not find the program, whatever the Path
// record says: the Path is not counted as updated, and the log says why.
TEST_F(SetupCommandTest, WithoutALinkThePathIsNotReportedAsUpdated) {
    const fs::path dir = scratch_ / "tools";
    const std::string not_updated = "用户 PATH 无需修改（已包含安装目录或写入失败，详见日志）\n";
    {
        SCOPED_TRACE("the user's own link to a program named tovik");
        fs::create_directories(scratch_ / "scripts");
        testing::write_file(scratch_ / "scripts" / "tovik", "the user's script");
        fs::create_directories(command_link().parent_path());
        // The target's file name is also tovik, but it lies outside the install folder. A matching
        // name alone must not make setup take the link for its own and replace it.
        fs::create_symlink(scratch_ / "scripts" / "tovik", command_link());

        auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir});
        ASSERT_TRUE(run.result) << run.result.error().message;
        // read_symlink looks at the link itself, so this shows that setup did not point it
        // elsewhere.
        EXPECT_EQ(fs::read_symlink(command_link()), scratch_ / "scripts" / "tovik");
        EXPECT_NE(run.out.find(not_updated), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("已加入用户 PATH"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "警告: " + command_link().string() + " 已存在且不是指向 tovik 的链接，未创建命令链接\n");
        const auto texts = log_texts();
        // The log holds both facts: the Path record was written and the link was not made. The
        // report above still counts the Path as not updated, so the log is where the two can be
        // told apart.
        EXPECT_NE(std::find(texts.begin(), texts.end(), "已写入用户 PATH"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            command_link().string() + " 已存在且不是指向 tovik 的链接，未创建命令链接"),
                  texts.end());

        auto json = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir, .json = true});
        ASSERT_TRUE(json.result) << json.result.error().message;
        EXPECT_NE(json.out.find("\"path_updated\":false"), std::string::npos) << json.out;
    }
    {
        SCOPED_TRACE("no home folder");
        // Starting without the data folder makes setup create its record and log again, so the
        // checks below do not rest on the run above.
        fs::remove_all(data_);
        ScopedEnv no_home("HOME", std::nullopt);
        auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir});
        ASSERT_TRUE(run.result) << run.result.error().message;
        // The missing home folder costs only the link: the install succeeds and the Path record is
        // still written, holding the install folder alone.
        EXPECT_EQ(testing::read_file(path_record()), dir.string());
        EXPECT_NE(run.out.find(not_updated), std::string::npos) << run.out;
        const auto texts = log_texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "已写入用户 PATH"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "无法确定用户主目录，未创建命令链接"), texts.end());
    }
}

TEST_F(SetupCommandTest, JsonReportIsOneLineWithItsMembersInKeyOrder) {
    const fs::path dir = scratch_ / "tools";
    auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = dir, .json = true});
    ASSERT_TRUE(run.result) << run.result.error().message;
    // The whole line is compared, so member order, spacing and the final newline are all fixed.
    // The paths are inserted unescaped, which works while the scratch path holds no character that
    // JSON escapes.
    EXPECT_EQ(run.out, "{\"log\":\"" + log_path().string() + "\",\"path\":\"" + (dir / "tovik").string() +
                           "\",\"path_updated\":true,\"source\":\"bundled\",\"version\":\"0.3.1\"}\n");
    // The hint stays off standard output, which therefore remains a single JSON line for a program
    // to parse.
    EXPECT_EQ(run.err,
              "提示: 请把 " + command_link().parent_path().string() + " 加入 PATH（新的登录会话会自动加入）\n");
}

TEST_F(SetupCommandTest, FailureIsCodeOneWithTheWholeChain) {
    // A plain file where the install folder should go makes creating the folder fail. The expected
    // text stops after the path and colon, leaving the system's own wording open.
    testing::write_file(scratch_ / "in-the-way", "");
    auto run = run_captured(&run_setup_command, SetupArgs{.offline = true, .dir = scratch_ / "in-the-way"});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    EXPECT_TRUE(run.result.error().message.starts_with("安装 tovik 失败: 创建安装目录失败: " +
                                                       (scratch_ / "in-the-way").string() + ": "))
        << run.result.error().message;
    EXPECT_EQ(run.out, "");
}

TEST(SetupProgram, InstallsTheRunningProgramAndExitsWithItsCode) {
    testing::ScratchDir scratch;
    // The child process gets its own data, home and config locations, so the run does not touch
    // those of the user who starts the tests.
    const testing::ProcessOptions options{.set_env = {{"XDG_DATA_HOME", (scratch / "data").string()},
                                                      {"HOME", (scratch / "home").string()},
                                                      {"TOVIK_CONFIG", (scratch / "config.toml").string()}}};
    auto ok = testing::run_tovik({"setup", "--offline", "--dir", (scratch / "tools").string(), "--no-path"}, options);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "已安装 tovik v0.3.1 到 " + (scratch / "tools" / "tovik").string() + "\n安装日志: " +
                          (scratch / "data" / "tovik" / "logs" / "install.log").string() +
                          "\n验证: 新开 cmd 执行 tovik --version\n");
    // The installed file must equal the built program byte for byte and be executable, here with
    // mode 0755.
    EXPECT_EQ(testing::read_file(scratch / "tools" / "tovik"), testing::read_file(TOVIK_BINARY));
    EXPECT_EQ(testing::file_mode_of(scratch / "tools" / "tovik"), "0755");

    // The installed copy installing itself again.
    auto again = testing::run_process((scratch / "tools" / "tovik").string(),
                                      {"setup", "--dir", (scratch / "tools").string(), "--no-path", "--json"}, options);
    // The running program is already the file to be installed, so the source is reported as
    // "inplace", where the offline run in the JSON test above reports "bundled".
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("\"source\":\"inplace\""), std::string::npos) << again.out;

    // The target folder is the installed program itself, a plain file, so creating the folder
    // fails. The error goes to standard error with exit code 1, and standard output stays empty.
    auto failed = testing::run_tovik({"setup", "--offline", "--dir", (scratch / "tools" / "tovik").string()}, options);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("安装 tovik 失败: 创建安装目录失败: ")) << failed.err;
}

}  // namespace
}  // namespace tovik
