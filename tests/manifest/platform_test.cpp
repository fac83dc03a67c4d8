/*
 * Checks how platform texts are normalised, how the current platform is found, and what is derived
 * from a platform: the executable suffix and the version prefix of a path. Aliases collapse to a
 * few short names, and unknown platforms pass through trimmed and in lower case. The current
 * platform comes from two environment variables in a fixed order, with windows as the last resort.
 * A final table decides which file names may be executables at all.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manifest/platform.hpp"
#include "support/scoped_env.hpp"

using namespace tovik;
using tovik::testing::ScopedEnv;

TEST(Platform, NormalisesAliasesAndPassesOthersThrough) {
    // Trimming and lower-casing come before the alias lookup, and both work beyond ASCII: " Ünix "
    // becomes "ünix". An inner blank stays, so "win 64" is not taken for the alias "win64".
    const std::pair<std::string, std::string> cases[] = {
        {"windows", "windows"}, {" Win64 ", "windows"}, {"WIN32", "windows"}, {"win", "windows"},
        {"macos", "macos"},     {"Mac", "macos"},       {"osx", "macos"},     {"Darwin", "macos"},
        {"linux", "linux"},     {"\u3000LINUX\n", "linux"},
        {"arm", "arm"},         {"arm64", "arm"},       {"AArch64", "arm"},
        {"FreeBSD", "freebsd"}, {" Ünix ", "ünix"},     {"", ""},              {" \t\u00a0", ""},
        {"win 64", "win 64"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_platform(input), expected) << "[" << input << "]";
}

TEST(Platform, CurrentPlatformFromEnvironment) {
    {
        // Each case has its own block, so its ScopedEnv objects are destroyed before the next case
        // sets the same variables.
        ScopedEnv tovik("TOVIK_PLATFORM", std::nullopt);
        ScopedEnv ostrax("OSTRAX_PLATFORM", std::nullopt);
        EXPECT_EQ(current_platform(), "windows");
    }
    {
        // With both variables set, TOVIK_PLATFORM wins, and its value is normalised like any other
        // platform text.
        ScopedEnv tovik("TOVIK_PLATFORM", "  Win64 ");
        ScopedEnv ostrax("OSTRAX_PLATFORM", "linux");
        EXPECT_EQ(current_platform(), "windows");
    }
    {
        // A value of nothing but white space counts as unset, so the second variable is consulted.
        ScopedEnv tovik("TOVIK_PLATFORM", " \t ");
        ScopedEnv ostrax("OSTRAX_PLATFORM", "Darwin");
        EXPECT_EQ(current_platform(), "macos");
    }
    {
        ScopedEnv tovik("TOVIK_PLATFORM", "\xff\xfe");  // not UTF-8: passed over
        ScopedEnv ostrax("OSTRAX_PLATFORM", std::nullopt);
        EXPECT_EQ(current_platform(), "windows");
    }
    {
        ScopedEnv tovik("TOVIK_PLATFORM", "FreeBSD");
        EXPECT_EQ(current_platform(), "freebsd");
    }
}

TEST(Platform, ExecutableExtensions) {
    EXPECT_EQ(platform_executable_extension("windows"), ".exe");
    EXPECT_EQ(platform_executable_extension(" WIN32 "), ".exe");
    EXPECT_EQ(platform_executable_extension("darwin"), ".app");
    EXPECT_EQ(platform_executable_extension("linux"), ".bin");
    EXPECT_EQ(platform_executable_extension("aarch64"), ".arm");
    // An unknown platform has no suffix at all, which differs from an empty suffix.
    EXPECT_EQ(platform_executable_extension("freebsd"), std::nullopt);
    EXPECT_EQ(platform_executable_extension(""), std::nullopt);
}

TEST(Platform, VersionPrefixes) {
    EXPECT_EQ(format_version_prefix("core/demo", "1.2.0"), "core/demo/1.2.0/");
    // The optional third text adds one more segment, and the result ends in "/" with or without
    // it.
    EXPECT_EQ(format_version_prefix("core/demo", "1.2.0", "windows"), "core/demo/1.2.0/windows/");
    // Texts are inserted unchanged.
    EXPECT_EQ(format_version_prefix("core/x/", " 1 ", "Win"), "core/x// 1 /Win/");
}

TEST(Platform, ExecutableCandidates) {
    // Only the part after the last separator counts, and "\\" separates as well, so "dir.d/run"
    // has no extension. A leading dot starts no extension either, which makes ".exe" and ".hidden"
    // candidates. "tool." is refused because its extension is present but empty.
    const std::pair<std::string, bool> cases[] = {
        {"app", true},          {"bin/Tool.EXE", true},   {"tool.bin", true},   {"x.arm", true},
        {"x.App", true},        {"lib/core.dll", false},  {"data/readme.txt", false},
        {".exe", true},         {"dir/.hidden", true},    {"tool.", false},     {"dir\\sub\\run", true},
        {"dir.d/run", true},    {"..", true},             {"a/..", true},       {"x.tar.exe", true},
        {"", true},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(is_executable_candidate(file), expected) << "[" << file << "]";
}
