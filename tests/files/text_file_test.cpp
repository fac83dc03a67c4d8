#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/text_file.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tovik-text-file-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(TextFileTest, ReplacesWholeContentAndKeepsPermissions) {
    const fs::path target = dir_ / "tovik.json";
    ASSERT_TRUE(write_file_replacing(target, "first, a longer text"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_replacing(target, "second"));
    EXPECT_EQ(read_utf8_file(target).value(), "second");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, FailuresCarryTheSystemError) {
    auto missing_dir = write_file_replacing(dir_ / "no" / "such" / "file", "x");
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().chain().find("(os error 2)"), std::string::npos) << missing_dir.error().chain();

    auto missing_file = read_utf8_file(dir_ / "absent");
    ASSERT_FALSE(missing_file);
    EXPECT_NE(missing_file.error().chain().find("(os error 2)"), std::string::npos);

    std::ofstream(dir_ / "bad", std::ios::binary) << "ok\xc3";
    auto bad = read_utf8_file(dir_ / "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain(), "stream did not contain valid UTF-8");
}

TEST_F(TextFileTest, WritesThroughASymbolicLink) {
    const fs::path real = dir_ / "real.json";
    const fs::path link = dir_ / "tovik.json";
    ASSERT_TRUE(write_file_replacing(real, "old"));
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_replacing(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_utf8_file(real).value(), "new");
}
