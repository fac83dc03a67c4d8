/*
 * Checks which file in a folder is taken as the program, and how the default install folder falls
 * back as environment values go missing.
 */
#include "install/program_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

TEST(FindToolExecutable, FirstRegularFileInNameOrder) {
    ScratchDir dir;
    EXPECT_EQ(find_tool_executable(dir.path()), std::nullopt);
    // A directory named tovik is no regular file, so the search passes on to tovik.app.
    fs::create_directory(dir / "tovik");
    write_file(dir / "tovik.app", "");
    EXPECT_EQ(find_tool_executable(dir.path()), dir / "tovik.app");
    write_file(dir / "tovik.exe", "");
    EXPECT_EQ(find_tool_executable(dir.path()), dir / "tovik.exe");
    fs::remove(dir / "tovik");
    write_file(dir / "real", "");
    fs::create_symlink(dir / "real", dir / "tovik");
    EXPECT_EQ(find_tool_executable(dir.path()), dir / "tovik");
}

TEST(DefaultInstallDir, LocalDataFolderThenHomeThenRelative) {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(default_install_dir(), "/data/home/Programs/Ostrax");
    {
        ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(default_install_dir(), "/home/user/.local/share/Programs/Ostrax");
    }
    // A relative data folder is passed over like an unset one; without HOME too, the relative
    // ostrax is left.
    ScopedEnv relative_data("XDG_DATA_HOME", "relative");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(default_install_dir(), "ostrax");
    // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
    ScopedEnv odd("XDG_DATA_HOME", "/d\xff");
    EXPECT_EQ(default_install_dir(), "/d\xEF\xBF\xBD/Programs/Ostrax");
}

}  // namespace
}  // namespace tovik
