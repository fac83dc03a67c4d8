#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/environment.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScopedEnv;
using tovik::testing::ScratchDir;

namespace {

constexpr const char* variable = "TOVIK_TEST_PATH_VARIABLE";

}  // namespace

TEST(AnchorRelativePathVariable, RelativeValuesBecomeAbsoluteOthersStay) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::optional<std::string> given;
        PathVariableReading reading;
        std::optional<std::string> expected;
    };
    const auto as_is = PathVariableReading::as_is;
    const auto trimmed = PathVariableReading::trimmed_text;
    const Case cases[] = {
        {std::nullopt, as_is, std::nullopt},
        {"", as_is, ""},
        {"/etc/tovik/config.toml", as_is, "/etc/tovik/config.toml"},
        {"conf/config.toml", as_is, here + "/conf/config.toml"},
        {".", as_is, here + "/."},
        {"../tmp", as_is, here + "/../tmp"},
        // Read as it is, a leading space is part of a relative name.
        {" tmp", as_is, here + "/ tmp"},
        // Bytes that are no text still name a folder.
        {"t\xff", as_is, here + "/t\xff"},
        // Read trimmed, the trimmed value is the one that counts.
        {" app\t", trimmed, here + "/app"},
        {"\u3000/srv/app ", trimmed, "\u3000/srv/app "},
        {"  ", trimmed, "  "},
        {"", trimmed, ""},
        // Not text: the reader ignores it, and so does the anchoring.
        {"app\xff", trimmed, "app\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.value_or("(unset)"));
        ScopedEnv env(variable, c.given);
        anchor_relative_path_variable(variable, c.reading);
        EXPECT_EQ(raw_environment_value(variable), c.expected);
    }
}

// A current folder whose name is not text would make a text value unreadable
// to the readers that take only text: the value stays relative.
TEST(AnchorRelativePathVariable, TextValueStaysWhereTheFolderNameIsNoText) {
    ScratchDir dir;
    const std::filesystem::path odd = dir / "odd\xff";
    std::filesystem::create_directory(odd);
    ScopedCurrentDir cwd(odd);
    ScopedEnv env(variable, "conf/config.toml");
    anchor_relative_path_variable(variable);
    EXPECT_EQ(raw_environment_value(variable), "conf/config.toml");
    ScopedEnv bytes(variable, "t\xff");
    anchor_relative_path_variable(variable);
    EXPECT_EQ(raw_environment_value(variable), odd.string() + "/t\xff");
}
