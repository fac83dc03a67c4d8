/*
 * Runs the shell that moves a new program file over the old one, using real files in a scratch
 * folder. Each test puts its own shell in place through ScopedReplacementShell before it calls
 * start_delayed_replacement. The move itself happens in another process, so the success case polls
 * the file system for its outcome.
 */
#include <gtest/gtest.h>

#include "platform/delayed_replacement.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Names a shell would act on if they were spliced into its script.
TEST(DelayedReplacement, MovesTheFileWithPathsTakenLiterally) {
    testing::ScratchDir dir;
    testing::ScopedCurrentDir in_dir(dir.path());  // where a spliced `touch` would leave its file
    platform::ScopedReplacementShell shell(platform::ReplacementShell{"/bin/sh", 0});
    const auto folder = dir / "a b\" ; 'c' $(touch spliced) `touch spliced`";
    fs::create_directories(folder);
    const auto new_file = folder / "new $HOME; touch spliced";
    const auto target = folder / "tovik \"quoted\" && touch spliced";
    testing::write_file(new_file, "new build");
    testing::write_file(target, "old build");

    ASSERT_TRUE(platform::start_delayed_replacement(new_file, target));
    // The source vanishing marks the end of the move, so the target is read only after that.
    ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(new_file); }));
    EXPECT_EQ(testing::read_file(target), "new build");
    EXPECT_FALSE(fs::exists(dir / "spliced"));
    EXPECT_FALSE(fs::exists(folder / "spliced"));
}

TEST(DelayedReplacement, ShellThatCannotStartIsAnError) {
    testing::ScratchDir dir;
    // Nothing has this name in the fresh folder, so the start itself fails and the new file stays
    // where it was.
    platform::ScopedReplacementShell shell(platform::ReplacementShell{dir / "no-shell", 0});
    testing::write_file(dir / "new", "new build");
    auto r = platform::start_delayed_replacement(dir / "new", dir / "target");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace tovik
