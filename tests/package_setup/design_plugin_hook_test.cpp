/*
 * Checks that registering a plugin calls a function of libary/plugin_lib with the plugin's
 * directory and, when that succeeds, runs the requests of the plugin's setup.json. The fixture
 * libraries leave traces in the application directory: hook.log records the hook calls and
 * calls.log the setup requests. Comparing both logs with the returned data and the console shows
 * what ran, in which form and how often. The hook library is placed by each test that needs it, so
 * that its absence can be tested too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/console.hpp"
#include "package_setup/plugin_hook.hpp"
#include "support/fixture_files.hpp"
#include "support/fixture_programs.hpp"
#include "support/plugin_hook_library.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::test_support::write_file;
using tovik::testing::read_file;
namespace fs = std::filesystem;

namespace {

// An application directory that is also the current directory, with the
// plugin "demo" under plugins/demo and a setup library "setup_lib".
class PluginHook : public ::testing::Test {
protected:
    // The plugin folder is made here because some tests write no file into it, and registration
    // still needs an existing directory to name.
    void SetUp() override {
        fs::create_directories(app_ / "plugins/demo");
        tovik::testing::place_setup_library(app_.path(), "setup_lib");
    }

    void plugin_setup_file(const std::string& text) { write_file(app_.path(), "plugins/demo/setup.json", text); }

    std::string app_dir() const { return app_.path().string(); }
    std::string plugin_dir() const { return (app_ / "plugins/demo").string(); }
    std::string hook_log() const { return read_file(app_ / "hook.log"); }
    std::string calls_log() const { return read_file(app_ / "calls.log"); }

    // Declared before cwd_, whose initialiser reads it.
    tovik::testing::ScratchDir app_;
    tovik::testing::ScopedCurrentDir cwd_{app_.path()};
    ScopedConsoleCapture console_;
};

// Two ways to reach the same function: the first request names library and symbol outright, the
// second gives them through the last segment of its url and the FFI-Symbol header. The numbers 1
// and 2 tell the calls apart in calls.log.
constexpr const char* two_logged_requests =
    R"({"requests": [{"library": "setup_lib", "symbol": "log_call", "body": {"n": 1}},
                     {"url": "https://host/setup_lib", "headers": {"FFI-Symbol": "log_call"}, "body": {"n": 2}}]})";

}  // namespace

TEST_F(PluginHook, InstallHookGetsTheAbsoluteDirectoryThenTheSetupFileRuns) {
    tovik::testing::place_plugin_hook_library(app_.path());
    plugin_setup_file(two_logged_requests);

    // The directory is passed relative on purpose; the reply and hook.log below must both show it
    // made absolute.
    auto data = register_plugin_install(app_dir(), "plugins/demo");
    ASSERT_TRUE(data) << data.error().chain();
    EXPECT_EQ(*data, JsonValue::object({{"dir", plugin_dir()}, {"hook", "install_plugin"}}));
    EXPECT_EQ(hook_log(), "install_plugin {\"dir\":\"" + plugin_dir() + "\"}\n");
    EXPECT_EQ(calls_log(), "{\"n\":1}\n{\"n\":2}\n");
    // The first request has no url, which leaves two spaces before its arrow.
    EXPECT_EQ(console_.out(), "  执行插件 setup.json: " + plugin_dir() + "/setup.json（2 个请求）\n"
                              "  [setup 1/2]  -> setup_lib:log_call\n"
                              "  [setup 2/2] https://host/setup_lib -> setup_lib:log_call\n");
}

TEST_F(PluginHook, UpdateHookAndItsPostForm) {
    tovik::testing::place_plugin_hook_library(app_.path());
    // There is no setup.json in this test, and its absence is not an error.
    auto data = register_plugin_update(app_dir(), plugin_dir());
    ASSERT_TRUE(data) << data.error().chain();
    EXPECT_EQ((*data)["hook"], "update_plugin");
    EXPECT_EQ(hook_log(), "update_plugin {\"dir\":\"" + plugin_dir() + "\"}\n");

    // A library that exports only post_update_plugin serves the update hook but not the install hook.
    tovik::testing::place_plugin_hook_library(app_.path(), tovik::testing::plugin_hook_library_post_update_only);
    data = register_plugin_update(app_dir(), plugin_dir());
    ASSERT_TRUE(data) << data.error().chain();
    EXPECT_EQ((*data)["hook"], "post_update_plugin");
    // Both install names are tried, first the plain one and then its post_ form. The library
    // exports neither, so the error lists the two attempts under the plain name.
    auto install = register_plugin_install(app_dir(), plugin_dir());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().chain(), (app_ / "libary/plugin_lib.dll").string() +
                                           " 缺少符号 install_plugin（尝试: install_plugin, post_install_plugin）");
}

TEST_F(PluginHook, SetupFilesWithoutRequestsPrintNothing) {
    tovik::testing::place_plugin_hook_library(app_.path());
    // The empty string stands for no setup.json at all: the file is removed and not written again.
    // The other two are valid files that hold no requests.
    for (const char* setup : {"", R"({"requests": []})", "{}"}) {
        fs::remove(app_ / "plugins/demo/setup.json");
        if (*setup) plugin_setup_file(setup);
        console_.clear();
        auto data = register_plugin_install(app_dir(), plugin_dir());
        ASSERT_TRUE(data) << setup << ": " << data.error().chain();
        EXPECT_EQ((*data)["hook"], "install_plugin");
        EXPECT_EQ(console_.out(), "") << setup;
    }
}

TEST_F(PluginHook, FailuresStopTheRegistration) {
    struct Case {
        const char* what;
        bool hook_library;
        const char* hook_reply;   // written to the plugin's hook-reply.json when set
        const char* setup;        // the plugin's setup.json when set
        std::string error;
        bool setup_runs;
    };
    const std::string setup_path = plugin_dir() + "/setup.json";
    // The hook comes before the setup requests, so a missing library or a reply with code 500
    // leaves calls.log unwritten. In the third case the first request has already run when the
    // second fails, and its log stays. A setup.json that does not parse sends nothing.
    const Case cases[] = {
        {"no hook library", false, nullptr, two_logged_requests,
         "未找到 libary/plugin_lib（尝试: plugin_lib.dll）", false},
        {"hook reply 500", true, R"({"code": 500, "msg": "boom", "data": {"x": 1}})", two_logged_requests,
         "plugin_lib:install_plugin 失败（code 500）: boom", false},
        {"second request fails", true, nullptr,
         R"({"requests": [{"library": "setup_lib", "symbol": "log_call"}, {"library": "setup_lib", "symbol": "absent"}]})",
         "执行插件 setup.json 失败: " + setup_path + ": " + (app_ / "libary/setup_lib.dll").string() +
             " 缺少符号 absent（尝试: absent, post_absent）",
         true},
        {"setup file not JSON", true, nullptr, "{\"requests\": [",
         "读取插件 setup.json 失败: " + setup_path + ": 解析 " + setup_path + " 失败", false},
    };
    for (const auto& c : cases) {
        // Each round starts without the traces of the last: an old hook-reply.json would repeat
        // the code 500, and the calls.log of "second request fails" would make the next case look
        // as if its requests had run.
        fs::remove(app_ / "libary/plugin_lib.dll");
        fs::remove(app_ / "calls.log");
        fs::remove(app_ / "plugins/demo/hook-reply.json");
        if (c.hook_library) tovik::testing::place_plugin_hook_library(app_.path());
        if (c.hook_reply) write_file(app_.path(), "plugins/demo/hook-reply.json", c.hook_reply);
        plugin_setup_file(c.setup);

        auto data = register_plugin_install(app_dir(), plugin_dir());
        ASSERT_FALSE(data) << c.what;
        // Just the start is compared, because a parse failure goes on with its cause.
        EXPECT_TRUE(data.error().chain().starts_with(c.error)) << c.what << ": " << data.error().chain();
        EXPECT_EQ(fs::exists(app_ / "calls.log"), c.setup_runs) << c.what;
    }
}

TEST_F(PluginHook, AnEmptyPluginDirectoryIsRefused) {
    tovik::testing::place_plugin_hook_library(app_.path());
    // The hook library is in place, so nothing but the empty directory can be the reason. The
    // missing hook.log shows that the refusal comes before the hook is called.
    auto data = register_plugin_install(app_dir(), "");
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().outermost(), "解析插件目录失败");
    EXPECT_FALSE(fs::exists(app_ / "hook.log"));
}
