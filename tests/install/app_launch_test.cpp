/*
 * Runs real shell scripts under .exe names to check how programs are started, and checks the name
 * helpers with tables of input and expected result. A script and its test talk through files in a
 * scratch folder: the script writes one, and the test polls for it, because a launch returns
 * without waiting for the program. Failures are compared by the text of the error chain, so a
 * change of wording has to be made here too. The launches need /bin/sh and /proc.
 */
#include "install/app_launch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/scoped_current_dir.hpp"
#include "support/returns_within.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The script needs the execute bit to be started through its #! line. fs::permissions replaces the
// whole mode here, it does not add to it.
void make_program(const fs::path& path, const std::string& script) {
    write_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// An empty file counts as not ready, because the shell's > creates the file before echo puts
// anything in it.
bool wait_for_file(const fs::path& path) {
    return testing::wait_until([&] { return !read_file(path).empty(); });
}

// Whether the process exists at all (a zombie counts).
bool process_exists(const std::string& pid) { return fs::exists("/proc/" + pid); }

// Just the last four characters decide: "tool.exe.bak" gets a second suffix, and so does "a.exe "
// because it ends in a space.
TEST(ExeFileName, AddsTheSuffixUnlessItIsThereInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"app", "app.exe"},       {"App.EXE", "App.EXE"}, {"tool.exe.bak", "tool.exe.bak.exe"},
        {"ÖSTRAX.Exe", "ÖSTRAX.Exe"}, {"", ".exe"},       {"a.exe ", "a.exe .exe"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(exe_file_name(name), file) << name;
}

TEST(AppNameCheck, RefusesEmptyNamesAndNamesThatLeaveTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"ostrax", nullptr},      {" ostrax ", nullptr},          {"a.b", nullptr},
        {"", "应用名不能为空"},   {" \t", "应用名不能为空"},       {"../x", "非法应用名: ../x"},
        {"a/b", "非法应用名: a/b"}, {" a\\b ", "非法应用名: a\\b"}, {"a..b", "非法应用名: a..b"},
    };
    // A nullptr error marks an accepted name. Blanks at the ends are dropped before the check, so
    // " \t" counts as empty and " a\b " is reported as a\b.
    for (const auto& [name, error] : cases) {
        auto checked = validate_app_name(name);
        if (error == nullptr) {
            EXPECT_TRUE(checked) << name;
        } else {
            ASSERT_FALSE(checked) << name;
            EXPECT_EQ(checked.error().chain(), error);
        }
    }
}

TEST(LaunchExecutable, StartsTheProgramInItsOwnFolderAndLeavesNoZombie) {
    ScratchDir scratch;
    ScratchDir elsewhere;
    fs::create_directory(scratch / "app");
    // Each file is written under a .tmp name and then renamed, so the test can't read half of it.
    // pid is renamed last, so once it is there, where is too.
    make_program(scratch / "app" / "run.exe",
                 "#!/bin/sh\npwd > where.tmp\necho $$ > pid.tmp\nmv where.tmp where\nmv pid.tmp pid\nexit 7\n");
    // The test stands in another folder, so a program that merely inherited the current directory
    // would write that folder into where, or fail to put its files in app.
    testing::ScopedCurrentDir in(elsewhere.path());
    // A relative path, resolved against the tool's current directory.
    ASSERT_TRUE(launch_executable(fs::relative(scratch / "app" / "run.exe", elsewhere.path())));
    ASSERT_TRUE(wait_for_file(scratch / "app" / "pid"));
    ASSERT_TRUE(wait_for_file(scratch / "app" / "where"));
    EXPECT_EQ(read_file(scratch / "app" / "where"), fs::canonical(scratch / "app").string() + "\n");
    std::string pid = read_file(scratch / "app" / "pid");
    // Drops the newline from echo, which would otherwise end up in the /proc path.
    pid.pop_back();
    // Polled because the script may still be on its way to exit after the rename. A zombie keeps
    // its /proc entry until it is reaped, so the entry going away proves both.
    const bool reaped = testing::wait_until([&] { return !process_exists(pid); });
    EXPECT_TRUE(reaped) << "process " << pid << " left behind";
}

// The program runs until the test lets it end, which it does only once the
// launch has returned: a launch that waited for it would never return.
TEST(LaunchExecutable, ReturnsWhileTheProgramRuns) {
    ScratchDir scratch;
    const fs::path released = scratch / "released";
    make_program(scratch / "slow.exe", "#!/bin/sh\necho up > started\nwhile [ ! -e '" + released.string() +
                                           "' ]; do sleep 0.05; done\necho done > ended\n");
    // Starts as a failure, so a launch that assigns nothing can't pass the check below.
    Result<void> launched = fail("not launched");
    const bool returned = testing::returns_within([&] { launched = launch_executable(scratch / "slow.exe"); },
                                                  [&] { write_file(released, "go"); });
    // Must stay after the timed launch, or the script could end early and hide a launch that
    // waits. A second write does no harm, since the script just tests that the file exists.
    write_file(released, "go");
    EXPECT_TRUE(returned) << "the launch waited for the program to end";
    ASSERT_TRUE(launched) << launched.error().chain();
    EXPECT_TRUE(wait_for_file(scratch / "started"));
    // Written after the release, so it also shows that the program outlived the launch call.
    EXPECT_TRUE(wait_for_file(scratch / "ended"));
}

TEST(LaunchExecutable, ReportsAMissingOrUnstartableProgram) {
    ScratchDir scratch;
    auto missing = launch_executable(scratch / "none.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "应用不存在: " + (scratch / "none.exe").string());

    write_file(scratch / "plain.exe", "not a program");
    // With no execute bit set for anyone, starting the file fails with EACCES even for root. The
    // file exists, so this gets past the "not there" error tested above.
    fs::permissions(scratch / "plain.exe", fs::perms::owner_read | fs::perms::owner_write);
    auto refused = launch_executable(scratch / "plain.exe");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "启动应用失败: " + (scratch / "plain.exe").string() + ": " + Error::from_errno(EACCES).chain());

    // The length 2 keeps the NUL in the string. Cut at the NUL, the path would name plain.exe,
    // which exists, and the error would be the one for a failed start.
    const std::string with_nul = (scratch / "plain.exe").string() + std::string("\0x", 2);
    auto nul = launch_executable(fs::path(with_nul));
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().chain().starts_with("应用不存在: ")) << nul.error().chain();
}

}  // namespace
}  // namespace tovik
