// The folder's run lock: one holder at a time, also within one process; a
// waiting run gives up after its wait with the message that names the
// folder; the lock goes with a killed holder and is not handed to the
// programs a holder starts.
#include "update/folder_run_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>

#include "base/clock.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderRunLockTest : public ::testing::Test {
protected:
    std::chrono::milliseconds waited() const {
        const auto pauses = sleeper_->pauses();
        return std::accumulate(pauses.begin(), pauses.end(), std::chrono::milliseconds(0));
    }

    testing::ScratchDir dir_;
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
};

TEST_F(FolderRunLockTest, ASecondRunWaitsItsTimeAndThenNamesTheBusyFolder) {
    auto first = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_TRUE(fs::exists(dir_ / ".tovik-run.lock"));

    // Another opening in this same process is refused too.
    auto second = FolderRunLock::acquire_in(dir_.path(), folder_run_lock_wait);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "另一个 tovik 正在更新此目录（" + dir_.path().string() + "），请稍后重试");
    EXPECT_TRUE(second.error().has_tag(tags::folder_busy));
    EXPECT_EQ(waited(), folder_run_lock_wait);

    // Let go, the folder is free; taken again, it is busy again; the file stays.
    first->release();
    auto third = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ASSERT_TRUE(third);
    EXPECT_FALSE(first->reacquire(0ms));
    third->release();
    ASSERT_TRUE(first->reacquire(0ms));
    EXPECT_TRUE(first->held());
    first->release();
    EXPECT_TRUE(fs::exists(dir_ / ".tovik-run.lock"));
}

TEST_F(FolderRunLockTest, AWaitEndsWhenItsTokenIsCancelled) {
    auto held = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ASSERT_TRUE(held);
    CancellationToken token;
    token.cancel();
    auto waiting = FolderRunLock::acquire_in(dir_.path(), folder_run_lock_wait, token);
    ASSERT_FALSE(waiting);
    EXPECT_TRUE(waiting.error().has_tag(tags::cancelled));
}

TEST_F(FolderRunLockTest, TheLockFileIsNamedApartFromTheFolderItGuards) {
    fs::create_directories(dir_ / "env");
    auto held = FolderRunLock::acquire(dir_ / ".tovik-run.lock", dir_ / "env", 0ms);
    ASSERT_TRUE(held);
    EXPECT_FALSE(fs::exists(dir_ / "env" / ".tovik-run.lock"));
    auto busy = FolderRunLock::acquire(dir_ / ".tovik-run.lock", dir_ / "env", 0ms);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().chain(), "另一个 tovik 正在更新此目录（" + (dir_ / "env").string() + "），请稍后重试");

    auto unopenable = FolderRunLock::acquire_in(dir_ / "missing", 0ms);
    ASSERT_FALSE(unopenable);
    EXPECT_EQ(unopenable.error().chain(), "打开运行锁失败: " + (dir_ / "missing" / ".tovik-run.lock").string() +
                                              ": No such file or directory (os error 2)");
}

// Something else under the lock file's name: a link is never followed (its
// target is neither made nor changed) and a folder is refused, each naming
// the lock file; a pipe never holds the run up.
TEST_F(FolderRunLockTest, ALockFileThatIsNoFileIsNeverWrittenThroughNorWaitedOn) {
    testing::ScratchDir elsewhere;
    const fs::path lock_file = dir_ / ".tovik-run.lock";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string failure;  // empty: the lock is taken
    };
    const Case cases[] = {
        {"a link to a file", [&] { testing::write_file(elsewhere / "target", "keep");
                                   fs::create_symlink(elsewhere / "target", lock_file); },
         "Too many levels of symbolic links (os error 40)"},
        {"a dangling link", [&] { fs::create_symlink(elsewhere / "made", lock_file); },
         "Too many levels of symbolic links (os error 40)"},
        {"a folder", [&] { fs::create_directory(lock_file); }, "Is a directory (os error 21)"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock_file);
        c.plant();
        auto lock = FolderRunLock::acquire_in(dir_.path(), 0ms);
        if (c.failure.empty()) {
            ASSERT_TRUE(lock) << lock.error().chain();
            EXPECT_FALSE(FolderRunLock::acquire_in(dir_.path(), 0ms));
            continue;
        }
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().chain(), "打开运行锁失败: " + lock_file.string() + ": " + c.failure);
    }
    EXPECT_EQ(testing::read_file(elsewhere / "target"), "keep");
    EXPECT_FALSE(fs::exists(elsewhere / "made"));
}

// Once held, the lock proves every run that wrote in the folder under it
// ended: their leftovers go, but only in a folder that holds an application
// (installed, or being installed).
TEST_F(FolderRunLockTest, OnlyAnApplicationFolderIsSweptOnceTheLockIsHeld) {
    for (const char* mark : {"", "tovik.json", ".tovik-installing"}) {
        SCOPED_TRACE(mark);
        testing::ScratchDir folder;
        if (*mark != '\0') testing::write_file(folder / mark, "{}");
        const fs::path leftover = folder / ".data.bin.tovik-3999999";
        testing::write_file(leftover, "left");

        auto lock = FolderRunLock::acquire_in(folder.path(), 0ms);
        ASSERT_TRUE(lock) << lock.error().chain();

        EXPECT_EQ(fs::exists(leftover), *mark == '\0');
    }
}

// A holder that is killed leaves the folder free, and a program a holder
// starts does not keep the lock once the holder lets go.
TEST_F(FolderRunLockTest, TheLockGoesWithAKilledHolderAndIsNotInheritedByAStartedProgram) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        auto lock = FolderRunLock::acquire_in(dir_.path(), 0ms);
        const char taken = lock ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        ::pause();
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(taken, 'y');
    EXPECT_FALSE(FolderRunLock::acquire_in(dir_.path(), 0ms));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    auto lock = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ASSERT_TRUE(lock);
    // The pipe closes in the child when it starts the program.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t program = ::fork();
    ASSERT_NE(program, -1);
    if (program == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(started[1]);
    char none = 0;
    EXPECT_EQ(::read(started[0], &none, 1), 0);
    ::close(started[0]);
    lock->release();
    auto after = FolderRunLock::acquire_in(dir_.path(), 0ms);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace tovik
