/*
 * Runs replace_installed_exe against real files in a scratch folder and compares the folder's
 * names and contents afterwards. The fixture sends file operations through an object that can fail
 * chosen steps and that journals flushes and renames, so a test sets its files and faults first,
 * calls the function and then reads the folder, the error or the journal. Two tests put their own
 * FileOperations in its place: one kills a forked child at a numbered step, the other fails
 * renames by their source. The rule behind the checks is that a failed replacement leaves the
 * earlier program whole and removes the new file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "install/self_install_replace.hpp"
#include "support/faulty_file_operations.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOperations;
using Step = FaultyFileOperations::Step;

// The order of the members matters: the paths are built from dir_, and scope_ needs files_ to
// exist already. Destruction runs backwards, so the scope ends before the scratch folder goes.
class ReplaceInstalledExeTest : public ::testing::Test {
protected:
    // Every name in the folder, with the content of each file.
    std::map<std::string, std::string> folder() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            files[entry.path().filename().string()] = testing::read_file(entry.path());
        return files;
    }

    testing::ScratchDir dir_;
    fs::path target_ = dir_ / "tovik";
    fs::path new_file_ = dir_ / ".tovik-download.42";
    fs::path old_copy_ = dir_ / "tovik.exe.old";
    // Shared with scope_, so that a test can still add faults and read the journal while the code
    // under test uses the same object.
    std::shared_ptr<FaultyFileOperations> files_ = std::make_shared<FaultyFileOperations>();
    platform::ScopedFileOperations scope_{files_};
};

TEST_F(ReplaceInstalledExeTest, NewProgramTakesThePlaceOfTheOldOneAndNoOldCopyStays) {
    testing::write_file(target_, "old");
    // A leftover old copy must not block a new run, and it must not survive it either.
    testing::write_file(old_copy_, "left by an earlier run");
    testing::write_file(new_file_, "new");
    ASSERT_TRUE(replace_installed_exe(new_file_, target_));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"tovik", "new"}}));

    testing::write_file(new_file_, "first");
    // With no program at the target this is a first install: there is nothing to keep, so no old
    // copy may appear.
    fs::remove(target_);
    ASSERT_TRUE(replace_installed_exe(new_file_, target_));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"tovik", "first"}}));

    // A run cut off between its renames left the program in the old copy only.
    fs::rename(target_, old_copy_);
    testing::write_file(new_file_, "again");
    ASSERT_TRUE(replace_installed_exe(new_file_, target_));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"tovik", "again"}}));
}

// After a power cut the program's name holds one build or the other, whole.
TEST_F(ReplaceInstalledExeTest, TheNewProgramReachesTheDiskBeforeItTakesTheNameAndTheFolderAfterwards) {
    testing::write_file(target_, "old");
    testing::write_file(new_file_, "new");
    ASSERT_TRUE(replace_installed_exe(new_file_, target_));
    // The list is exact and holds a single rename. The old program is therefore not renamed out of
    // the way, which would leave the name empty for a moment. Flushing the file first keeps the
    // name from pointing at content that has not reached the disk; flushing the folder last makes
    // the rename itself durable.
    EXPECT_EQ(files_->journal, (std::vector<std::string>{"flush .tovik-download.42", "rename .tovik-download.42 -> tovik",
                                                         "flush folder " + dir_.path().filename().string()}));
}

// Also when a run was cut off between its two renames: the old copy then
// holds the only whole program and stays.
TEST_F(ReplaceInstalledExeTest, ANewProgramThatCannotBeFlushedIsRemovedAndNothingElseChanges) {
    // Set once ahead of the loop, and both rounds expect the same EIO.
    files_->fail(Step::flush, new_file_, EIO);
    for (const fs::path& program : {target_, old_copy_}) {
        SCOPED_TRACE(program.filename().string());
        // The round before leaves its program behind, so both names are cleared first. Removing a
        // name that does not exist is no error for fs::remove.
        fs::remove(target_);
        fs::remove(old_copy_);
        testing::write_file(program, "old");
        testing::write_file(new_file_, "new");
        auto r = replace_installed_exe(new_file_, target_);
        ASSERT_FALSE(r);
        // The outermost text says which install step failed, while the system's error number
        // travels along as a detail of the same error.
        EXPECT_EQ(r.error().outermost(), "写入新版本失败: " + target_.string());
        EXPECT_EQ(r.error().detail("os_error"), EIO);
        EXPECT_EQ(folder(), (std::map<std::string, std::string>{{program.filename().string(), "old"}}));
    }
}

TEST_F(ReplaceInstalledExeTest, AFolderAtTheTargetIsNeverMoved) {
    fs::create_directory(target_);
    testing::write_file(target_ / "notes.txt", "mine");
    testing::write_file(new_file_, "new");
    auto r = replace_installed_exe(new_file_, target_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), target_.string() + " 已存在且不是普通文件，未做任何改动；请移走或改名后重试");
    // An empty journal shows that the refusal comes before the first flush or rename.
    EXPECT_EQ(files_->journal, std::vector<std::string>{});
    EXPECT_EQ(testing::read_file(target_ / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(old_copy_));
}

TEST_F(ReplaceInstalledExeTest, OldCopyThatCannotBeRemovedStaysAndTheReplacementSucceeds) {
    testing::write_file(target_, "old (still running)");
    testing::write_file(new_file_, "new");
    // By the time this removal is tried the new program is already in place, so its failure costs
    // only a spare file and is not reported as an error.
    files_->fail(Step::remove, old_copy_);
    ASSERT_TRUE(replace_installed_exe(new_file_, target_));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"tovik", "new"}, {"tovik.exe.old", "old (still running)"}}));
}

TEST_F(ReplaceInstalledExeTest, ProgramThatCannotBeKeptChangesNothingAndTheNewOneGoes) {
    testing::write_file(target_, "old");
    testing::write_file(new_file_, "new");
    // Both ways of keeping the old program have to fail here. If only the hard link failed, a copy
    // could still keep it and the run could go on.
    files_->fail(Step::hard_link, old_copy_, ETXTBSY);
    files_->fail(Step::copy, old_copy_, ETXTBSY);
    auto r = replace_installed_exe(new_file_, target_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "备份旧版本失败（文件可能正在运行，请关闭后重试）: " + target_.string());
    EXPECT_EQ(r.error().detail("os_error"), ETXTBSY);
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"tovik", "old"}}));
}

// File operations that end the process (SIGKILL, as a power cut would) before
// the step numbered `kill_before`, counting every step from 0.
class KillingFileOperations : public platform::FileOperations {
public:
    explicit KillingFileOperations(int kill_before) : left_(kill_before) {}
    // The comma operator runs step() to its end before the real operation starts, so a kill leaves
    // that operation undone, not half done. The other overrides use the same form.
    Result<void> rename(const fs::path& from, const fs::path& to) override { return step(), FileOperations::rename(from, to); }
    Result<void> hard_link(const fs::path& existing, const fs::path& link) override {
        return step(), FileOperations::hard_link(existing, link);
    }
    Result<void> copy_file(const fs::path& from, const fs::path& to) override {
        return step(), FileOperations::copy_file(from, to);
    }
    Result<void> remove(const fs::path& path) override { return step(), FileOperations::remove(path); }
    Result<void> flush_file(const fs::path& path) override { return step(), FileOperations::flush_file(path); }
    void flush_folder(const fs::path& folder) override { step(), FileOperations::flush_folder(folder); }

private:
    void step() {
        // The value is tested before it is lowered. With kill_before 2 the calls see 2, 1 and 0,
        // so the third operation is the one that never happens. SIGKILL cannot be caught, so no
        // cleanup code gets to run.
        if (left_-- == 0) ::raise(SIGKILL);
    }
    int left_;
};

// Killed between any two of its steps, the install leaves a whole program at
// the name: the old one or the new one, never none.
TEST_F(ReplaceInstalledExeTest, AKillAtAnyStepLeavesAWholeProgramAtTheName) {
    bool finished = false;
    // The number of steps is not written down anywhere: if an install makes n operations, rounds 0
    // to n-1 die and round n runs to its end and stops the loop.
    for (int kill_before = 0; !finished; ++kill_before) {
        SCOPED_TRACE(kill_before);
        // Ends the test should no round ever finish, for instance if the child kept dying for
        // another reason.
        ASSERT_LT(kill_before, 20);
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        testing::write_file(target_, "old");
        testing::write_file(new_file_, "new");

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child only, so the parent's operations stay as they were. The child
            // leaves through _exit, which skips destructors; otherwise it would delete the scratch
            // folder the parent is about to inspect.
            platform::set_file_operations(std::make_shared<KillingFileOperations>(kill_before));
            ::_exit(replace_installed_exe(new_file_, target_) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False for a child ended by a signal, so killed rounds go on to the folder check without
        // an exit code to judge.
        finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        const auto after = folder();
        // Must stop the test here, because at() below throws when the name is missing. Other
        // names, such as the new file or an old copy, are allowed after a kill.
        ASSERT_TRUE(after.contains("tovik")) << "killed before step " << kill_before;
        EXPECT_TRUE(after.at("tovik") == "old" || after.at("tovik") == "new") << after.at("tovik");
    }
}

// Renames of chosen source files fail; everything else goes to the system.
class FailingRenamesFrom : public platform::FileOperations {
public:
    explicit FailingRenamesFrom(std::set<fs::path> sources) : sources_(std::move(sources)) {}
    Result<void> rename(const fs::path& from, const fs::path& to) override {
        // Compares the whole source path, so moving the new file in can fail while a rename from
        // the old copy still works.
        if (sources_.contains(from)) return fail(Error::from_errno(EIO));
        return FileOperations::rename(from, to);
    }

private:
    std::set<fs::path> sources_;
};

TEST_F(ReplaceInstalledExeTest, NewProgramThatCannotBeMovedInIsRemovedAndTheOldOneStays) {
    struct Case {
        const char* name;
        bool target_exists;
        // Adds the old copy to the failing sources. The result must not change, since the program
        // never left its name and needs no rename back.
        bool restore_fails;
        // The complete folder afterwards. No case lists the new file, so each one also checks that
        // it was removed.
        std::map<std::string, std::string> after;
        bool cut_off_run = false;  // a run cut off between its renames left the old copy alone
    };
    const Case cases[] = {
        {"previous program untouched", true, false, {{"tovik", "old"}}},
        {"no previous program", false, false, {}},
        {"its old copy cannot be renamed either: the name never lost the program", true, true, {{"tovik", "old"}}},
        {"the old copy of a cut-off run keeps the program", false, false, {{"tovik.exe.old", "old"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<fs::path> failing{new_file_};
        if (c.restore_fails) failing.insert(old_copy_);
        // Covers the fixture's own scope for one round, with a fresh set of failing sources for
        // each case.
        platform::ScopedFileOperations scope(std::make_shared<FailingRenamesFrom>(failing));
        fs::remove(target_);
        fs::remove(old_copy_);
        if (c.target_exists) testing::write_file(target_, "old");
        if (c.cut_off_run) testing::write_file(old_copy_, "old");
        testing::write_file(new_file_, "new");

        auto r = replace_installed_exe(new_file_, target_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "写入新版本失败: " + target_.string());
        EXPECT_EQ(r.error().detail("os_error"), EIO);
        EXPECT_EQ(folder(), c.after);
    }
}

}  // namespace
}  // namespace tovik
