/*
 * Exercises a record that keeps one path value in a file, from opening its folder to writing and
 * reading back. Opening creates missing folders, so it precedes the first write in a fresh
 * location. A read gives a value, nothing or an error, which read_value folds into one string for
 * comparison; open and write return 0 or an error code.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/user_environment.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The value as read: the text, "(none)", or the error chain.
std::string read_value(platform::UserEnvironment& record) {
    auto value = record.read_path();
    if (!value) return "error: " + value.error().chain();
    return value->value_or("(none)");
}

TEST(FileUserEnvironment, KeepsThePathValueInOneFileOfItsFolder) {
    testing::ScratchDir scratch;
    platform::FileUserEnvironment record(scratch / "data" / "tovik");
    EXPECT_EQ(record.path_file(), scratch / "data" / "tovik" / "user-path");

    ASSERT_EQ(record.open(), 0);
    EXPECT_TRUE(fs::is_directory(scratch / "data" / "tovik"));
    EXPECT_EQ(read_value(record), "(none)");

    ASSERT_EQ(record.write_path("/usr/bin;/opt/tovik"), 0);
    EXPECT_EQ(read_value(record), "/usr/bin;/opt/tovik");
    // An empty value is still a stored one: it reads back as "", not as "(none)".
    ASSERT_EQ(record.write_path(""), 0);
    EXPECT_EQ(read_value(record), "");

    // The length is explicit because a plain literal would end at the NUL: 8 bytes, the NUL and 8
    // more make 17, and the read stops after the first 8.
    testing::write_file(*record.path_file(), std::string("/usr/bin\0/ignored", 17));
    EXPECT_EQ(read_value(record), "/usr/bin");
}

TEST(FileUserEnvironment, UnreadableValueIsAnErrorAndAnUnusableFolderCannotBeOpened) {
    testing::ScratchDir scratch;
    platform::FileUserEnvironment record(scratch.path());
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte never comes.
    testing::write_file(*record.path_file(), "/usr/bin;\xc3");
    EXPECT_EQ(read_value(record), "error: stream did not contain valid UTF-8");

    // A folder in the file's place makes both reading and writing fail, and the failed write must
    // leave it there.
    fs::remove(*record.path_file());
    fs::create_directory(*record.path_file());
    EXPECT_TRUE(read_value(record).starts_with("error: ")) << read_value(record);
    EXPECT_NE(record.write_path("/opt/tovik"), 0);
    EXPECT_TRUE(fs::is_directory(*record.path_file()));

    testing::write_file(scratch / "file", "");
    platform::FileUserEnvironment blocked(scratch / "file" / "tovik");
    EXPECT_NE(blocked.open(), 0);

    platform::FileUserEnvironment nowhere(std::nullopt);
    EXPECT_EQ(nowhere.open(), ENOENT);
    EXPECT_EQ(nowhere.write_path("/opt/tovik"), ENOENT);
}

TEST(FileUserEnvironment, DefaultRecordLivesInTheToolsLocalDataFolder) {
    testing::ScratchDir scratch;
    {
        ScopedEnv data("XDG_DATA_HOME", (scratch / "data").string());
        EXPECT_EQ(platform::user_environment_folder(), scratch / "data" / "tovik");
        auto record = platform::user_environment();
        ASSERT_EQ(record->open(), 0);
        ASSERT_EQ(record->write_path("/opt/tovik"), 0);
        EXPECT_EQ(testing::read_file(scratch / "data" / "tovik" / "user-path"), "/opt/tovik");
    }
    {
        // A relative XDG_DATA_HOME is passed over in favour of HOME.
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", (scratch / "home").string());
        EXPECT_EQ(platform::user_environment_folder(), scratch / "home" / ".local" / "share" / "tovik");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(platform::user_environment_folder(), std::nullopt);
        EXPECT_EQ(platform::user_environment()->open(), ENOENT);
    }
}

}  // namespace
}  // namespace tovik
