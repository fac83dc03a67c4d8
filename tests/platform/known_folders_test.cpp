// The desktop folder the launcher goes to: the one the desktop session shows.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScratchDir;

// Gives each test its own home and settings folders. The variables are set after the paths they
// are made from, and go back to their old values before dir_ is destroyed, because members are
// destroyed in reverse order. XDG_DESKTOP_DIR is unset so that the session running the tests
// cannot decide the result. Neither folder exists until a test creates it.
class DesktopDirTest : public ::testing::Test {
protected:
    void write_user_dirs(const std::string& text) {
        fs::create_directories(config_);
        testing::write_file(config_ / "user-dirs.dirs", text);
    }

    ScratchDir dir_;
    fs::path home_ = dir_ / "home";
    fs::path config_ = dir_ / "config";
    ScopedEnv home_env_{"HOME", home_.string()};
    ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.string()};
    ScopedEnv desktop_env_{"XDG_DESKTOP_DIR", std::nullopt};
};

TEST_F(DesktopDirTest, TheSessionsUserDirsFileNamesTheDesktop) {
    struct Case {
        const char* name;
        std::string file;
        fs::path desktop;
    };
    // A usable value is quoted and either absolute or below $HOME; home_ / "Desktop" is the answer
    // when no line is usable, even though that folder does not exist here. Among usable lines the
    // last one wins: "first" loses to the indented line after it, whose \" becomes a plain quote.
    // A later unusable line, such as the bare desk, does not cancel an earlier usable one.
    const Case cases[] = {
        {"localised, under the home folder",
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
         home_ / "桌面"},
        {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
        {"escaped quote, the last line counts",
         "XDG_DESKTOP_DIR=\"$HOME/first\"\n  XDG_DESKTOP_DIR=\"$HOME/say \\\"hi\\\"\"\n", home_ / "say \"hi\""},
        {"relative value ignored", "XDG_DESKTOP_DIR=\"desk\"\n", home_ / "Desktop"},
        {"unquoted value ignored", "XDG_DESKTOP_DIR=$HOME/desk\n", home_ / "Desktop"},
        {"other variable ignored", "XDG_DESKTOP_DIR=\"$XDG_DATA_HOME/desk\"\n", home_ / "Desktop"},
        {"home alone ignored", "XDG_DESKTOP_DIR=\"$HOME\"\n", home_ / "Desktop"},
        {"unclosed quote ignored", "XDG_DESKTOP_DIR=\"$HOME/desk\n", home_ / "Desktop"},
        {"commented out", "# XDG_DESKTOP_DIR=\"$HOME/desk\"\n", home_ / "Desktop"},
        {"a later unusable line keeps an earlier one", "XDG_DESKTOP_DIR=\"$HOME/desk\"\nXDG_DESKTOP_DIR=desk\n",
         home_ / "desk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_user_dirs(c.file);
        EXPECT_EQ(platform::desktop_dir(), std::optional<fs::path>(c.desktop));
    }
}

TEST_F(DesktopDirTest, TheEnvironmentComesFirstAndTheSettingsFolderDefaultsToTheHomes) {
    write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    {
        // Holds for this block only; the variable is unset again for the checks that follow.
        ScopedEnv desktop("XDG_DESKTOP_DIR", (dir_ / "from-env").string());
        EXPECT_EQ(platform::desktop_dir(), std::optional<fs::path>(dir_ / "from-env"));
    }
    // From here on the file in config_ must be ignored. Without a .config folder the answer is the
    // default, and once the file is there the next call finds it, so an earlier answer must not be
    // kept.
    ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(platform::desktop_dir(), std::optional<fs::path>(home_ / "Desktop"));
    fs::create_directories(home_ / ".config");
    testing::write_file(home_ / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
    EXPECT_EQ(platform::desktop_dir(), std::optional<fs::path>(home_ / "Escritorio"));
}

TEST_F(DesktopDirTest, AUserDirsFileNotReadWholeAtOnceNamesNoDesktop) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so a plain
    // read would hang on either. The third file begins with a usable line followed by 17 MiB of
    // '#': getting the default shows that the file is dropped as a whole, not read up to the
    // limit.
    const Case cases[] = {
        {"a FIFO without a writer", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to an endless device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"a file above 16 MiB",
         [](const fs::path& at) {
             testing::write_file(at, "XDG_DESKTOP_DIR=\"$HOME/desk\"\n" + std::string(17u << 20, '#'));
         }},
    };
    fs::create_directories(config_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = config_ / "user-dirs.dirs";
        // Clears what the case before left, since mkfifo and create_symlink fail on a name that
        // exists. It removes the link itself, not the device; otherwise the third case would write
        // its text through the link.
        fs::remove(file);
        c.make(file);
        EXPECT_EQ(platform::desktop_dir(), std::optional<fs::path>(home_ / "Desktop"));
    }
}

}  // namespace
}  // namespace tovik
