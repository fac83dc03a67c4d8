#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "package_setup/companion.hpp"
#include "package_setup/init_scripts.hpp"
#include "setup_fixture.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using namespace tovik::testing;
namespace fs = std::filesystem;

namespace {

// Each run of this file adds one {"n":1} line to calls.log, so the number of lines is the number
// of runs.
constexpr const char* logged_setup = R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"n": 1}}]})";

// An application directory named by TOVIK_APP_DIR, with the fixture library
// and a companion stand-in that listens on the port. The tests run in the
// application directory, as the update engine does.
class InitScripts : public ::testing::Test {
protected:
    InitScripts() {
        place_setup_library(app_.dir.path(), "fixture");
        write_file(app_.dir / "companion-port", std::to_string(app_.port));
        place_companion(app_.dir.path(), TOVIK_COMPANION_LISTENS);
    }

    fs::path package_file(std::string_view rel, std::string_view content) const {
        return tovik::test_support::write_file(app_.dir.path(), rel, content);
    }
    std::string calls_log() const { return read_file(app_.dir / "calls.log"); }
    std::string port_text() const { return std::to_string(app_.port); }

    CompanionApp app_;
    ScopedEnv app_dir_{"TOVIK_APP_DIR", app_.dir.path().string()};
    ScopedCurrentDir inside_{app_.dir.path()};
    ScopedConsoleCapture console_;
};

}  // namespace

TEST_F(InitScripts, NoJobsStartNothing) {
    ASSERT_TRUE(run_init_scripts({}));
    // With no jobs the companion is not started either; start-args would be its trace.
    EXPECT_EQ(console_.out(), "  没有需要执行的 init 脚本\n");
    EXPECT_FALSE(fs::exists(app_.dir / "start-args"));
}

TEST_F(InitScripts, CompanionRunsAroundAJobWithoutFiles) {
    // A package with an empty list of files still counts as one, and the companion is started and
    // stopped around it.
    ASSERT_TRUE(run_init_scripts({InitScriptJob{"web/a", {}}}));
    const std::string out = console_.out();
    // Cuts out the digits between "(PID: ", which is 6 characters long, and ") 已启动". For "(PID:
    // 4711) 已启动" the length comes to 10 - 6 = 4. The id changes with each run, so it has to be
    // read before the full text can be compared.
    const std::string pid = out.substr(out.find("(PID: ") + 6, out.find(") 已启动") - out.find("(PID: ") - 6);
    EXPECT_EQ(out, "  检测到 1 个 Web 包需要执行 init 脚本，统一处理...\n"
                   "  启动: ./kelmond\n"
                   "  kelmond 端口 " + port_text() + " 已就绪\n"
                   "  kelmond (PID: " + pid + ") 已启动\n"
                   "  执行包: web/a\n"
                   "  没有 init 脚本需要执行\n"
                   "  关闭 kelmond.exe...\n"
                   "  kelmond.exe (PID: " + pid + ") 已停止\n"
                   "  所有 init 脚本执行完成\n");
    EXPECT_EQ(console_.err(), "");
    // The printed line is no proof of the stop, so the process and its record are both checked.
    EXPECT_TRUE(process_gone(static_cast<std::uint32_t>(std::stoul(pid))));
    EXPECT_FALSE(fs::exists(companion_pid_file(app_.dir.path())));
}

TEST_F(InitScripts, MissingCompanionEndsTheBatchBeforeAnyPackage) {
    // Removes the one candidate the fixture placed. The job's setup.json was never written, yet
    // the error names the companion, and the output ends before any package line.
    fs::remove(app_.dir / "kelmond");
    auto result = run_init_scripts({InitScriptJob{"web/a", {"setup.json"}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              "未找到 kelmond（kelmond / kelmond.exe / kelmond.bin / kelmond.arm / kelmond.app）");
    EXPECT_EQ(console_.out(), "  检测到 1 个 Web 包需要执行 init 脚本，统一处理...\n");
}

TEST_F(InitScripts, CompanionIsFoundInTheApplicationDirectory) {
    // update --init does not enter the application directory.
    ScratchDir elsewhere;
    // A rival in the current directory that exits instead of listening. If it were picked,
    // start-args would appear in this folder.
    place_companion(elsewhere.path(), TOVIK_COMPANION_EXITS);
    ScopedCurrentDir away(elsewhere.path());
    package_file("web/a/setup.json", logged_setup);
    // The package path is absolute, so it does not depend on the current directory, which is
    // elsewhere here.
    ASSERT_TRUE(run_init_scripts({InitScriptJob{(app_.dir / "web/a").string(), {"setup.json"}}}));
    EXPECT_TRUE(fs::exists(app_.dir / "start-args"));
    EXPECT_FALSE(fs::exists(elsewhere / "start-args"));
    EXPECT_FALSE(fs::exists(companion_pid_file(elsewhere.path())));
    EXPECT_EQ(calls_log(), "{\"n\":1}\n");
}

TEST_F(InitScripts, EntriesAreReadInsideThePackage) {
    package_file("web/a/setup.json", logged_setup);
    package_file("web/a/sub/init.JSON", logged_setup);
    // Leading "./" parts are dropped, so the first two entries name the same file, yet both run:
    // repeated entries are not merged. The extension is matched without regard to case.
    ASSERT_TRUE(run_init_scripts({InitScriptJob{"web/a", {"./setup.json", "././setup.json", "sub/init.JSON"}}}));
    EXPECT_EQ(calls_log(), "{\"n\":1}\n{\"n\":1}\n{\"n\":1}\n");
    const std::string first_file =
        "  执行包: web/a\n"
        "  执行初始化脚本: web/a/setup.json\n"
        "  读取到 1 个 FFI 请求\n"
        "  [setup 1/1]  -> fixture:log_call\n"
        "  init 脚本执行成功（JSON）\n"
        "  执行初始化脚本: web/a/setup.json\n";
    EXPECT_NE(console_.out().find(first_file), std::string::npos) << console_.out();
    EXPECT_NE(console_.out().find("  执行初始化脚本: web/a/sub/init.JSON\n"), std::string::npos);
    EXPECT_EQ(console_.err(), "");
}

TEST_F(InitScripts, FailedEntriesAreReportedAndTheBatchGoesOn) {
    package_file("web/a/setup.json", logged_setup);
    package_file("web/a/init.js", "console.log(1)");
    package_file("web/a/empty.json", R"({"requests": []})");
    package_file("web/a/none.json", "{}");
    // The file starts with a UTF-8 byte order mark, which is not skipped. It is therefore reported
    // as a parse failure, while the plain {} of none.json parses and has no requests.
    package_file("web/a/bom.json", "\xEF\xBB\xBF{}");
    package_file("web/a/failing.json", R"({"requests": [{"library": "fixture", "symbol": "returns_seven"}]})");
    package_file("web/b/setup.json", logged_setup);
    // A valid setup file that does exist, so running "../../outside.json" would add a third line
    // to calls.log.
    package_file("outside.json", logged_setup);

    auto result = run_init_scripts({
        InitScriptJob{"web/a",
                      {"missing.json", "init.js", "empty.json", "none.json", "bom.json", "failing.json",
                       "../../outside.json", "/etc/passwd.json", "setup.json"}},
        InitScriptJob{"web/b", {"setup.json"}},
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "部分包的 init 脚本执行失败");
    // The last entry of the failing package and the next package both ran.
    EXPECT_EQ(calls_log(), "{\"n\":1}\n{\"n\":1}\n");
    // An exact match: one line for each failed entry, in list order, then a single line for the
    // package. The two unsafe paths are refused for different reasons, the .. component and not
    // being relative.
    EXPECT_EQ(console_.err(),
              "  init 脚本不存在: web/a/missing.json\n"
              "  执行 init 脚本 init.js 失败: 不再支持 JS/TS init 脚本，请改用 setup.json: web/a/init.js\n"
              "  执行 init 脚本 empty.json 失败: JSON init 没有请求: web/a/empty.json\n"
              "  执行 init 脚本 none.json 失败: JSON init 没有请求: web/a/none.json\n"
              "  执行 init 脚本 bom.json 失败: 解析 web/a/bom.json 失败\n"
              "  执行 init 脚本 failing.json 失败: fixture:returns_seven 返回 7（输出缓冲区不足或指针为空）\n"
              "  执行 init 脚本 ../../outside.json 失败: 路径不安全（包含 .. 组件）: ../../outside.json\n"
              "  执行 init 脚本 /etc/passwd.json 失败: 路径不安全（不是相对路径）: /etc/passwd.json\n"
              "  包 web/a 的脚本执行失败: 部分脚本执行失败\n");
    const std::string out = console_.out();
    EXPECT_NE(out.find("  执行包: web/b\n"), std::string::npos);
    // The companion is stopped after failures as well, but the closing success line is left out.
    EXPECT_NE(out.find("  关闭 kelmond.exe...\n  kelmond.exe (PID: "), std::string::npos);
    EXPECT_EQ(out.find("所有 init 脚本执行完成"), std::string::npos);
    EXPECT_FALSE(fs::exists(companion_pid_file(app_.dir.path())));
}

// The record goes after a failed stop; a folder that stands at its name by
// then (an init script's, the user's) is not the record and stays.
TEST_F(InitScripts, FailedStopIsReportedButDoesNotFailTheBatch) {
    const fs::path record = companion_pid_file(app_.dir.path());
    package_file("web/a/setup.json", logged_setup);
    for (const bool folder_at_the_record : {false, true}) {
        SCOPED_TRACE(folder_at_the_record ? "a folder at the record's name" : "the record");
        auto settings = quick_companion_settings(app_.port);
        settings.end_process = [&](std::uint32_t pid) -> Result<void> {
            app_.cleanup.also(pid);
            if (folder_at_the_record) {
                // The swap is done here because end_process is called after the record was written
                // and before the batch removes it.
                fs::remove(record);
                fs::create_directory(record);
            }
            return fail("拒绝访问。");
        };
        // Holds for one round. The callback refers to the loop variable and to record, so it must
        // not be used beyond them.
        ScopedCompanionSettings refusing(settings);
        console_.clear();
        ASSERT_TRUE(run_init_scripts({InitScriptJob{"web/a", {"setup.json"}}}));
        EXPECT_EQ(console_.err(), "  关闭 kelmond.exe 失败: 停止 kelmond.exe 失败: 拒绝访问。\n");
        EXPECT_TRUE(console_.out().ends_with("  关闭 kelmond.exe...\n  所有 init 脚本执行完成\n"));
        // symlink_status looks at the name itself and does not follow a link, so even a dangling
        // link would count as a leftover record below.
        EXPECT_EQ(fs::is_directory(fs::symlink_status(record)), folder_at_the_record);
        if (!folder_at_the_record) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
        }
        // Also removes the empty folder, so the next round and the clean-up find the name free.
        fs::remove(record);
    }
}
