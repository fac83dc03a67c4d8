// The writes of commands that otherwise work without the folder's run lock
// take it first, at once: `update --check` drops the records of packages
// whose files are gone from tovik.lock, and the update window postpones the
// next startup update in tovik.json, only while no other run holds the
// folder. A skipped write still counts the package as needing an update.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "files/file_lock.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "update/folder_run_lock.hpp"
#include "update/update_check_stamps.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using namespace std::chrono_literals;
using test_support::run_captured;

class WritesUnderRunLockTest : public tt::AppDirTest {
protected:
    tt::ScopedStoreSettings store_{tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages"};
};

TEST_F(WritesUnderRunLockTest, TheCheckRewritesTheLockFileOnlyWhileNoOtherRunHoldsTheFolder) {
    const std::string lock =
        R"({"package": [{"name": "vision", "uuid": null, "version": "1.0.0", "type": "model",)"
        R"( "loader": [["w", "weights.onnx"]]}]})";
    tt::write_file(dir_ / "tovik.json",
                   R"({"name": "ostrax", "version": "1.0.0", "dependencies-model": {"vision": "1.0.0"}})");
    for (const bool held_elsewhere : {true, false}) {
        SCOPED_TRACE(held_elsewhere ? "another run holds the folder" : "the folder is free");
        tt::write_file(dir_ / "tovik.lock", lock);
        std::optional<FolderRunLock> other;
        if (held_elsewhere) other.emplace(FolderRunLock::acquire_in(dir_.path(), 0ms).value());
        UpdateArgs args;
        args.check = true;
        args.offline = true;
        args.json = true;
        auto run = run_captured(run_update_command, args);

        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().code, 4) << "the package with its file gone needs an update";
        EXPECT_NE(run.out.find(R"({"local_version":null,"name":"vision","needs_update":true,)"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("  本地文件缺失: vision，标记为需要更新\n"), std::string::npos);
        if (held_elsewhere) {
            EXPECT_EQ(tt::read_file(dir_ / "tovik.lock"), lock);
        } else {
            EXPECT_EQ(tt::read_file(dir_ / "tovik.lock").find("vision"), std::string::npos);
        }
    }
}

// An update that held the folder while the check read tovik.lock, and put
// the package's files back and wrote its new record before letting go.
struct UpdateFinishingAsTheCheckLocks {
    static inline fs::path folder;
    static inline bool done = false;
    static int lock(int fd, int operation) {
        if (!std::exchange(done, true)) {
            tt::write_file_making_folders(folder / "models" / "vision" / "weights.onnx", "weights");
            tt::write_file(folder / "tovik.lock", updated_lock);
        }
        return ::flock(fd, operation);
    }
    static inline const std::string updated_lock =
        R"({"package": [{"name": "vision", "uuid": null, "version": "1.1.0", "type": "model",)"
        R"( "loader": [["w", "weights.onnx"]]}]})";
};

TEST_F(WritesUnderRunLockTest, TheCheckDecidesWhatToDropOnTheLockFileAsItIsUnderTheLock) {
    tt::write_file(dir_ / "tovik.json",
                   R"({"name": "ostrax", "version": "1.0.0", "dependencies-model": {"vision": "1.1.0"}})");
    tt::write_file(dir_ / "tovik.lock",
                   R"({"package": [{"name": "vision", "uuid": null, "version": "1.0.0", "type": "model",)"
                   R"( "loader": [["w", "weights.onnx"]]}]})");
    UpdateFinishingAsTheCheckLocks::folder = dir_.path();
    UpdateFinishingAsTheCheckLocks::done = false;
    const ScopedFileLockCall update_finishes(&UpdateFinishingAsTheCheckLocks::lock);
    UpdateArgs args;
    args.check = true;
    args.offline = true;
    args.json = true;
    auto run = run_captured(run_update_command, args);

    EXPECT_TRUE(UpdateFinishingAsTheCheckLocks::done);
    EXPECT_EQ(run.out.find("本地文件缺失"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"({"local_version":"1.1.0","name":"vision","needs_update":false,)"), std::string::npos)
        << run.out;
    EXPECT_EQ(tt::read_file(dir_ / "tovik.lock"), UpdateFinishingAsTheCheckLocks::updated_lock);
}

TEST_F(WritesUnderRunLockTest, TheWindowsPostponementWaitsForNoRunAndIsNotWrittenUnderIt) {
    const std::string manifest = R"({"name": "ostrax", "version": "1.0.0"})";
    tt::write_file(dir_ / "tovik.json", manifest);
    {
        auto other = FolderRunLock::acquire_in(dir_.path(), 0ms);
        ASSERT_TRUE(other);
        auto written = write_update_check_after(dir_.path(), 1'700'086'400);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().has_tag(tags::folder_busy));
        EXPECT_EQ(tt::read_file(dir_ / "tovik.json"), manifest);
    }
    ASSERT_TRUE(write_update_check_after(dir_.path(), 1'700'086'400));
    EXPECT_EQ(read_update_check_after(dir_ / "tovik.json"), 1'700'086'400u);

    // A folder without an application gets no lock file.
    tt::ScratchDir empty;
    EXPECT_FALSE(write_update_check_after(empty.path(), 1));
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace tovik
