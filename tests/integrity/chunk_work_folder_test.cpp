/*
 * Drives ChunkWorkFolder inside a scratch directory: how the folder is named, its access mode, its
 * removal on destruction, and what happens when the name is already taken. Most cases first plant
 * an entry at the path chunk_work_folder_name gives and then call create_in with the same digest,
 * so both have to arrive at the same name. Failures are told apart by error text, compared in full
 * or by its opening words.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "files/working_names.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "integrity/chunk_work_folder.hpp"

using namespace tovik;
using tovik::testing::read_file;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Sixty-four characters, the length of a SHA-256 digest in hex. No file content has to match it,
// as it only becomes part of a folder name.
const std::string digest(64, 'a');
}

TEST(ChunkWorkFolder, FreshPrivateFolderRemovedAfterUse) {
    ScratchDir dir;
    fs::path made;
    {
        auto folder = ChunkWorkFolder::create_in(dir.path(), digest);
        ASSERT_TRUE(folder) << folder.error().chain();
        // Kept outside the block because the folder object is already destroyed when the path is
        // checked for absence.
        made = folder->path();
        EXPECT_EQ(made, dir / ("tovik-large-" + working_names::run_tag() + "-" + digest));
        // lstat looks at the entry itself, so a link to a folder would not pass the S_ISDIR check.
        struct stat st{};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // With a file inside, cleanup has to delete contents too; a plain rmdir would fail and
        // leave the folder behind.
        write_file(made / "x.part-00000", "chunk");
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(ChunkWorkFolder, OwnLeftoverIsReplaced) {
    ScratchDir dir;
    const fs::path path = dir / chunk_work_folder_name(digest);
    // The leftover has a nested folder, a file and an open mode, so the test passes only if the
    // contents are gone and access is back to the owner alone.
    fs::create_directories(path / "sub");
    write_file(path / "old.part-00000", "stale");
    ::chmod(path.c_str(), 0777);
    auto folder = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_TRUE(folder) << folder.error().chain();
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Whatever stands at the name and is not a leftover of a run that ended is
// refused, never followed, emptied or reused; only another user's entry is
// said to be another user's.
TEST(ChunkWorkFolder, EntriesInTheWayAreRefusedNotReused) {
    ScratchDir dir;
    const fs::path path = dir / chunk_work_folder_name(digest);
    const std::string in_the_way = "创建切片目录失败: " + path.string() + ": File exists (os error 17)";
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "precious", "keep");
    // Declared outside the cases so the hold taken in the last one outlives its lambda and is
    // still in force when create_in runs.
    std::optional<HeldWorkingEntry> living;
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder elsewhere", [&] { fs::create_directory_symlink(dir / "elsewhere", path); }},
        {"a plain file", [&] { write_file(path, "not a folder"); }},
        {"a folder a living run of this user holds", [&] {
             auto held = HeldWorkingEntry::create_folder(path);
             ASSERT_TRUE(held) << held.error().chain();
             living.emplace(std::move(*held));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        auto folder = ChunkWorkFolder::create_in(dir.path(), digest);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().chain(), in_the_way);
        // symlink_status does not follow links, so for the first case this shows that the link
        // itself survived.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(read_file(dir / "elsewhere" / "precious"), "keep");
        // Frees the name for the next case. fs::remove deletes a link, not the folder it points
        // to.
        if (living) living.reset();
        else fs::remove(path);
    }

    // Another user's folder.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    fs::create_directories(path);
    write_file(path / "theirs", "keep");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto foreign = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().chain(), "切片目录已存在且不属于当前用户: " + path.string());
    EXPECT_EQ(read_file(path / "theirs"), "keep");
}

TEST(ChunkWorkFolder, DigestMustNotLeadOutOfTheFolder) {
    ScratchDir dir;
    fs::create_directories(dir / "tovik-large-1-x");
    // The explicit length 3 keeps the zero byte; built from the bare literal, the string would end
    // at it and be just "a".
    for (std::string bad : {std::string("../../etc"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
        auto folder = ChunkWorkFolder::create_in(dir.path(), bad);
        ASSERT_FALSE(folder) << bad;
        EXPECT_TRUE(folder.error().outermost().starts_with("切片目录名无效: tovik-large-")) << bad;
    }
}

TEST(ChunkWorkFolder, DefaultsToTheTemporaryFolder) {
    ScratchDir dir;
    // create() is given no parent folder, so the variable must be set before the call.
    tovik::testing::ScopedEnv tmpdir("TMPDIR", dir.path().string());
    auto folder = ChunkWorkFolder::create(digest);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path().parent_path(), dir.path());
}
