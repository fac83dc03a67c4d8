// The copy that puts a program file in place (the setup's working file, the
// old program kept beside the new one) never writes through a link.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_operations.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(FileOperations, CopyReplacesALinkAtTheDestinationInsteadOfFollowingIt) {
    testing::ScratchDir dir;
    write_file(dir / "program", "new program");
    write_file(dir / "outside.txt", "keep me");
    for (const fs::path target : {dir / "outside.txt", dir / "missing-target"}) {
        const fs::path working = dir / ".tovik-download.7";
        fs::remove(working);
        fs::create_symlink(target, working);
        auto copied = platform::file_operations().copy_file(dir / "program", working);
        ASSERT_TRUE(copied) << copied.error().chain();
        EXPECT_EQ(fs::symlink_status(working).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(working), "new program");
    }
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "missing-target"));
}

}  // namespace
}  // namespace tovik
