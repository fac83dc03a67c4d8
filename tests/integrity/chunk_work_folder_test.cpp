#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "integrity/chunk_work_folder.hpp"

using namespace tovik;
using tovik::testing::read_file;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {
const std::string digest(64, 'a');
}

TEST(ChunkWorkFolder, FreshPrivateFolderRemovedAfterUse) {
    ScratchDir dir;
    fs::path made;
    {
        auto folder = ChunkWorkFolder::create_in(dir.path(), digest);
        ASSERT_TRUE(folder) << folder.error().chain();
        made = folder->path();
        EXPECT_EQ(made, dir / ("tovik-large-" + std::to_string(::getpid()) + "-" + digest));
        struct stat st{};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        write_file(made / "x.part-00000", "chunk");
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(ChunkWorkFolder, OwnLeftoverIsReplaced) {
    ScratchDir dir;
    const fs::path path = dir / chunk_work_folder_name(digest);
    fs::create_directories(path / "sub");
    write_file(path / "old.part-00000", "stale");
    ::chmod(path.c_str(), 0777);
    auto folder = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_TRUE(folder) << folder.error().chain();
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ChunkWorkFolder, ForeignEntriesAreRefusedNotReused) {
    ScratchDir dir;
    const fs::path path = dir / chunk_work_folder_name(digest);
    const std::string refused = "切片目录已存在且不属于当前用户: " + path.string();

    // A link to a folder elsewhere: neither followed nor emptied.
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "precious", "keep");
    fs::create_directory_symlink(dir / "elsewhere", path);
    auto through_link = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().chain(), refused);
    EXPECT_EQ(read_file(dir / "elsewhere" / "precious"), "keep");
    fs::remove(path);

    // A plain file of that name.
    write_file(path, "not a folder");
    auto over_file = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error().chain(), refused);
    fs::remove(path);

    // Another user's folder.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    fs::create_directories(path);
    write_file(path / "theirs", "keep");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto foreign = ChunkWorkFolder::create_in(dir.path(), digest);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().chain(), refused);
    EXPECT_EQ(read_file(path / "theirs"), "keep");
}

TEST(ChunkWorkFolder, DigestMustNotLeadOutOfTheFolder) {
    ScratchDir dir;
    fs::create_directories(dir / "tovik-large-1-x");
    for (std::string bad : {std::string("../../etc"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
        auto folder = ChunkWorkFolder::create_in(dir.path(), bad);
        ASSERT_FALSE(folder) << bad;
        EXPECT_TRUE(folder.error().outermost().starts_with("切片目录名无效: tovik-large-")) << bad;
    }
}

TEST(ChunkWorkFolder, DefaultsToTheTemporaryFolder) {
    ScratchDir dir;
    tovik::testing::ScopedEnv tmpdir("TMPDIR", dir.path().string());
    auto folder = ChunkWorkFolder::create(digest);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path().parent_path(), dir.path());
}
