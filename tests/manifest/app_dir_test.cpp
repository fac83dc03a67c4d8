/*
 * Pins down the order in which resolve_app_dir chooses a folder: the trimmed TOVIK_APP_DIR value,
 * then the current directory if it has an entry named tovik.json, then the folder of the running
 * program. Scoped guards set the variable and the current directory, so each case rules out the
 * earlier sources before testing a later one. The last case also covers a folder set through
 * ScopedAppDirPin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "manifest/app_dir.hpp"
#include "platform/program_path.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScopedEnv;
using tovik::testing::write_file;
using tovik::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The answer expected when no other source applies; here it is the folder of the test executable.
std::string program_folder() { return platform::running_program_path()->parent_path().string(); }

}  // namespace

TEST(AppDir, EnvironmentValueIsTrimmedAndNotChecked) {
    // U+3000 is the ideographic space, so trimming must go beyond ASCII whitespace.
    ScopedEnv env("TOVIK_APP_DIR", " \n\u3000/no/such/dir \t\n");
    EXPECT_EQ(resolve_app_dir().string(), "/no/such/dir");
    // A relative value comes back as written, trailing slash included.
    ScopedEnv relative("TOVIK_APP_DIR", "rel/dir/");
    EXPECT_EQ(resolve_app_dir().string(), "rel/dir/");
}

TEST(AppDir, CurrentDirectoryWithManifest) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedEnv env("TOVIK_APP_DIR", "   ");  // blank: passed over
    // Asked of the system instead of taken from dir, because a temporary path can run through a
    // link that the current directory shows resolved.
    const std::string current = fs::current_path().string();

    EXPECT_EQ(resolve_app_dir().string(), program_folder());

    write_file(dir / "tovik.json", "{}");
    EXPECT_EQ(resolve_app_dir().string(), current);

    fs::remove(dir.path() / "tovik.json");
    fs::create_directory(dir.path() / "tovik.json");  // a folder of that name counts too
    EXPECT_EQ(resolve_app_dir().string(), current);
}

TEST(AppDir, DanglingLinkDoesNotCount) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedEnv env("TOVIK_APP_DIR", std::nullopt);
    // The existence check follows links, so this one counts only once its target is created below.
    fs::create_symlink(dir.path() / "missing", dir.path() / "tovik.json");
    EXPECT_EQ(resolve_app_dir().string(), program_folder());

    write_file(dir / "missing", "{}");
    EXPECT_EQ(resolve_app_dir().string(), fs::current_path().string());
}

TEST(AppDir, InvalidUtf8EnvironmentValueIsPassedOver) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    // The byte 0xff never occurs in valid UTF-8.
    ScopedEnv env("TOVIK_APP_DIR", "/opt/\xff");
    EXPECT_EQ(resolve_app_dir().string(), program_folder());
}

// Both answers come from one process, so a result cached by the first call would fail the second
// check.
TEST(AppDir, EveryCallReadsAfresh) {
    ScratchDir first;
    ScratchDir second;
    write_file(second / "tovik.json", "{}");
    ScopedEnv env("TOVIK_APP_DIR", first.path().string());
    EXPECT_EQ(resolve_app_dir().string(), first.path().string());
    ::unsetenv("TOVIK_APP_DIR");
    ScopedCurrentDir cwd(second.path());
    EXPECT_EQ(resolve_app_dir().string(), fs::current_path().string());
}

// A folder name that is not valid UTF-8 comes back byte for byte, from each
// source that can hold one.
TEST(AppDir, FolderNameKeepsItsBytes) {
    ScratchDir dir;
    // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
    const fs::path odd = dir.path() / "a\xff" "b";
    fs::create_directory(odd);
    write_file(odd / "tovik.json", "{}");
    ScopedEnv env("TOVIK_APP_DIR", std::nullopt);
    {
        ScopedCurrentDir cwd(odd);
        EXPECT_EQ(resolve_app_dir().native(), fs::current_path().native());
        EXPECT_NE(resolve_app_dir().native().find("a\xff" "b"), std::string::npos);
    }
    ScopedAppDirPin pin(odd);
    EXPECT_EQ(resolve_app_dir().native(), odd.native());
}
