/*
 * Tests the callback behind the update window command: each test sets it with
 * set_update_window_entry, calls run_update_window_command and checks the Result. The callback
 * stays set after a call, so an EntryReset declared first clears it, even when an ASSERT returns
 * early.
 */
#include "update/update_window_entry.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// Puts back an empty entry, as the test program starts with none.
struct EntryReset {
    ~EntryReset() { set_update_window_entry(nullptr); }
};

TEST(UpdateWindowEntry, WithoutAWindowTheCommandFails) {
    EntryReset reset;
    set_update_window_entry(nullptr);
    auto result = run_update_window_command(UpdateArgs{.gui = true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (TovikError{1, "图形界面不可用"}));
}

TEST(UpdateWindowEntry, PassesOnlyTheDirectoryAndReportsTheWholeChain) {
    EntryReset reset;
    std::optional<std::filesystem::path> seen;
    Result<void> outcome;
    set_update_window_entry([&](std::optional<std::filesystem::path> dir) {
        seen = dir;
        return outcome;
    });
    EXPECT_TRUE(run_update_window_command(UpdateArgs{.force = true, .dir = "/srv/app", .gui = true}));
    EXPECT_EQ(seen, std::filesystem::path("/srv/app"));

    // The lambda holds outcome by reference, so this assignment changes what the entry already set
    // returns.
    outcome = fail(Error("no X display").context("创建更新窗口失败"));
    auto failed = run_update_window_command(UpdateArgs{.gui = true});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TovikError{1, "创建更新窗口失败: no X display"}));
    EXPECT_EQ(seen, std::nullopt);
}

}  // namespace
}  // namespace tovik
