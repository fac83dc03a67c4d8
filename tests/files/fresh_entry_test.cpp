// Working siblings made afresh: whatever stands under their name (a link
// planted there, a leftover of an interrupted run) is removed unfollowed,
// never opened or written through.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files/file_copy.hpp"
#include "files/fresh_entry.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// What a test leaves under a working sibling's name before the copy.
enum class Planted { link_to_outside_file, dangling_link, link_to_outside_folder, leftover_file, leftover_folder };

// The paths come from default member initializers, which run in declaration order, so `dir` has to
// stay the first member and `outside` has to come before `outside_file`. `outside` and `lib` are
// separate folders: the tests work in `dir` and `lib`, so a change inside `outside` means that a
// planted link was followed.
struct Scene {
    ScratchDir dir;
    fs::path outside = dir / "outside";
    fs::path outside_file = outside / "precious.txt";
    fs::path lib = dir / "lib";

    Scene() {
        fs::create_directories(outside);
        fs::create_directories(lib);
        write_file(outside_file, "keep me");
    }
    // `name` has to be free for the link cases, because these `create_symlink` overloads throw on
    // a name that exists.
    void plant(const fs::path& name, Planted what) const {
        switch (what) {
            case Planted::link_to_outside_file: fs::create_symlink(outside_file, name); break;
            // The target's folder exists although the target does not, so an open with O_CREAT
            // that followed this link would succeed and leave a second entry in `outside`.
            case Planted::dangling_link: fs::create_symlink(outside / "created-through-link", name); break;
            case Planted::link_to_outside_folder: fs::create_directory_symlink(outside, name); break;
            case Planted::leftover_file: write_file(name, "half a copy"); break;
            case Planted::leftover_folder:
                fs::create_directories(name);
                // With an entry inside, the leftover cannot be cleared by a plain unlink or rmdir;
                // its contents have to go first.
                write_file(name / "inner", "x");
                break;
        }
    }
    // Nothing outside changed, nothing was made there.
    void expect_outside_untouched() const {
        EXPECT_EQ(read_file(outside_file), "keep me");
        // The one entry is `precious.txt`. Had `created-through-link` been made, or a file put in
        // through the folder link, the count would be 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
};

// Runs `check` in a fresh scene for each kind of entry left under a working
// name (which `check` plants where it wants), then checks the outside.
template <class Check>
void in_every_scene(Check check) {
    // The cases are listed by hand, so a new `Planted` value is tested once it is added here as
    // well as in `plant`.
    for (const Planted planted : {Planted::link_to_outside_file, Planted::dangling_link, Planted::link_to_outside_folder,
                                  Planted::leftover_file, Planted::leftover_folder}) {
        SCOPED_TRACE("planted case " + std::to_string(static_cast<int>(planted)));
        Scene s;
        check(s, planted);
        // A failed ASSERT inside `check` returns from that lambda alone, so this check and the
        // remaining cases still run.
        s.expect_outside_untouched();
    }
}

TEST(FreshEntry, ACopyIntoPlaceNeverWritesThroughItsWorkingName) {
    in_every_scene([](const Scene& s, Planted planted) {
        const fs::path source = s.dir / "new.dll";
        write_file(source, "new library");
        // Set explicitly, so that the umask has no part in it and the 0750 expected on the
        // destination can be compared exactly with the source's mode.
        fs::permissions(source, fs::perms(0750), fs::perm_options::replace);
        const fs::path destination = s.lib / "plugin.dll";
        write_file(destination, "old library");
        // The planted name must be the one `copy_file_replacing` works under: the destination's
        // name plus `.tovik-new`, in the same folder. Were the function to use another name, the
        // planted entry would survive and the last check below would fail.
        s.plant(s.lib / "plugin.dll.tovik-new", planted);

        auto copied = copy_file_replacing(source, destination);
        ASSERT_TRUE(copied) << copied.error().chain();
        EXPECT_EQ(read_file(destination), "new library");
        EXPECT_EQ(fs::symlink_status(destination).type(), fs::file_type::regular);
        EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms(0750));
        // The status is taken without following links, since a plain `fs::exists(path)` would
        // report a surviving dangling link as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.lib / "plugin.dll.tovik-new")));
    });
}

// Here the caller chooses the working name and the copy stays there; no rename follows. The type
// is checked with `symlink_status` because `read_file` could return the right bytes through a link
// as well.
TEST(FreshEntry, ACopyToANewNameReplacesALinkThereInsteadOfFollowingIt) {
    in_every_scene([](const Scene& s, Planted planted) {
        write_file(s.dir / "program", "program bytes");
        const fs::path working = s.lib / ".tovik-download.42";
        s.plant(working, planted);

        auto copied = copy_to_fresh_file(s.dir / "program", working);
        ASSERT_TRUE(copied) << copied.error().chain();
        EXPECT_EQ(fs::symlink_status(working).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(working), "program bytes");
    });
}

TEST(FreshEntry, AWorkingFolderIsMadeNewWhateverStoodUnderItsName) {
    in_every_scene([](const Scene& s, Planted planted) {
        const fs::path folder = s.lib / ".tovik-s3-42";
        s.plant(folder, planted);

        auto made = create_fresh_directory(folder);
        ASSERT_TRUE(made) << made.error().chain();
        // Both checks are needed: `is_empty` follows links, so the type shows that this is a real
        // folder, and emptiness shows that a leftover folder was not simply reused with `inner`
        // still in it.
        EXPECT_EQ(fs::symlink_status(folder).type(), fs::file_type::directory);
        EXPECT_TRUE(fs::is_empty(folder));
    });
}

// The copy is made to fail at three points: at a missing source, at a destination whose folder is
// missing, and at the final rename.
TEST(FreshEntry, FailuresAreTheSystemsAndLeaveNothingBehind) {
    ScratchDir dir;
    auto missing_source = copy_to_fresh_file(dir / "absent", dir / "copy");
    ASSERT_FALSE(missing_source);
    EXPECT_EQ(missing_source.error().chain(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "copy"));

    write_file(dir / "source", "x");
    auto no_folder = copy_file_replacing(dir / "source", dir / "absent-folder" / "target");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().chain(), "No such file or directory (os error 2)");

    // A folder in the destination's place: the copy is made, the rename refused, the sibling removed.
    fs::create_directories(dir / "target" / "inner");
    auto onto_folder = copy_file_replacing(dir / "source", dir / "target");
    ASSERT_FALSE(onto_folder);
    EXPECT_TRUE(fs::is_directory(dir / "target"));
    EXPECT_FALSE(fs::exists(dir / "target.tovik-new"));
}

}  // namespace
}  // namespace tovik
