/*
 * Checks how the install folder gets into the user's Path: how entries are normalized for
 * comparison, how the new value is built, and how that value is read and written through a
 * replaceable user environment. normalize_path_entry decides whether two entries name the same
 * folder, add_dir_to_path_value returns a new value or nothing, and register_user_path carries the
 * result to the record. The registration tests install either a scripted environment with chosen
 * failures or a file-backed one, each through a ScopedUserEnvironment that must be alive during
 * the call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "install/user_path.hpp"
#include "platform/user_environment.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

TEST(NormalizePathEntry, IgnoresBlanksQuotesTrailingSeparatorsAndAsciiCase) {
    struct Case {
        const char* entry;
        const char* normal;
    };
    const Case cases[] = {
        {"C:\\Users\\Me\\Programs\\tovik", "c:\\users\\me\\programs\\tovik"},
        {"  \"C:\\Tools\\\"  ", "c:\\tools"},
        {"\"\"C:\\Tools\"\"", "c:\\tools"},
        {"C:\\Tools\\//\\", "c:\\tools"},
        {"\u3000/opt/Tovik/\t", "/opt/tovik"},
        // The steps run once each, in order: quotes inside blanks stay.
        {"\" C:\\Tools \"", " c:\\tools "},
        {"C:\\Tools\\\"", "c:\\tools"},
        {"\"C:\\Tools\"\\", "c:\\tools\""},
        // Only ASCII letters are folded.
        {"D:\\ÄPFEL", "d:\\Äpfel"},
        {"%LOCALAPPDATA%\\Programs", "%localappdata%\\programs"},
        {"", ""},
        {"\"\\/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path_entry(c.entry), c.normal) << c.entry;
}

TEST(AddDirToPathValue, AppendsOnlyWhenNoEntryNamesTheFolder) {
    const fs::path dir = "C:\\Users\\Me\\Programs\\tovik";
    const std::string d = dir.string();
    struct Case {
        std::string value;
        std::optional<std::string> result;
    };
    // No result means that the folder is already listed and nothing needs writing. Otherwise
    // trailing semicolons are dropped before the folder is appended, so C:\A;C:\B;; gains no empty
    // entry. A blank after the last semicolon stops that, which is why "C:\A; " keeps its blank
    // entry. A value of only blanks and semicolons is replaced by the folder alone.
    const Case cases[] = {
        {"", d},
        {"   ", d},
        {";;;", d},
        {" ;", d},
        {"C:\\Windows", "C:\\Windows;" + d},
        {"C:\\A;C:\\B;;", "C:\\A;C:\\B;" + d},
        {"C:\\A; ", "C:\\A; ;" + d},
        {"C:\\A;\"c:\\users\\me\\programs\\TOVIK\\\"", std::nullopt},
        {" c:\\users\\me\\programs\\tovik/ ;C:\\B", std::nullopt},
        {"C:\\A;;" + d + ";", std::nullopt},
        {"C:\\Users\\ME\\Programs\\tovik", std::nullopt},
        // References are compared as written, not expanded.
        {"%LOCALAPPDATA%\\Programs\\tovik", "%LOCALAPPDATA%\\Programs\\tovik;" + d},
    };
    for (const auto& c : cases) EXPECT_EQ(add_dir_to_path_value(c.value, dir), c.result) << c.value;

    // A difference in the case of a non-ASCII letter names another folder.
    const fs::path umlaut = "C:\\Äpfel";
    EXPECT_EQ(add_dir_to_path_value("C:\\äpfel", umlaut), std::optional<std::string>("C:\\äpfel;C:\\Äpfel"));
}

TEST(AddDirToPathValue, FolderThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const fs::path dir = std::string("/opt/t\xffvik");
    EXPECT_EQ(add_dir_to_path_value("/usr/bin", dir), std::optional<std::string>("/usr/bin;/opt/t\uFFFDvik"));
    // The comparison uses the folder's text after replacement. Otherwise a second install would
    // not recognize its own entry and would append it again.
    EXPECT_EQ(add_dir_to_path_value("/opt/t\uFFFDvik", dir), std::nullopt);
}

// A record whose steps fail with chosen system error numbers.
struct ScriptedEnvironment : platform::UserEnvironment {
    // Zero stands for success in both status fields, and another value is returned as the system
    // error number.
    int open_status = 0;
    // The default is a successful read that finds no stored value, which is different from a read
    // that fails.
    Result<std::optional<std::string>> value = std::optional<std::string>{};
    int write_status = 0;
    // Set only by a successful write, so an empty optional shows that nothing reached the record.
    std::optional<std::string> written;
    int broadcasts = 0;

    int open() override { return open_status; }
    Result<std::optional<std::string>> read_path() override { return value; }
    int write_path(std::string_view text) override {
        if (write_status == 0) written = std::string(text);
        return write_status;
    }
    void broadcast_change() override { ++broadcasts; }
};

class RegisterUserPathTest : public ::testing::Test {
protected:
    // Must be declared before scope_, because members are initialized in declaration order and
    // scope_ takes this pointer. The test keeps its own reference so it can script the environment
    // and inspect it afterwards.
    std::shared_ptr<ScriptedEnvironment> environment_ = std::make_shared<ScriptedEnvironment>();
    platform::ScopedUserEnvironment scope_{environment_};
};

TEST_F(RegisterUserPathTest, WritesTheNewValueAndTellsRunningPrograms) {
    environment_->value = std::optional<std::string>("/usr/bin;");
    auto r = register_user_path("/opt/tovik");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(*r);
    EXPECT_EQ(environment_->written, std::optional<std::string>("/usr/bin;/opt/tovik"));
    EXPECT_EQ(environment_->broadcasts, 1);
}

TEST_F(RegisterUserPathTest, MissingValueIsCreatedWithTheFolderAlone) {
    auto r = register_user_path("/opt/tovik");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(*r);
    EXPECT_EQ(environment_->written, std::optional<std::string>("/opt/tovik"));
}

TEST_F(RegisterUserPathTest, FolderAlreadyListedChangesNothing) {
    // Quotes, upper case and the trailing slash normalize away, so this entry equals /opt/tovik.
    // The call succeeds with false, and neither a write nor a broadcast follows.
    environment_->value = std::optional<std::string>("/usr/bin;\"/OPT/tovik/\"");
    auto r = register_user_path("/opt/tovik");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_FALSE(*r);
    EXPECT_EQ(environment_->written, std::nullopt);
    EXPECT_EQ(environment_->broadcasts, 0);
}

TEST_F(RegisterUserPathTest, FailuresNameTheStepAndLeaveTheValueAlone) {
    {
        environment_->open_status = EACCES;
        auto r = register_user_path("/opt/tovik");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "打开注册表 HKCU\\Environment 失败（错误码 13）");
        // Each block clears its failure before the next, since an earlier step that still failed
        // would hide the one under test.
        environment_->open_status = 0;
    }
    {
        // A failed read must stop the call. If it were treated as a missing value, the write would
        // replace the user's whole Path with this one folder.
        environment_->value = fail("stream did not contain valid UTF-8");
        auto r = register_user_path("/opt/tovik");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "读取用户 PATH 失败，未做修改: stream did not contain valid UTF-8");
        environment_->value = std::optional<std::string>("/usr/bin");
    }
    {
        environment_->write_status = ENOSPC;
        auto r = register_user_path("/opt/tovik");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "写入用户 PATH 失败（错误码 28）");
    }
    EXPECT_EQ(environment_->written, std::nullopt);
    EXPECT_EQ(environment_->broadcasts, 0);
}

TEST(RegisterUserPath, FileRecordIsCreatedAppendedAndNeverOverwrittenWhenUnreadable) {
    testing::ScratchDir scratch;
    auto record = std::make_shared<platform::FileUserEnvironment>(scratch / "data" / "tovik");
    platform::ScopedUserEnvironment scope(record);
    const auto file = scratch / "data" / "tovik" / "user-path";

    // Folds the result into text so that one comparison covers each outcome: "1" for added, "0"
    // for already listed, or the error chain.
    auto written = [](const fs::path& dir) {
        auto r = register_user_path(dir);
        return r ? std::to_string(*r) : r.error().chain();
    };
    EXPECT_EQ(written("/opt/tovik"), "1");
    EXPECT_EQ(testing::read_file(file), "/opt/tovik");
    EXPECT_EQ(written("/opt/tovik/"), "0");
    EXPECT_EQ(written("/srv/tools"), "1");
    EXPECT_EQ(testing::read_file(file), "/opt/tovik;/srv/tools");

    // These bytes are not valid UTF-8, so the read fails and the file must keep them exactly,
    // without replacement characters.
    testing::write_file(file, "/usr/bin;\xff\xfe");
    auto r = register_user_path("/opt/other");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "读取用户 PATH 失败，未做修改");
    EXPECT_EQ(testing::read_file(file), "/usr/bin;\xff\xfe");
}

}  // namespace
}  // namespace tovik
