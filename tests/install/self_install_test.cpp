/*
 * Runs self_install from start to finish inside the fixture's scratch folders and checks its
 * outcome, the installed bytes, the log, the Path record, the command link and the message boxes.
 * A run logs its start and folder, refuses an unsuitable target, puts the program in place, then
 * handles the Path record and the link and logs its end. Failures up to the placing of the program
 * end the run, while later ones are only logged or shown. Many tests pick log lines by their
 * position in that order, so a new log line shifts their indexes. The last test exercises the log
 * writer alone, under a fixed clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>

#include "base/clock.hpp"
#include "files/held_working_entry.hpp"
#include "files/working_names.hpp"
#include "install/self_install.hpp"
#include "install/self_install_log.hpp"
#include "install/self_install_fixture.hpp"
#include "support/faulty_file_operations.hpp"
#include "support/returns_within.hpp"
#include "support/scoped_current_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

using SelfInstallTest = testing::SelfInstallTestBase;

TEST_F(SelfInstallTest, OfflineInstallCopiesTheRunningProgramAndRegistersTheFolder) {
    auto r = self_install({.offline = true});
    ASSERT_TRUE(r) << r.error().chain();
    const auto target = default_dir() / "tovik";
    EXPECT_EQ(r->version, "0.3.1");
    EXPECT_EQ(r->source, InstallSource::bundled);
    EXPECT_EQ(r->exe_path, target);
    EXPECT_EQ(r->log_path, log_path());
    EXPECT_TRUE(r->path_updated);
    EXPECT_EQ(testing::read_file(target), running_bytes_);
    // The mode is set by the install and not taken over from the source: the in-place test below
    // shows the running program with mode 0700.
    EXPECT_EQ(testing::file_mode_of(target), "0755");
    EXPECT_EQ(leftovers(default_dir()), std::vector<std::string>{});
    EXPECT_EQ(testing::read_file(path_record()), default_dir().string());
    // This is the full log of a plain run, and the indexes in later tests count from it: 0 start,
    // 1 folder, 2 source of the program, 3 Path, 4 command link, 5 end.
    EXPECT_EQ(log_texts(), (std::vector<std::string>{
                               "==== tovik setup 开始 ====",
                               "安装目录: " + default_dir().string(),
                               "使用内置版本: v0.3.1",
                               "已写入用户 PATH",
                               command_link_line(target),
                               "==== tovik setup 完成 ====",
                           }));
    EXPECT_EQ(fs::read_symlink(command_link()), target);
    // A run that was not started by a double click reports through its result and the log alone.
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(console_.err(), "");
    EXPECT_EQ(boxes_->shown, std::vector<testing::ScriptedMessageBoxes::Shown>{});
}

TEST_F(SelfInstallTest, SecondInstallReplacesTheProgramLeavesNoOldCopyAndAppendsToTheLog) {
    const fs::path dir = scratch_ / "tools";
    // Gives the second run a folder that is already registered and a log that already holds six
    // lines.
    ASSERT_TRUE(self_install({.offline = true, .dir = dir}));
    testing::write_file(dir / "tovik", "an older build");
    testing::write_file(dir / "tovik.exe.old", "left over");
    // Carries this process's own id, yet no run holds it, so it counts as a leftover like the
    // others.
    testing::write_file(dir / (".tovik-download." + std::to_string(::getpid())), "left over");
    // Working entries that no run holds, whatever process id they carry, and
    // one that a living run holds.
    testing::write_file(dir / ".tovik-download.3999999", "a dead run's");
    fs::create_directories(dir / ".tovik-s3-3999999");
    testing::write_file(dir / ".tovik-s3-3999999" / "tovik", "a dead run's");
    // The handle lives until the test ends, and that hold is what protects the file. The process
    // id in its name plays no part.
    auto living = HeldWorkingEntry::create_file(dir / ".tovik-download.2");
    ASSERT_TRUE(living) << living.error().chain();
    // A file of the user's that only looks like self-update's staging file.
    testing::write_file(dir / ".notes.download.3999999", "mine");

    auto r = self_install({.offline = true, .dir = dir});
    ASSERT_TRUE(r) << r.error().chain();
    // False means that nothing had to be written, not that writing failed: the folder was in the
    // record already.
    EXPECT_FALSE(r->path_updated);
    EXPECT_EQ(testing::read_file(dir / "tovik"), running_bytes_);
    EXPECT_EQ(testing::read_file(dir / ".notes.download.3999999"), "mine");
    // Its content has been checked, so it is taken away to leave the list below with setup's own
    // names only.
    fs::remove(dir / ".notes.download.3999999");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{".tovik-download.2"});
    EXPECT_EQ(testing::read_file(path_record()), dir.string());
    const auto texts = log_texts();
    // Six lines from each run. Index 6 is thus the first line of the second run and index 9 its
    // Path line.
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts[6], "==== tovik setup 开始 ====");
    EXPECT_EQ(texts[9], "用户 PATH 已包含安装目录，无需修改");
    EXPECT_EQ(texts[10], command_link_line(dir / "tovik"));
    EXPECT_EQ(texts[11], "==== tovik setup 完成 ====");
}

TEST_F(SelfInstallTest, RunningTheInstalledProgramItselfSkipsTheReplacement) {
    // The same file whatever the spelling of its path: through "." and "..", through
    // a linked folder and relative to the current directory.
    fs::create_directory_symlink(build_dir_, scratch_ / "linked");
    // Gives the relative spelling "build" its meaning; the other spellings are absolute.
    testing::ScopedCurrentDir cwd(scratch_.path());
    const fs::path spellings[] = {build_dir_, build_dir_ / "." / ".." / "build", scratch_ / "linked", "build"};
    for (const auto& dir : spellings) {
        SCOPED_TRACE(dir);
        auto r = self_install({.dir = dir, .no_path = true});
        ASSERT_TRUE(r) << r.error().chain();
        // No copy is made from a file onto itself. The offline option is left unset here, and the
        // outcome is still inplace.
        EXPECT_EQ(r->source, InstallSource::inplace);
        EXPECT_EQ(r->version, "0.3.1");
        // The path is given back as the caller spelled it, not resolved to the real file.
        EXPECT_EQ(r->exe_path, dir / "tovik");
        EXPECT_EQ(testing::read_file(running_), running_bytes_);
        // Still the mode from before: skipping the replacement also skips the change to 0755.
        EXPECT_EQ(testing::file_mode_of(running_), "0700");
        EXPECT_EQ(leftovers(build_dir_), std::vector<std::string>{});
    }
    const auto texts = log_texts();
    ASSERT_GE(texts.size(), 3u);
    // The log grows over the four runs, so index 2 belongs to the first spelling.
    EXPECT_EQ(texts[2], "当前运行的就是目标位置的 tovik，跳过文件替换");
}

TEST_F(SelfInstallTest, ProgramNamedInOtherLetterCaseIsAnotherFile) {
    const fs::path capital = build_dir_ / "Tovik";
    fs::rename(running_, capital);
    // The rename moved the file, so the running program has to be named anew. "Tovik" and "tovik"
    // can then stand side by side, which needs a file system that tells letter case apart.
    platform::ScopedRunningProgram running(capital);
    auto r = self_install({.offline = true, .dir = build_dir_, .no_path = true});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->source, InstallSource::bundled);
    EXPECT_EQ(testing::read_file(build_dir_ / "tovik"), running_bytes_);
    // The program that is running must survive, as it was the source of the copy and not the file
    // being replaced.
    EXPECT_EQ(testing::read_file(capital), running_bytes_);
}

TEST_F(SelfInstallTest, NoPathLeavesThePathRecordAloneAndMakesNoLink) {
    auto r = self_install({.offline = true, .no_path = true});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_FALSE(r->path_updated);
    EXPECT_EQ(r->command_link, std::nullopt);
    EXPECT_FALSE(fs::exists(path_record()));
    // Not even the folder for the link may be created when the link is not wanted.
    EXPECT_FALSE(fs::exists(command_link().parent_path()));
    const auto texts = log_texts();
    // One line fewer than a plain run: a single line tells of the skipped Path step, and the
    // command link has none.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[3], "按 --no-path 跳过 PATH 修改");
}

TEST_F(SelfInstallTest, RelativeFolderIsInstalledThereAndRegisteredAndLinkedAsAbsolute) {
    testing::ScopedCurrentDir cwd(scratch_.path());
    // The "." in the middle shows the difference: exe_path keeps it, while the record and the link
    // get the absolute path without it. A relative entry there would change its meaning with the
    // current directory.
    auto r = self_install({.offline = true, .dir = fs::path("apps/./tovik")});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exe_path, fs::path("apps/./tovik/tovik"));
    EXPECT_EQ(testing::read_file(scratch_ / "apps" / "tovik" / "tovik"), running_bytes_);
    EXPECT_EQ(testing::read_file(path_record()), (scratch_ / "apps" / "tovik").string());
    EXPECT_EQ(fs::read_symlink(command_link()), scratch_ / "apps" / "tovik" / "tovik");
    EXPECT_EQ(log_texts().at(4), command_link_line(scratch_ / "apps" / "tovik" / "tovik"));
}

TEST_F(SelfInstallTest, PathFailureIsLoggedAndShownToADoubleClickUserButNeverFailsTheInstall) {
    // The record's folder cannot be made: a file stands where it would go.
    fs::create_directories(data_);
    testing::write_file(data_ / "tovik", "");
    const fs::path dir = scratch_ / "tools";
    for (const bool double_click : {false, true}) {
        SCOPED_TRACE(double_click);
        // Both rounds share one set of boxes, so what the first showed must not count in the
        // second.
        boxes_->shown.clear();
        // One yes is enough, since the only question is whether to take the running program's
        // copy. The offline round asks nothing.
        boxes_->answers = {true};
        // A double-click install is always online; the store is not reachable
        // here, so the user takes the running program's copy instead.
        ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:9");
        ScopedSleeper sleeper(std::make_shared<RecordingSleeper>());
        auto r = self_install({.offline = !double_click, .dir = dir, .double_click = double_click});
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_FALSE(r->path_updated);
        EXPECT_EQ(testing::read_file(dir / "tovik"), running_bytes_);
        // The number comes from the system: a file stands where a folder is needed, which is
        // ENOTDIR, 20 on Linux.
        const auto warning = "tovik 已安装到：\n" + dir.string() +
                             "\n\n但写入用户 PATH 失败：\n打开注册表 HKCU\\Environment 失败（错误码 " +
                             std::to_string(ENOTDIR) + "）\n\n请手动把该目录加入 PATH。";
        if (double_click) {
            // The order counts: the question comes while the program is being fetched, the warning
            // only after it has been installed.
            ASSERT_EQ(boxes_->shown.size(), 2u);
            EXPECT_EQ(boxes_->shown[0].kind, "question");
            EXPECT_EQ(boxes_->shown[1], (testing::ScriptedMessageBoxes::Shown{"tovik 安装", warning, "information"}));
        } else {
            EXPECT_EQ(boxes_->shown, std::vector<testing::ScriptedMessageBoxes::Shown>{});
        }
    }
}

TEST_F(SelfInstallTest, FatalFailuresEndTheRunWithoutTheEndLine) {
    struct Case {
        const char* name;
        std::function<void(testing::FaultyFileOperations&, const fs::path& dir)> arrange;
        std::string outermost;
        // Null where the case itself removes the earlier program; the checks on the folder's
        // contents are then skipped, because a plain file stands at its path.
        const char* keeper;  // the file that holds the earlier program afterwards
    };
    const fs::path dir = scratch_ / "tools";
    // The copy fault below matches by path, so this has to be the very name that self_install uses
    // later in this process.
    const fs::path working = dir / working_names::setup_download();
    const Case cases[] = {
        {"folder cannot be made",
         [](auto&, const fs::path& d) {
             fs::remove_all(d);
             testing::write_file(d, "a file in the way");
         },
         "创建安装目录失败: " + dir.string(), nullptr},
        {"copy fails",
         [&](testing::FaultyFileOperations& files, const fs::path&) {
             files.fail(testing::FaultyFileOperations::Step::copy, working);
         },
         "复制当前 tovik 失败: " + running_.string(), "tovik"},
        {"old program cannot be kept",
         [](testing::FaultyFileOperations& files, const fs::path& d) {
             // The link and the copy must both fail, or the old program would still be kept by the
             // other way.
             files.fail(testing::FaultyFileOperations::Step::hard_link, d / "tovik.exe.old", ETXTBSY);
             files.fail(testing::FaultyFileOperations::Step::copy, d / "tovik.exe.old", ETXTBSY);
         },
         "备份旧版本失败（文件可能正在运行，请关闭后重试）: " + (dir / "tovik").string(), "tovik"},
        {"new program cannot be moved in",
         [](testing::FaultyFileOperations& files, const fs::path& d) {
             files.fail(testing::FaultyFileOperations::Step::rename, d / "tovik");
         },
         "写入新版本失败: " + (dir / "tovik").string(), "tovik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        // A fresh log for each case, so that its first and last lines belong to this run.
        fs::remove(log_path());
        fs::create_directories(dir);
        testing::write_file(dir / "tovik", "installed before");
        auto files = std::make_shared<testing::FaultyFileOperations>();
        platform::ScopedFileOperations scope(files);
        // Comes last, because the first case undoes the folder that was just prepared.
        c.arrange(*files, dir);

        auto r = self_install({.offline = true, .dir = dir});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), c.outermost);
        // The chain holds at least the install's own message and one cause beneath it.
        EXPECT_GT(r.error().links().size(), 1u) << "the system's error is the cause";
        if (c.keeper) {
            EXPECT_EQ(testing::read_file(dir / c.keeper), "installed before");
        }
        const auto texts = log_texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "==== tovik setup 开始 ====");
        EXPECT_NE(texts.back(), "==== tovik setup 完成 ====");
        // Registration follows the placing of the program, so a run that fails before then must
        // not register the folder.
        EXPECT_FALSE(fs::exists(path_record()));
        EXPECT_FALSE(fs::exists(working));
        if (c.keeper) {
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        }
    }
}

TEST_F(SelfInstallTest, SomethingOtherThanAFileAtTheTargetIsRefusedBeforeAnythingIsMovedOrFetched) {
    const fs::path dir = scratch_ / "tools";
    const fs::path target = dir / "tovik";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path refused;  // the name the refusal gives; the target when empty
    };
    const Case cases[] = {
        // The old copy's name holds only ever a file or a link of an earlier run.
        {"a user's folder at the old copy's name",
         [&] {
             testing::write_file(target, "installed before");
             fs::create_directories(dir / "tovik.exe.old" / "sub");
             // Content below a subfolder, to notice a removal of the whole tree as well as one of
             // the name.
             testing::write_file(dir / "tovik.exe.old" / "sub" / "data.txt", "precious");
         },
         dir / "tovik.exe.old"},
        {"a user's folder",
         [&] {
             fs::create_directories(target);
             testing::write_file(target / "notes.txt", "mine");
         }},
        {"a link that leads nowhere", [&] { fs::create_symlink(dir / "gone", target); }},
        {"a link to a folder",
         [&] {
             // Lies outside dir and so outlasts the clearing between rounds; creating it again in
             // the next round is no error.
             fs::create_directories(scratch_ / "elsewhere");
             fs::create_directory_symlink(scratch_ / "elsewhere", target);
         }},
    };
    // The store is not reachable: an online run that got as far as the store would fail there.
    ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:9");
    for (const auto& c : cases) {
        // The same refusal has to come back in both modes. Online, an error from the store in its
        // place would show that the check came too late.
        for (const bool offline : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (offline ? ", offline" : ", online"));
            fs::remove_all(dir);
            fs::remove(log_path());
            fs::create_directories(dir);
            c.arrange();
            // Looks at the name itself without following a link. Following it would report the
            // link that leads nowhere as missing.
            const auto before = fs::symlink_status(target).type();

            auto r = self_install({.offline = offline, .dir = dir});
            ASSERT_FALSE(r);
            const auto refused = c.refused.empty() ? target : c.refused;
            EXPECT_EQ(r.error().chain(), refused.string() + " 已存在且不是普通文件，未做任何改动；请移走或改名后重试");
            EXPECT_EQ(fs::symlink_status(target).type(), before);
            // is_directory follows links, so the link to a folder would pass too. Only the real
            // folder holds notes.txt.
            if (fs::is_directory(target) && !fs::is_symlink(target)) {
                EXPECT_EQ(testing::read_file(target / "notes.txt"), "mine");
            }
            if (!c.refused.empty()) {
                EXPECT_EQ(testing::read_file(target), "installed before");
                EXPECT_EQ(testing::read_file(c.refused / "sub" / "data.txt"), "precious");
            }
            EXPECT_EQ(leftovers(dir), c.refused.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.refused.filename().string()});
            // The refusal falls between the folder line and the line that names the program's
            // source, so the log ends after two lines.
            EXPECT_EQ(log_texts(), (std::vector<std::string>{"==== tovik setup 开始 ====", "安装目录: " + dir.string()}));
        }
    }
}

// An install folder this user may not write: the failure keeps its text and
// names the file that could not be written. Run by a user without the right
// to write there (as root, in a child that gives up root first).
TEST_F(SelfInstallTest, ReadOnlyFolderFailureNamesTheFileThatCouldNotBeWritten) {
    const fs::path dir = scratch_ / "tools";
    fs::create_directories(dir);
    testing::write_file(dir / "tovik", "installed before");
    fs::permissions(dir, fs::perms(0555));
    // The child may run as another user, who needs the search right on this folder to reach
    // anything below it.
    fs::permissions(scratch_.path(), fs::perms(0711));

    // The child's memory is its own after the fork, so its result has to come back as text through
    // a pipe.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The user id has to go last: once root is given up, the process may no longer change its
        // groups. Exit code 3 keeps a failure here apart from a failed install.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        auto r = self_install({.offline = true, .dir = dir, .no_path = true});
        // The working name carries the child's own tag: it comes first.
        const std::string chain = working_names::setup_download() + "\n" + (r ? "succeeded" : r.error().chain());
        (void)!::write(report[1], chain.data(), chain.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string chain;
    char buffer[512];
    // Reads until the end of the data, which comes only when no writer is left; that is why the
    // parent closed its own writing end first. Reading before waitpid also keeps a child with a
    // long message from blocking on a full pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) chain.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Gives the owner the right to write again, without which the folder's files could not be
    // deleted.
    fs::permissions(dir, fs::perms(0755));

    // The first line is the child's working name and the rest is the error chain, which is
    // compared only after that line has been cut off.
    const auto newline = chain.find('\n');
    ASSERT_NE(newline, std::string::npos) << chain;
    const auto working = dir / chain.substr(0, newline);
    // The name begins with the process id of the child, so the parent could not have worked it out
    // by calling setup_download itself.
    EXPECT_TRUE(working.filename().string().starts_with(".tovik-download." + std::to_string(child) + "-")) << working;
    chain.erase(0, newline + 1);
    // Three levels joined by ": ": the install step, the file that could not be written, and the
    // system's reason, EACCES, which is 13 on Linux.
    EXPECT_EQ(chain, "复制当前 tovik 失败: " + running_.string() + ": 写入 " + working.string() +
                         " 失败: Permission denied (os error 13)");
    EXPECT_EQ(testing::read_file(dir / "tovik"), "installed before");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(SelfInstallTest, ALinkToAFileAtTheTargetIsReplacedLikeAFile) {
    const fs::path dir = scratch_ / "tools";
    fs::create_directories(dir);
    testing::write_file(scratch_ / "elsewhere", "an older build");
    fs::create_symlink(scratch_ / "elsewhere", dir / "tovik");
    auto r = self_install({.offline = true, .dir = dir, .no_path = true});
    ASSERT_TRUE(r) << r.error().chain();
    // The rename puts the new file at the link's own name and does not write through it, so the
    // build it pointed to keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(dir / "tovik"));
    EXPECT_EQ(testing::read_file(dir / "tovik"), running_bytes_);
    EXPECT_EQ(testing::read_file(scratch_ / "elsewhere"), "an older build");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(SelfInstallTest, WithoutALocalDataFolderTheLogAndTheTargetAreRelative) {
    // Both variables have to go: with either of them set there could still be a folder to build
    // absolute paths from.
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The relative paths resolve against the current directory, so this keeps the log and the
    // program inside the scratch folder.
    testing::ScopedCurrentDir cwd(scratch_.path());
    EXPECT_EQ(setup_log_path(), fs::path("tovik-install.log"));

    auto r = self_install({.offline = true});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exe_path, fs::path("tovik/tovik"));
    EXPECT_EQ(r->log_path, fs::path("tovik-install.log"));
    EXPECT_FALSE(r->path_updated);
    EXPECT_EQ(testing::read_file(scratch_ / "tovik" / "tovik"), running_bytes_);
    const auto texts = testing::setup_log_texts(scratch_ / "tovik-install.log");
    // As many lines as a plain run. The Path and link steps each log their failure in their usual
    // place, and the end line still follows.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[1], "安装目录: tovik");
    EXPECT_EQ(texts[3], "写入用户 PATH 失败: 打开注册表 HKCU\\Environment 失败（错误码 " + std::to_string(ENOENT) + "）");
    EXPECT_EQ(texts[4], "无法确定用户主目录，未创建命令链接");
}

// A FIFO at the setup log or at the Path record is the user's own file that
// setup writes: it is never waited on (no one reads it). The log stays
// best-effort; the Path record fails as a refused write does, is logged and
// does not fail the install. (Should setup wait all the same, a reader comes
// after a while, so that the test ends and reports it.)
TEST_F(SelfInstallTest, AFifoAtTheLogOrThePathRecordIsNeverWaitedOn) {
    struct Case {
        const char* name;
        fs::path fifo;
        // A FIFO at the log must not disturb the Path step, while one at the record makes just
        // that step fail.
        bool path_updated;
    };
    const Case cases[] = {
        {"the setup log", log_path(), true},
        {"the Path record", path_record(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the FIFO and the program of the case before. The parent folder goes with them and
        // is made again below.
        fs::remove_all(data_);
        fs::remove_all(default_dir());
        fs::create_directories(c.fifo.parent_path());
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
        // Stays -1 when setup returned in time. Otherwise it holds the reader that was opened to
        // release the waiting writer, and it is closed after the call.
        int late_reader = -1;
        Result<SelfInstallOutcome> r = fail("not run");
        // The second function is the way out of a hang: opening a FIFO for reading with O_NONBLOCK
        // succeeds at once, and a writer stuck in open can then go on.
        const bool in_time = testing::returns_within(
            [&] { r = self_install({.offline = true}); },
            [&] { late_reader = ::open(c.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
        if (late_reader >= 0) ::close(late_reader);
        EXPECT_TRUE(in_time) << "setup waited for a reader of the FIFO";
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(r->path_updated, c.path_updated);
        EXPECT_EQ(testing::read_file(default_dir() / "tovik"), running_bytes_);
        struct stat st{};
        // lstat looks at the name itself: the FIFO must still be there and not have been replaced
        // by an ordinary file.
        ASSERT_EQ(::lstat(c.fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // Only in this case is the log a regular file. With the FIFO at the log's path there are
        // no lines to read back.
        if (c.fifo == path_record()) {
            const auto texts = log_texts();
            ASSERT_GE(texts.size(), 4u);
            // ENXIO is what the system gives for a non-blocking open for writing when a FIFO has
            // no reader.
            EXPECT_EQ(texts[3], "写入用户 PATH 失败: 写入用户 PATH 失败（错误码 " + std::to_string(ENXIO) + "）");
        }
    }
}

TEST(SetupLog, LinesCarryTheLocalTimeAndAreAppended) {
    testing::ScratchDir scratch;
    const auto at = std::chrono::system_clock::from_time_t(1'700'000'000);
    // Holds the time still, so that both lines carry the same stamp however long the test takes.
    ScopedClock clock(std::make_shared<FixedClock>(at));
    const std::time_t t = 1'700'000'000;
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    // The expected stamp is worked out from the same second in local time, so the test holds in
    // whichever time zone it runs. It takes 19 characters and the closing zero, well within the
    // 32.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    const SetupLog log{scratch / "install.log"};
    append_setup_log_line(log, "第一行");
    const std::string owned = "second";
    append_setup_log_line(log, owned);
    // The second call adds to the file and does not start it anew, and each line ends with its own
    // newline.
    EXPECT_EQ(testing::read_file(log.path), std::string("[") + stamp + "] 第一行\n[" + stamp + "] second\n");

    // A log that cannot be written is left out without a complaint.
    append_setup_log_line(SetupLog{scratch / "missing" / "install.log"}, "lost");
    // A folder cannot be opened as a log file, which is a second way to fail beside the missing
    // parent. Neither call may throw, and the missing folder must not be created.
    append_setup_log_line(SetupLog{scratch.path()}, "lost");
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

}  // namespace
}  // namespace tovik
