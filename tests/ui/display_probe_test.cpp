/*
 * Checks how the window platform is chosen and what is reported when none can be used. Two tests
 * give the probe a made-up environment, plugin folders and reachability answers, so the machine's
 * real display plays no part. The last one starts a child program that really tries to open the
 * update window, and compares its exit code and printed text. All three walk a table of cases.
 */
#include "ui/display_probe.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik::ui {
namespace {

// The lookups hold copies of the arguments, so the result stays valid after the call. A name
// missing from `env` reads as unset, not as empty, and the reachability answers are the same
// whatever display is asked about.
PlatformProbeInputs inputs(std::map<std::string, std::string> env, std::vector<std::string> plugins,
                           bool x_reachable = true, bool wayland_reachable = true) {
    PlatformProbeInputs in;
    in.env = [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    in.platform_plugin_folders = std::move(plugins);
    in.x_display_reachable = [x_reachable](const std::string&) { return x_reachable; };
    in.wayland_socket_reachable = [wayland_reachable](const std::string&) { return wayland_reachable; };
    return in;
}

TEST(WindowPlatformProbe, ListsThePlatformsQtWouldTry) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // The order of the expected names counts. "wayland:option;xcb" is split at the semicolon and
    // loses what follows the colon, giving wayland, then xcb. A Wayland session type under GNOME,
    // without WAYLAND_DISPLAY, gives xcb alone.
    const Case cases[] = {
        {{}, {"xcb"}},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {"offscreen"}},
        {{{"QT_QPA_PLATFORM", "wayland:option;xcb"}}, {"wayland", "xcb"}},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland", "xcb"}},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, {"xcb"}},
    };
    for (const auto& c : cases) EXPECT_EQ(candidate_platforms(inputs(c.env, {})), c.expected);
}

TEST(WindowPlatformProbe, NeedsAPluginAndAReachableDisplay) {
    tovik::testing::ScratchDir plugins;
    // Empty files are enough: cases below expect success although none of these could be loaded as
    // a plugin.
    for (const char* file : {"libqxcb.so", "libqoffscreen.so", "libqwayland-generic.so"}) {
        tovik::testing::write_file(plugins / file, "");
    }
    // The first folder does not exist, so the plugins are found only if the search carries on to
    // the second.
    const std::vector<std::string> folders = {(plugins / "none").string(), plugins.path().string()};
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        bool x_reachable;
        bool wayland_reachable;
        std::optional<std::string> error;
    };
    // One usable candidate is enough: with Wayland unreachable, a reachable X display still gives
    // success. When both fail, the first candidate's error is expected: the last case has no
    // DISPLAY either, yet the message names the Wayland socket, joined from XDG_RUNTIME_DIR and
    // WAYLAND_DISPLAY.
    const Case cases[] = {
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, false, false, std::nullopt},
        {"plugin missing", {{"QT_QPA_PLATFORM", "vnc"}}, true, true, "the Qt platform plugin \"vnc\" is not installed"},
        {"no DISPLAY", {}, true, true, "no X display: DISPLAY is not set"},
        {"X display unreachable", {{"DISPLAY", ":7"}}, false, true, "cannot connect to the X display \":7\""},
        {"X display reachable", {{"DISPLAY", ":7"}}, true, true, std::nullopt},
        {"Wayland first, X as fallback",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1"}, {"DISPLAY", ":0"}}, true, false,
         std::nullopt},
        {"neither reachable", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, true, false,
         "cannot connect to the Wayland display \"/run/user/1/wayland-1\""},
    };
    for (const auto& c : cases) {
        auto probed = probe_window_platform(inputs(c.env, folders, c.x_reachable, c.wayland_reachable));
        if (!c.error) {
            EXPECT_TRUE(probed) << c.what << ": " << probed.error().chain();
        } else {
            // Stops the test on an unexpected success, since the next line reads the error.
            ASSERT_FALSE(probed) << c.what;
            EXPECT_EQ(probed.error().chain(), *c.error) << c.what;
        }
    }
}

// Opening the window where none can be had is an error value, not an end of
// the process, both without a display and without a graphics backend.
TEST(WindowPlatformProbe, OpeningWithoutADisplayOrGraphicsFailsWithAMessage) {
    tovik::testing::ScratchDir app;
    tovik::testing::write_file(app / "tovik.json", R"({"name": "ostrax"})");
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        int exit_code;
        std::string out;
    };
    // The child returns 3 after printing an error chain and 0 after "opened". The two offscreen
    // cases differ only in QT_QUICK_BACKEND: without it an OpenGL context is needed, with
    // "software" the window opens.
    const Case cases[] = {
        {"no display", {{"QT_QPA_PLATFORM", "xcb"}}, 3, "创建更新窗口失败: no X display: DISPLAY is not set\n"},
        {"no such platform", {{"QT_QPA_PLATFORM", "nowhere"}}, 3,
         "创建更新窗口失败: the Qt platform plugin \"nowhere\" is not installed\n"},
        {"no OpenGL offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, 3,
         "创建更新窗口失败: no OpenGL context can be created (QT_QUICK_BACKEND=software draws without one)\n"},
        {"software drawing offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_QUICK_BACKEND", "software"}}, 0,
         "opened\n"},
    };
    for (const auto& c : cases) {
        tovik::testing::ProcessOptions options;
        options.set_env = c.env;
        // Removes the display settings of the session running the tests, so "no display" also
        // holds on a desktop.
        options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
        // An inherited "software" would let the case without OpenGL succeed, so the variable is
        // removed unless the case sets it itself.
        if (!c.env.contains("QT_QUICK_BACKEND")) options.unset_env.push_back("QT_QUICK_BACKEND");
        auto result = tovik::testing::run_process(TOVIK_UI_WINDOW_CHILD, {app.path().string()}, options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
    }
}

}  // namespace
}  // namespace tovik::ui
