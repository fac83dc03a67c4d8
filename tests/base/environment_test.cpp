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
    const auto text = PathVariableReading::text;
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
        // Read as text, white space is part of the name too.
        {" conf.toml", text, here + "/ conf.toml"},
        {"/etc/tovik/config.toml", text, "/etc/tovik/config.toml"},
        {"conf\xff.toml", text, "conf\xff.toml"},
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
        EXPECT_TRUE(anchor_relative_path_variable(variable, c.reading));
        EXPECT_EQ(raw_environment_value(variable), c.expected);
    }
}

// Where the current folder cannot be named, or its name is no text for a
// variable read as text, a relative value cannot be made absolute: the
// anchoring fails and leaves it as it is. Bytes as they are are anchored in a
// folder whose name is no text, and an absolute value needs no folder.
TEST(AnchorRelativePathVariable, FailsWhereTheCurrentFolderCannotBeNamed) {
    ScratchDir dir;
    const std::filesystem::path odd = dir / "odd\xff";
    const std::filesystem::path removed = dir / "removed";
    std::filesystem::create_directory(odd);
    std::filesystem::create_directory(removed);
    struct Case {
        std::filesystem::path folder;
        bool remove;
        std::string given;
        PathVariableReading reading;
        std::optional<std::string> expected;  // none: the anchoring fails
    };
    const Case cases[] = {
        {odd, false, "conf/config.toml", PathVariableReading::text, std::nullopt},
        {odd, false, " app ", PathVariableReading::trimmed_text, std::nullopt},
        {odd, false, "tmp", PathVariableReading::as_is, odd.string() + "/tmp"},
        {odd, false, "t\xff", PathVariableReading::as_is, odd.string() + "/t\xff"},
        {removed, true, "tmp", PathVariableReading::as_is, std::nullopt},
        {removed, true, "conf/config.toml", PathVariableReading::text, std::nullopt},
        {removed, true, "/srv/tmp", PathVariableReading::as_is, "/srv/tmp"},
        {removed, true, "", PathVariableReading::as_is, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.filename().string() + " " + c.given);
        std::filesystem::create_directories(c.folder);
        ScopedCurrentDir cwd(c.folder);
        if (c.remove) std::filesystem::remove(c.folder);
        ScopedEnv env(variable, c.given);
        const auto anchored = anchor_relative_path_variable(variable, c.reading);
        EXPECT_EQ(anchored.has_value(), c.expected.has_value());
        EXPECT_EQ(raw_environment_value(variable), c.expected.value_or(c.given));
    }
}

// The first variable of TMPDIR, TMP, TEMP and TEMPDIR set to a value that is
// not empty names the temporary folder; an empty one names none (it would
// make every working folder relative to the current folder).
TEST(TemporaryFolder, AnEmptyVariableNamesNone) {
    ScratchDir dir;
    const std::string given = dir.path().string();
    struct Case {
        std::optional<std::string> tmpdir, tmp, temp, tempdir;
        std::string expected;
    };
    const Case cases[] = {
        {given, "/nowhere", std::nullopt, std::nullopt, given},
        {"", given, std::nullopt, std::nullopt, given},
        {"", "", "", given, given},
        {"", std::nullopt, std::nullopt, std::nullopt, "/tmp"},
        {"", "", "", "", "/tmp"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)") + ", " + c.tmp.value_or("(unset)") + ", " +
                     c.temp.value_or("(unset)") + ", " + c.tempdir.value_or("(unset)"));
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        ScopedEnv tmp("TMP", c.tmp);
        ScopedEnv temp("TEMP", c.temp);
        ScopedEnv tempdir("TEMPDIR", c.tempdir);
        EXPECT_EQ(named_temporary_folder(), c.expected);
        auto folder = temporary_folder();
        ASSERT_TRUE(folder) << folder.error().chain();
        EXPECT_EQ(*folder, c.expected);
    }
}

// A name that is no folder is the system's error, as for any folder.
TEST(TemporaryFolder, ANameThatIsNoFolderFails) {
    ScratchDir dir;
    tovik::testing::write_file(dir / "file", "not a folder");
    for (const auto& name : {dir / "missing", dir / "file"}) {
        SCOPED_TRACE(name.string());
        ScopedEnv tmpdir("TMPDIR", name.string());
        EXPECT_FALSE(temporary_folder());
        EXPECT_EQ(named_temporary_folder(), name);
    }
}
