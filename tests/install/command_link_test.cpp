// The link that lets a new shell find the installed program by name, in a
// home folder of the test's own.
#include "install/command_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "files/held_working_entry.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Gives each test a fresh scratch folder with an installed program and a HOME inside it. The home
// folder itself is not created, so a test starts with neither the folder for the link nor the
// link. Members are initialised in declaration order, so scratch_ has to stay first and home_ has
// to come before home_env_.
class CommandLinkTest : public ::testing::Test {
protected:
    CommandLinkTest() {
        fs::create_directories(program_.parent_path());
        testing::write_file(program_, "the installed program");
    }

    testing::ScratchDir scratch_;
    fs::path home_ = scratch_ / "home";
    fs::path bin_ = home_ / ".local" / "bin";
    fs::path link_ = bin_ / "tovik";
    fs::path program_ = scratch_ / "programs" / "tovik" / "tovik";
    ScopedEnv home_env_{"HOME", home_.string()};
};

// Runs the same linking call against different things already sitting at the link's path. The link
// is made when the path is free and accepted when it already leads to the program; whatever else
// is there must survive untouched, with the refusal reported in the result.
TEST_F(CommandLinkTest, MakesTheFolderAndTheLinkAndLeavesEveryOtherEntryOfThatName) {
    const std::string refused = link_.string() + " 已存在且不是指向 tovik 的链接，未创建命令链接";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string problem;  // empty: the link now leads to the program
    };
    const Case cases[] = {
        {"no folder yet", [] {}, ""},
        // Named like the program, but the user's own (ln -s ~/scripts/tovik ~/.local/bin/tovik).
        {"a link to another program named tovik",
         [&] {
             fs::create_directories(scratch_ / "scripts");
             testing::write_file(scratch_ / "scripts" / "tovik", "the user's script");
             fs::create_directories(bin_);
             fs::create_symlink(scratch_ / "scripts" / "tovik", link_);
         },
         refused},
        {"a link to an earlier install that is gone",
         [&] {
             fs::create_directories(bin_);
             // The target is not created, so the link dangles. fs::exists follows links and would
             // call this path free, yet the entry must still be refused and kept.
             fs::create_symlink(scratch_ / "old" / "tovik", link_);
         },
         refused},
        {"already ours",
         [&] {
             fs::create_directories(bin_);
             fs::create_symlink(program_, link_);
         },
         ""},
        {"a user's own file",
         [&] {
             fs::create_directories(bin_);
             testing::write_file(link_, "mine");
         },
         refused},
        {"a link to another program",
         [&] {
             fs::create_directories(bin_);
             fs::create_symlink(scratch_ / "tools" / "tovik-dev", link_);
         },
         refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. remove_all deletes links without following them, so
        // the program and the user's script outside home_ survive.
        fs::remove_all(home_);
        c.arrange();
        // Remembers where a link led before the call, to compare after a refusal. It is empty when
        // there is no entry or when the entry is a plain file.
        const auto before = fs::is_symlink(link_) ? std::optional(fs::read_symlink(link_)) : std::nullopt;

        auto made = link_installed_program(program_);
        // A refusal is still a value, with the reason in problem. The result is empty when there
        // is no home folder, as the next test shows.
        ASSERT_TRUE(made);
        EXPECT_EQ(*made, (CommandLink{link_, program_, c.problem.empty(), c.problem}));
        if (c.problem.empty()) {
            EXPECT_EQ(fs::read_symlink(link_), program_);
            EXPECT_EQ(testing::read_file(link_), "the installed program");
        } else if (before) {
            // The link must still have its old target, even one that does not exist.
            EXPECT_EQ(fs::read_symlink(link_), *before);
        } else {
            // Reached just by the case with the user's own file, the one refused entry that is not
            // a link.
            EXPECT_EQ(testing::read_file(link_), "mine");
        }
        // Nothing else is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 1);
    }
}

// The blocks share one fixture and run in order. The first relies on the home folder not existing
// yet; the next two clear it before they set up their own state.
TEST_F(CommandLinkTest, EdgesOfTheHomeFolder) {
    {
        SCOPED_TRACE("a relative program is linked by its absolute path");
        testing::ScopedCurrentDir cwd(scratch_.path());
        // Path equality compares element by element, so the "." must be gone from the stored
        // target as well as the path being made absolute, or the comparison with program_ fails.
        auto made = link_installed_program(fs::path("programs") / "." / "tovik" / "tovik");
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->in_place) << made->problem;
        EXPECT_EQ(fs::read_symlink(link_), program_);
    }
    {
        SCOPED_TRACE("the program installed into the folder itself");
        fs::remove_all(home_);
        fs::create_directories(bin_);
        testing::write_file(link_, "installed here");
        // Program and link are the same path here. Putting a link there would replace the program
        // with a link to itself, so the call must report success and leave the regular file alone.
        auto made = link_installed_program(link_);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->in_place) << made->problem;
        EXPECT_FALSE(fs::is_symlink(link_));
        EXPECT_EQ(testing::read_file(link_), "installed here");
    }
    {
        SCOPED_TRACE("a file where the folder goes");
        fs::remove_all(home_);
        fs::create_directories(bin_.parent_path());
        // A regular file at this path keeps the folder from being created. The call reports that
        // as a problem in its result, not as an empty result.
        testing::write_file(bin_, "");
        auto made = link_installed_program(program_);
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->in_place);
        // Just the start of the message is checked; the rest is the reason for the failure.
        EXPECT_TRUE(made->problem.starts_with("创建命令链接失败: " + link_.string() + ": ")) << made->problem;
    }
    {
        SCOPED_TRACE("no home folder");
        // Hides the fixture's HOME for this block. Without it there is no path to put a link at,
        // so the result is empty and carries no problem text.
        ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(link_installed_program(program_), std::nullopt);
    }
}

// The folder a setup makes its new link in, with the link in it: a killed
// setup's (no longer held) goes with the next link made there, a living
// setup's stays, and so do names that only look like one.
TEST_F(CommandLinkTest, AKilledSetupsLinkFolderGoesAndALivingOnesStays) {
    fs::create_directories(bin_);
    // Builds what a setup has on disk halfway through: a held folder with the new link inside. The
    // caller gets the handle, and its lifetime decides whether the folder counts as in use.
    const auto link_folder = [&](const std::string& name) {
        auto held = HeldWorkingEntry::create_folder(bin_ / name);
        EXPECT_TRUE(held) << held.error().chain();
        fs::create_symlink(program_, bin_ / name / "tovik");
        return std::move(*held);
    };
    link_folder(".tovik-link.4242-0badf00d").release();  // its run died: the lock went with it
    // Kept in a named variable so that the hold lasts past the linking call; a temporary would end
    // with this statement.
    HeldWorkingEntry living = link_folder(".tovik-link.4343-0badf00d");
    // Shares the prefix but lacks the number and hex part that the other names have, so it must
    // not be taken for a leftover.
    fs::create_directory(bin_ / ".tovik-link.notes");
    fs::create_symlink(program_, bin_ / ".tovik-link.4444-0badf00d");  // not held: nothing proves its run gone

    auto made = link_installed_program(program_);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->in_place) << made->problem;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin_)) names.insert(entry.path().filename().string());
    // The exact set shows both sides: 4242 is gone and tovik is new, while the held folder and the
    // two lookalikes remain.
    EXPECT_EQ(names, (std::set<std::string>{"tovik", ".tovik-link.4343-0badf00d", ".tovik-link.notes",
                                            ".tovik-link.4444-0badf00d"}));
    // The held folder must keep its content too, since the setup that owns it still needs the link
    // inside.
    EXPECT_TRUE(fs::is_symlink(bin_ / ".tovik-link.4343-0badf00d" / "tovik"));
}

TEST(FolderOnSearchPath, MatchesAnAbsoluteEntryInAnySpelling) {
    testing::ScratchDir scratch;
    const fs::path bin = scratch / "home" / ".local" / "bin";
    fs::create_directories(bin);
    fs::create_directory_symlink(scratch / "home", scratch / "linked-home");
    struct Case {
        std::optional<std::string> path;
        bool found;
    };
    // Comparing text alone would miss the spellings with a trailing slash, a "." element or the
    // linked home. The empty entries in "::" mean the current directory to a shell and do not
    // count either.
    const Case cases[] = {
        {"/usr/bin:" + bin.string() + ":/bin", true},
        {bin.string() + "/", true},
        {(scratch / "home" / "." / ".local" / "bin").string(), true},
        {(scratch / "linked-home" / ".local" / "bin").string(), true},
        {"/usr/bin:/bin", false},
        {"::", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(unset)"));
        // Set anew for each case; nullopt stands for a PATH that is not set at all, which must
        // give false.
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(folder_on_search_path(bin), c.found);
    }
    // A relative entry depends on the folder a shell is in: it does not count.
    testing::ScopedCurrentDir cwd(bin);
    // The current directory is bin itself, so "." really leads there. The false below therefore
    // comes from the entry being relative, not from it naming another folder.
    ScopedEnv path("PATH", ".");
    EXPECT_FALSE(folder_on_search_path(bin));
}

}  // namespace
}  // namespace tovik
