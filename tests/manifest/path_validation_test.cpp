/*
 * Checks the rules that keep names and relative paths from a package inside their intended folder.
 * Package and library names must be a single plain path component and are accepted or refused by
 * the same samples. Relative paths may have several components and come back in one normal form
 * with forward slashes. Refusals are judged by Windows and Unix rules together, and their messages
 * carry the kind of text, the reason and the text itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/path_validation.hpp"

using namespace tovik;

TEST(PathValidation, PackageAndLibraryNamesArePlainComponents) {
    // Dots are harmless unless the whole name is "." or "..", so "..." and "a.b" pass. Inner
    // blanks and non-ASCII letters pass too.
    const std::vector<std::string> accepted = {"demo", "ostrax", "my-plugin_2", "插件", "a.b", "...", "v1.2.0",
                                               "名 字"};
    for (const auto& name : accepted) {
        EXPECT_TRUE(validate_package_name(name).has_value()) << name;
        EXPECT_TRUE(validate_library_name(name).has_value()) << name;
    }
    // The explicit length 3 keeps the NUL inside the sample; without it the string would end at
    // "a". The list also covers both separators, colons in any position, control characters up to
    // U+0085 and a byte that is not valid UTF-8.
    const std::vector<std::string> refused = {
        "",        ".",          "..",        "../evil",   "a/b",        "a\\b",     "/etc",   "\\\\server\\share",
        "C:",      "c:evil",     "C:\\x",     "a\nb",      std::string("a\0b", 3), "\t",  "x\x7f",  "x\u0085",
        "\xff",    "..\\..\\x",  "/",       "a:b",       "file.txt:stream", ":",
    };
    for (const auto& name : refused) {
        EXPECT_FALSE(validate_package_name(name).has_value()) << name;
        EXPECT_FALSE(validate_library_name(name).has_value()) << name;
    }
}

TEST(PathValidation, MessagesNameTheTextAndTheReason) {
    auto bad_name = validate_package_name("../x");
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().chain(), "包名不安全（包含路径分隔符）: ../x");
    auto bad_library = validate_library_name("..");
    ASSERT_FALSE(bad_library);
    EXPECT_EQ(bad_library.error().chain(), "库名不安全（不能是 . 或 ..）: ..");
    // Control characters are shown escaped, so a message cannot rewrite the terminal line.
    auto control = validate_package_name("a\r\x1b[2Kb");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().chain(), "包名不安全（包含控制字符）: a\\u{d}\\u{1b}[2Kb");
    // The message shows the path as it was given, before any separators or components are changed.
    auto traversal = normalize_relative_path("bin/../../x");
    ASSERT_FALSE(traversal);
    EXPECT_EQ(traversal.error().chain(), "路径不安全（包含 .. 组件）: bin/../../x");
}

TEST(PathValidation, RelativePathsAreNormalised) {
    // Backslashes become "/", while "." and empty components are dropped: "bin//./tool.exe" ends
    // as "bin/tool.exe". Only a component that is exactly ".." counts as a step upwards, so
    // "..a/b.." stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"bin/tool.exe", "bin/tool.exe"},
        {"./bin/tool.exe", "bin/tool.exe"},
        {"bin//./tool.exe", "bin/tool.exe"},
        {"bin\\sub\\tool.exe", "bin/sub/tool.exe"},
        {".\\setup.json", "setup.json"},
        {"dir/", "dir"},
        {"a/.../b", "a/.../b"},
        {"..a/b..", "..a/b.."},
        {"数据/模型.bin", "数据/模型.bin"},
    };
    for (const auto& [input, expected] : cases) {
        auto result = normalize_relative_path(input);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(result.has_value()) << input << ": " << result.error().chain();
        EXPECT_EQ(*result, expected) << input;
    }
}

TEST(PathValidation, HostileRelativePathsAreRefused) {
    // A path is refused when nothing is left after normalising, as with "./". Any ".." component
    // is refused too, even in "a/..", which would not leave the starting folder: components are
    // not resolved against each other. The length 6 keeps the NUL and the text behind it in the
    // sample.
    const std::vector<std::string> refused = {
        "",
        ".",
        "./",
        "//",
        "..",
        "../x",
        "a/../../x",
        "a/..",
        "a\\..\\..\\x",
        "./..",
        "/etc/passwd",
        "\\Windows\\System32",
        "\\\\server\\share\\x",
        "//server/share/x",
        "\\\\?\\C:\\x",
        "C:\\Windows",
        "c:relative",
        "C:",
        "a/b\nc",
        std::string("a\0/etc", 6),
        "a/\x1b]0;title\x07",
        "a/\u009bb",
        "bad\xc3",
        // A drive or a data stream in any component, also where dropped "." and
        // empty components would bring it to the front.
        "./C:x",
        ".//C:/Windows/x.dll",
        ".\\C:\\x",
        "//./C:x",
        "a/C:/b",
        "bin/tool.exe:payload",
        "dir/file::$DATA",
        "a/:",
    };
    for (const auto& path : refused) {
        auto result = normalize_relative_path(path);
        EXPECT_FALSE(result.has_value()) << path << " -> " << result.value_or("");
    }
}
