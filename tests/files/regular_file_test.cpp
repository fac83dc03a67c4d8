// A file written piece by piece is always a regular file of its own folder:
// what stood at its name is emptied only when it is such a file alone, and
// is otherwise replaced without being followed, opened or waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files/regular_file.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// `struct` is needed in the return type because `stat` also names a function. `lstat` keeps a link
// from passing as the file it points to.
struct stat look(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(RegularFile, ReplacesWhateverIsNotAFileOfItsOwn) {
    struct Case {
        std::string what;
        // Runs with both paths still free: it puts the entry to be replaced at `name` and, where
        // the case needs one, its target at `outside`.
        std::function<void(const fs::path& name, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"a link to a file outside", [](const fs::path& name, const fs::path& outside) {
             write_file(outside, "keep me");
             fs::create_symlink(outside, name);
         }},
        {"a dangling link", [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); }},
        {"a link to a folder outside", [](const fs::path& name, const fs::path& outside) {
             fs::create_directory(outside);
             fs::create_symlink(outside, name);
         }},
        {"a hard link to a file outside", [](const fs::path& name, const fs::path& outside) {
             write_file(outside, "keep me");
             fs::create_hard_link(outside, name);
         }},
        // Opened for writing, a FIFO without a reader would wait for ever.
        {"a FIFO", [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path folder = dir / "folder";
        fs::create_directory(folder);
        const fs::path name = folder / "install.log";
        const fs::path outside = dir / ("outside-" + std::to_string(n++));
        c.plant(name, outside);
        // Taken after planting, without throwing when nothing is there. For the dangling link the
        // type is `not_found` and must still be so afterwards, which shows that no file was
        // created through the link.
        const fs::file_status outside_before = fs::symlink_status(outside);

        auto fd = create_regular_file(name, 0640);
        ASSERT_TRUE(fd) << fd.error().chain();
        ASSERT_EQ(::write(fd->get(), "new", 3), 3);
        ASSERT_TRUE(fd->close());

        const struct stat written = look(name);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        // For the hard link case, a count of 1 shows that `name` is now a separate file and no
        // longer shares one with `outside`.
        EXPECT_EQ(written.st_nlink, 1u);
        // The umask can be read only by setting it, so the lambda sets 0 and puts the old value
        // back at once. With a umask of 022 the expected mode stays 0640; with 077 it becomes
        // 0600.
        EXPECT_EQ(written.st_mode & 0777, 0640u & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());
        EXPECT_EQ(read_file(name), "new");
        EXPECT_EQ(fs::symlink_status(outside).type(), outside_before.type());
        // `outside_before` is a stored status, so these conditions pick the check by what was
        // planted and not by what is there now. In the hard link case, emptying the file in place
        // would have lost this text.
        if (fs::is_regular_file(outside_before)) EXPECT_EQ(read_file(outside), "keep me");
        if (fs::is_directory(outside_before)) EXPECT_TRUE(fs::is_empty(outside));
    }
}

// The counterpart of the test above: a regular file with a single name is truncated and kept, and
// a folder is the one kind of entry that is neither emptied nor replaced.
TEST(RegularFile, EmptiesAFileOfItsOwnInPlaceAndRefusesAFolder) {
    ScratchDir dir;
    const fs::path name = dir / "install.log";
    write_file(name, "an earlier install's log\n");
    // Differs from the 0666 passed below, so finding 0604 afterwards shows that the mode argument
    // does not touch a file that already exists.
    ASSERT_EQ(::chmod(name.c_str(), 0604), 0);
    const struct stat before = look(name);

    auto fd = create_regular_file(name, 0666);
    ASSERT_TRUE(fd) << fd.error().chain();
    ASSERT_EQ(::write(fd->get(), "x", 1), 1);
    ASSERT_TRUE(fd->close());
    const struct stat after = look(name);
    // The same inode means the file was emptied in place; a replacement made while the old file
    // still stood would have another number.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0604u);
    EXPECT_EQ(read_file(name), "x");

    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    // The folder is given contents so that a recursive removal before the refusal would show.
    write_file(folder / "inside", "stays");
    auto refused = create_regular_file(folder, 0666);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(folder / "inside"), "stays");
}

}  // namespace
}  // namespace tovik
