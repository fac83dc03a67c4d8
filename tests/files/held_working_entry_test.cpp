// Working entries held locked by their run: removed by a later run only once
// their lock is free, never while held, never through a link, never before
// they settled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "files/held_working_entry.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Uses `lstat`, so a link would report its own mode. If the call fails, the failure is recorded
// and 0 comes back from the zeroed struct; an ASSERT cannot be used in a function that returns a
// value.
mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(HeldWorkingEntry, AnEntryIsRemovedOnlyOnceItsRunLetsGo) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        ScratchDir dir;
        const fs::path path = dir / "tovik-work";
        auto entry = folder ? HeldWorkingEntry::create_folder(path, 0700) : HeldWorkingEntry::create_file(path, 0640);
        ASSERT_TRUE(entry) << entry.error().chain();
        EXPECT_TRUE(entry->locked());
        // The full mode is in place once creation returns. That matters to removal, which takes a
        // missing owner write bit as the sign of an entry not yet settled.
        EXPECT_EQ(mode_of(path), folder ? 0700u : 0640u);
        if (folder) write_file(path / "chunk", "bytes");

        const auto kind = folder ? WorkingEntryKind::folder : WorkingEntryKind::file;
        const auto other_kind = folder ? WorkingEntryKind::file : WorkingEntryKind::folder;
        // Holder and caller are the same process here, so the lock has to keep the entry even from
        // the process that holds it.
        EXPECT_FALSE(remove_if_abandoned(path, kind));
        EXPECT_TRUE(fs::exists(path));

        entry->release();
        EXPECT_TRUE(fs::exists(path));
        // `release` gives up the lock but leaves the entry on disk. The wrong kind is tried first,
        // because the call with the right kind removes the entry and would leave nothing to
        // refuse.
        EXPECT_FALSE(remove_if_abandoned(path, other_kind));
        EXPECT_TRUE(remove_if_abandoned(path, kind));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
}

TEST(HeldWorkingEntry, AHolderThatDiedLetsGoWhateverItsProcessId) {
    ScratchDir dir;
    const fs::path path = dir / "tovik-work";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the test process has other threads.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
        // The order is the signal to the parent: the file starts as 0400 and gains its write bit
        // after the lock is taken, so whoever sees 0600 knows the lock is held. The descriptor can
        // already write, as the creation mode binds later opens, not this one.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, 0600) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    // Waits up to 500 times 10 ms, about 5 seconds, for the write bit and not just for the file:
    // before that, removal would be refused because the entry is unsettled, and the check would
    // say nothing about the lock. `exists` comes first because `mode_of` records a failure on a
    // missing path.
    for (int i = 0; i < 500 && (!fs::exists(path) || (mode_of(path) & S_IWUSR) == 0); ++i) ::usleep(10'000);
    EXPECT_FALSE(remove_if_abandoned(path, WorkingEntryKind::file)) << "held by a living run";
    ::kill(child, SIGKILL);
    // `kill` returns before the child is gone. Once `waitpid` has reaped it, its descriptors are
    // closed and its lock is dropped, so the next removal cannot race with its end.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(remove_if_abandoned(path, WorkingEntryKind::file));
    EXPECT_FALSE(fs::exists(path));
}

TEST(HeldWorkingEntry, WhatCannotBeProvedAbandonedStays) {
    ScratchDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_file(outside / "precious.txt", "keep");

    const fs::path file_link = dir / "file-link";
    fs::create_symlink(outside / "precious.txt", file_link);
    const fs::path folder_link = dir / "folder-link";
    fs::create_directory_symlink(outside, folder_link);
    // Caught between its making and its lock: no write permission yet.
    const fs::path newborn = dir / "newborn";
    write_file(newborn, "x");
    // 0400 lacks the owner write bit. The calls below pass no `AbandonedEntries` argument, and by
    // that default an unsettled entry stays although nobody holds its lock.
    fs::permissions(newborn, fs::perms(0400), fs::perm_options::replace);
    const fs::path fifo = dir / "fifo";
    // A blocking open of a FIFO waits for the other end, so removal has to refuse this one without
    // such an open or the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Each path is tried as both kinds, so that no refusal can be put down to a mere mismatch of
    // kind. A missing path also gives false, as nothing was removed.
    for (const fs::path& path : {file_link, folder_link, newborn, fifo, dir / "missing"}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_FALSE(remove_if_abandoned(path, WorkingEntryKind::file));
        EXPECT_FALSE(remove_if_abandoned(path, WorkingEntryKind::folder));
    }
    EXPECT_TRUE(fs::is_symlink(file_link));
    EXPECT_TRUE(fs::is_symlink(folder_link));
    EXPECT_TRUE(fs::exists(newborn));
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
}

TEST(HeldWorkingEntry, CreationReplacesOnlyAnAbandonedEntryAndNeverFollowsALink) {
    ScratchDir dir;
    const fs::path path = dir / "tovik-work";

    auto first = HeldWorkingEntry::create_folder(path);
    ASSERT_TRUE(first);
    auto taken = HeldWorkingEntry::create_folder(path);
    ASSERT_FALSE(taken) << "the name is held by a living run";
    EXPECT_NE(taken.error().detail("os_error"), std::nullopt);

    write_file(path / "old-chunk", "left by a run that died");
    first->release();
    // The released folder still holds `old-chunk`. Creation succeeds by clearing the abandoned
    // folder and making a new one, not by adopting it with its contents.
    auto second = HeldWorkingEntry::create_folder(path);
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_FALSE(fs::exists(path / "old-chunk"));
    // Besides testing `remove`, this frees the name for the symbolic link made below.
    second->remove();
    EXPECT_FALSE(fs::exists(path));

    const fs::path target = dir / "target.txt";
    write_file(target, "keep");
    fs::create_symlink(target, path);
    // A link under the name makes creation fail and stays where it is, unlike `copy_to_fresh_file`
    // and `create_fresh_directory`, which replace it.
    EXPECT_FALSE(HeldWorkingEntry::create_file(path));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST(HeldWorkingEntry, AnEntryRenamedIntoPlaceIsNotRemovedWithIt) {
    ScratchDir dir;
    const fs::path working = dir / ".program.download";
    const fs::path program = dir / "program";
    {
        // The inner block ends the entry's life before the checks, with its lock never released by
        // hand, so they see what its destructor leaves behind.
        auto entry = HeldWorkingEntry::create_file(working, 0755);
        ASSERT_TRUE(entry);
        ASSERT_EQ(::write(entry->fd(), "new", 3), 3);
        // The rename moves the file but not the path the entry was created with. At destruction
        // that path names a different file, so cleaning up by name alone would delete the wrong
        // one.
        fs::rename(working, program);
        // Something else under the old name is not the entry either.
        write_file(working, "someone else's");
    }
    EXPECT_EQ(read_file(program), "new");
    EXPECT_EQ(read_file(working), "someone else's");
}

}  // namespace
}  // namespace tovik
