/*
 * Checks the way from run_update_command with gui set to the window entry, then the program itself
 * run as a child process. Where a window is needed, a lambda stands in for it, recording the
 * directory it gets and returning a Result the test controls. The last test sets no entry and
 * judges the exit code, both outputs and the manifest.
 */
#include "update/update_window_seam.hpp"
#include "update/update_command.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

// Puts back an empty entry, as the test program starts with none.
struct EntryReset {
    ~EntryReset() { set_update_window_entry(nullptr); }
};

TEST(UpdateWindowSeam, WithoutAWindowTheCommandFails) {
    EntryReset reset;
    set_update_window_entry(nullptr);
    auto result = run_update_command(UpdateArgs{.gui = true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (TovikError{1, "图形界面不可用"}));
}

TEST(UpdateWindowSeam, PassesOnlyTheDirectoryAndReportsTheWholeChain) {
    EntryReset reset;
    std::optional<std::filesystem::path> seen;
    Result<void> outcome;
    set_update_window_entry([&](std::optional<std::filesystem::path> dir) {
        seen = dir;
        return outcome;
    });
    EXPECT_TRUE(run_update_command(UpdateArgs{.force = true, .dir = "/srv/app", .gui = true}));
    EXPECT_EQ(seen, std::filesystem::path("/srv/app"));

    outcome = fail(Error("no X display").context("创建更新窗口失败"));
    auto failed = run_update_command(UpdateArgs{.gui = true});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TovikError{1, "创建更新窗口失败: no X display"}));
    // The second call gives no directory, so nullopt here also shows that the entry ran again and
    // overwrote /srv/app.
    EXPECT_EQ(seen, std::nullopt);
}

// The program itself: without a display the window is not made, the
// postponement is not written, and the command fails with the reason.
TEST(UpdateWindowSeam, TheProgramWithoutADisplayFailsWithTheReason) {
    testing::ScratchDir app;
    const std::string manifest = R"({"name": "ostrax", "version": "1.0.0", "type": "app"})";
    testing::write_file(app / "tovik.json", manifest);
    // Forcing xcb and removing both display variables gives the same failure on a machine that has
    // a desktop.
    testing::ProcessOptions options;
    options.set_env = {{"QT_QPA_PLATFORM", "xcb"}};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    auto result = testing::run_tovik({"update", "--gui", "--dir", app.path().string()}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "创建更新窗口失败: no X display: DISPLAY is not set\n");
    EXPECT_EQ(testing::read_file(app / "tovik.json"), manifest);
}

}  // namespace
}  // namespace tovik
