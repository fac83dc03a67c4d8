/*
 * Checks how desktop shortcuts are named, written and refused by creating real files in a scratch
 * folder and reading them back. The fixture points TOVIK_DESKTOP_DIR into that folder, and
 * create_desktop_shortcut looks the folder up there, while make_desktop_shortcut is handed its
 * folder directly. One test installs a writer that records the request instead of writing a
 * launcher file. The last two tests give run_shortcut_script small shell scripts as its runner, to
 * see the arguments, the environment and the error texts.
 */
#include "install/desktop_shortcut.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/shortcut_writer.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

TEST(ShortcutLinkBaseName, CapitalFirstLetterAndSafeCharacters) {
    // Capitalizing can lengthen a name, since the capital of "ß" is "SS". Unsafe characters turn
    // into one hyphen apiece and runs are not merged: the six between x and y give six hyphens.
    const std::pair<const char*, const char*> cases[] = {
        {"ostrax", "Ostrax"},          {"ßtudio", "SStudio"}, {"a:b/c\\d", "A-b-c-d"},
        {"x*?\"<>|y", "X------y"},     {"écrire", "Écrire"},  {"工具", "工具"},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(shortcut_link_base_name(name), base) << name;
}

class DesktopShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the folder name makes the tests notice a path that is written without
        // quotes or split in two.
        fs::create_directories(dir_ / "app dir");
        write_file(program_, "#!/bin/sh\n");
    }

    // Must stay the first member: program_ and desktop_env_ are initialized from it, in the order
    // of declaration.
    ScratchDir dir_;
    fs::path program_ = dir_ / "app dir" / "ostrax.exe";
    // Neither "new" nor "desktop" exists yet, so a shortcut can only appear there if the code
    // creates both levels.
    ScopedEnv desktop_env_{"TOVIK_DESKTOP_DIR", (dir_ / "new" / "desktop").string()};
};

TEST_F(DesktopShortcutTest, WritesAnEscapedLauncherFileIntoTheConfiguredFolderItCreates) {
    // The blanks around the name are trimmed for both uses, but only the file name gets the
    // capital: the file is Ostrax.desktop and its Name entry stays ostrax.
    auto shortcut = create_desktop_shortcut("  ostrax ", program_);
    ASSERT_TRUE(shortcut) << shortcut.error().chain();
    EXPECT_EQ(*shortcut, dir_ / "new" / "desktop" / "Ostrax.desktop");
    EXPECT_EQ(read_file(*shortcut), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=ostrax\n"
                                    "Exec=\"" + program_.string() + "\"\nPath=" + (dir_ / "app dir").string() +
                                        "\nIcon=" + program_.string() + "\nTerminal=false\n");
    // Desktops may refuse to start a launcher file that is not executable, so the owner's execute
    // bit is part of the result.
    EXPECT_NE(fs::status(*shortcut).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(DesktopShortcutTest, SpecialCharactersInTheProgramPathAreQuotedAndEscaped) {
    const fs::path odd = dir_ / "a \"q\" $HOME `x` 100% b\\c";
    fs::create_directories(odd);
    write_file(odd / "p.exe", "");
    auto shortcut = make_desktop_shortcut(dir_ / "desk", "p", odd / "p.exe");
    ASSERT_TRUE(shortcut) << shortcut.error().chain();
    const std::string text = read_file(*shortcut);
    const std::string base = dir_.path().string();
    // Exec is escaped twice. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, then the rules for string values double each backslash. So one backslash in the
    // path becomes two and then four in the file. A percent sign is doubled because a single one
    // starts a field code.
    EXPECT_NE(text.find("Exec=\"" + base + "/a \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` 100%% b\\\\\\\\c/p.exe\"\n"),
              std::string::npos)
        << text;
    // Path is a plain string value without quoting, so only the backslash is doubled, once;
    // quotes, dollar and percent stay as they are.
    EXPECT_NE(text.find("Path=" + base + "/a \"q\" $HOME `x` 100% b\\\\c\n"), std::string::npos) << text;
}

TEST_F(DesktopShortcutTest, RefusedInputsAndMissingPieces) {
    const fs::path with_newline = dir_ / "line\nbreak.exe";
    write_file(with_newline, "");
    struct Case {
        std::string name;
        fs::path program;
        std::string error;
    };
    const Case cases[] = {
        {" \t", program_, "应用名为空，无法创建桌面快捷方式"},
        {"ostrax", dir_ / "missing.exe", "应用不存在，无法创建桌面快捷方式: " + (dir_ / "missing.exe").string()},
        {"bad\x1b" "name", program_, "快捷方式参数含控制字符: bad\\u{1b}name"},
        {"ok", with_newline, "快捷方式参数含控制字符: " + with_newline.parent_path().string() + "/line\\u{a}break.exe"},
    };
    for (const auto& c : cases) {
        auto shortcut = make_desktop_shortcut(dir_ / "desk", c.name, c.program);
        ASSERT_FALSE(shortcut) << c.error;
        EXPECT_EQ(shortcut.error().chain(), c.error);
    }
    // The name "ok" is valid and only its program path is refused, so this shows that the refusal
    // comes before the file is written.
    EXPECT_FALSE(fs::exists(dir_ / "desk" / "Ok.desktop"));
}

TEST_F(DesktopShortcutTest, ARelativeProgramIsMadeAbsoluteWithItsFolderAsWorkingFolder) {
    ScopedCurrentDir cwd(dir_.path());
    platform::ShortcutRequest seen;
    // While this writer is in scope it receives the request and returns the link path without
    // creating anything, so the checks below look at the request itself.
    platform::ScopedShortcutWriter writer([&](const platform::ShortcutRequest& request) -> Result<fs::path> {
        seen = request;
        return request.link;
    });
    auto shortcut = create_desktop_shortcut("ostrax", fs::path("app dir") / "ostrax.exe");
    ASSERT_TRUE(shortcut);
    // The request names a .lnk file, where the launcher files of the other tests end in .desktop.
    EXPECT_EQ(seen.link, dir_ / "new" / "desktop" / "Ostrax.lnk");
    EXPECT_EQ(seen.target, program_);
    EXPECT_EQ(seen.working_dir, dir_ / "app dir");
}

TEST_F(DesktopShortcutTest, AnEmptyDesktopVariableFallsBackToTheUsersDesktop) {
    // An empty variable counts as unset. The search then goes on to XDG_DESKTOP_DIR, to the
    // Desktop folder under HOME, and ends in an error when HOME is missing too.
    ScopedEnv empty("TOVIK_DESKTOP_DIR", "");
    ScopedEnv xdg("XDG_DESKTOP_DIR", (dir_ / "xdg-desktop").string());
    auto shortcut = create_desktop_shortcut("ostrax", program_);
    ASSERT_TRUE(shortcut) << shortcut.error().chain();
    EXPECT_EQ(*shortcut, dir_ / "xdg-desktop" / "Ostrax.desktop");

    ScopedEnv no_xdg("XDG_DESKTOP_DIR", std::nullopt);
    // Cleared as well, so that desktop settings of the machine running the test cannot answer
    // before HOME does.
    ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", (dir_ / "home").string());
    EXPECT_EQ(create_desktop_shortcut("ostrax", program_).value(), dir_ / "home" / "Desktop" / "Ostrax.desktop");

    ScopedEnv no_home("HOME", std::nullopt);
    auto none = create_desktop_shortcut("ostrax", program_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().chain(), "无法获取桌面目录");
}

// The script runner gets the values only through its environment.
TEST_F(DesktopShortcutTest, ScriptRunnerGetsFixedArgumentsAndTheValuesInItsEnvironment) {
    const fs::path runner = dir_ / "runner";
    // The script records its arguments, with a bar after each, beside the link and writes the two
    // values into the link itself. It has to create the link, because a runner that leaves none
    // counts as failed.
    write_file(runner,
               "#!/bin/sh\n"
               "printf '%s|' \"$@\" > \"$TOVIK_LNK.args\"\n"
               "printf '%s\\n%s\\n' \"$TOVIK_TARGET\" \"$TOVIK_WORKDIR\" > \"$TOVIK_LNK\"\n");
    fs::permissions(runner, fs::perms::owner_all);
    // A shell or PowerShell would expand the $(x) and trip over the quotes if this name were
    // pasted into the script text. Passed through the environment, it arrives unchanged.
    const platform::ShortcutRequest request{.link = dir_ / "My $(x) 'app'.lnk",
                                            .display_name = "x",
                                            .target = program_,
                                            .working_dir = dir_ / "app dir"};
    auto made = platform::run_shortcut_script(runner, request);
    ASSERT_TRUE(made) << made.error().chain();
    EXPECT_EQ(*made, request.link);
    EXPECT_EQ(read_file(request.link), program_.string() + "\n" + (dir_ / "app dir").string() + "\n");
    const std::string args = read_file(request.link.string() + ".args");
    // The bars show where arguments end: the whole script follows -Command as a single argument.
    EXPECT_TRUE(args.starts_with("-NoProfile|-NonInteractive|-Command|$ws = New-Object -ComObject WScript.Shell; "))
        << args;
    EXPECT_TRUE(args.ends_with("$sc.IconLocation = $env:TOVIK_TARGET; $sc.Save()|")) << args;
}

TEST_F(DesktopShortcutTest, ScriptRunnerFailures) {
    const fs::path failing = dir_ / "failing";
    // The error must carry what the runner wrote to standard error, with the blanks around it
    // trimmed.
    write_file(failing, "#!/bin/sh\necho '  拒绝访问 ' >&2\nexit 3\n");
    const fs::path silent = dir_ / "silent";
    // Exit code 0 is not enough: the link must exist afterwards, and this runner makes none.
    write_file(silent, "#!/bin/sh\nexit 0\n");
    for (const auto& p : {failing, silent}) fs::permissions(p, fs::perms::owner_all);
    const platform::ShortcutRequest request{.link = dir_ / "A.lnk", .display_name = "a", .target = program_,
                                            .working_dir = dir_.path()};
    EXPECT_EQ(platform::run_shortcut_script(failing, request).error().chain(), "创建快捷方式失败: 拒绝访问");
    EXPECT_EQ(platform::run_shortcut_script(silent, request).error().chain(),
              "快捷方式未生成: " + request.link.string());
    auto missing = platform::run_shortcut_script(dir_ / "no-such-runner", request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().links().front(), "调用 PowerShell 创建快捷方式失败");
    // The cause below the first link comes from the failed start, so only its presence is checked,
    // not its wording.
    EXPECT_GE(missing.error().links().size(), 2u);
}

}  // namespace
}  // namespace tovik
