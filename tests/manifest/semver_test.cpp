/*
 * Checks the strict parsing of versions, their total order, and the helpers that work on version
 * texts directly. Parsing takes only complete versions and keeps the text unchanged. The order
 * follows precedence first and uses build metadata to separate versions that precedence leaves
 * equal. semver_less_than applies that order to two texts, and the marker helpers strip "^" and
 * "~" from the front of a requirement.
 */
#include "manifest/semver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using tovik::parse_semver;
using tovik::SemVer;

TEST(Semver, AcceptsCompleteVersions) {
    // The last sample has the largest unsigned 64-bit number as its major version. Leading zeros
    // are allowed in build metadata, as in "+001", though not in the three numbers or in a numeric
    // pre-release part.
    for (const char* text : {"0.0.0", "0.1.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                             "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                             "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
        auto v = parse_semver(text);
        ASSERT_TRUE(v) << text << ": " << v.error().chain();
        EXPECT_EQ(v->text(), text);
    }
}

TEST(Semver, SplitsIntoParts) {
    auto v = parse_semver("1.22.333-rc.1+build.007");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 22u);
    EXPECT_EQ(v->patch, 333u);
    // Parts are kept as text, so the zeros of "007" survive.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
}

TEST(Semver, RejectsEverythingElse) {
    // 18446744073709551616 is one more than 64 bits can hold and must be refused rather than wrap
    // to 0. Surrounding blanks are not trimmed either.
    for (const char* text : {"", "v1.2.3", "1.2", "1", " 1.2.3", "1.2.3 ", "01.0.0", "1.02.0", "1.0.00", "1.2.3.4",
                             "=1.2.3", "^1.2.3", "~1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b",
                             "1.2.3-a_b", "1.2.x", "*", "latest", "1.2.-3", "18446744073709551616.0.0", "1..3",
                             "1.2.3-rc.1+b+c", "1.2.3-é"}) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

TEST(Semver, ParseFailureNamesTheProblem) {
    EXPECT_EQ(parse_semver("1.2").error().chain(), "unexpected end of input while parsing patch version number");
    EXPECT_EQ(parse_semver("01.0.0").error().chain(), "invalid leading zero in major version number");
    EXPECT_EQ(parse_semver("v1.0.0").error().chain(), "unexpected character 'v' in major version number");
}

TEST(Semver, OrdersByPrecedenceThenBuild) {
    // Numeric parts compare by value, so 2 ranks below 10, and they rank below parts with letters.
    // No build metadata ranks below any; with equal values, more leading zeros rank higher, so
    // "+1" comes before "+01". The last pair has pre-release numbers beyond 64 bits, which
    // therefore cannot be compared as machine integers.
    const std::pair<const char*, const char*> lower_higher[] = {
        {"1.2.3", "1.10.0"},           {"1.0.0-rc.1", "1.0.0"},         {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-2", "1.0.0-10"},       {"1.0.0-10", "1.0.0-alpha"},     {"1.0.0", "1.0.0+1"},
        {"1.0.0+2", "1.0.0+10"},       {"1.0.0+1", "1.0.0+01"},         {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.11", "1.0.0-rc.1"}, {"1.0.0+1", "1.0.0+a"},        {"1.0.0+a", "1.0.0+a.b"},
        {"0.9.9", "1.0.0-0"},          {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
    };
    for (const auto& [lo, hi] : lower_higher) {
        // Both results are dereferenced without a check, so each row must hold valid versions.
        const SemVer a = *parse_semver(lo), b = *parse_semver(hi);
        EXPECT_TRUE(a < b) << lo << " < " << hi;
        EXPECT_FALSE(b < a) << hi << " < " << lo;
    }
    EXPECT_EQ(*parse_semver("1.0.0+b"), *parse_semver("1.0.0+b"));
    // Equality takes the build metadata into account, in line with the order above.
    EXPECT_NE(*parse_semver("1.0.0+1"), *parse_semver("1.0.0+01"));
}

TEST(SemverLessThan, RanksTextsByTheFullOrder) {
    using tovik::semver_less_than;
    // Value comes before leading zeros: "+9" ranks below "+010" because 9 is less than 10. Build
    // metadata never outweighs precedence, so "1.0.0-rc.1+zz" stays below "1.0.0".
    const std::pair<const char*, const char*> lower_higher[] = {
        {"1.2.3", "1.10.0"},     {"1.0.0-rc.1", "1.0.0"}, {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-10", "1.0.0-alpha"}, {"1.0.0", "1.0.0+1"}, {"1.0.0+2", "1.0.0+10"},          {"1.0.0+1", "1.0.0+01"},
        {"1.0.0+01", "1.0.0+001"}, {"1.0.0+9", "1.0.0+010"}, {"1.0.0-rc.1+zz", "1.0.0"},
    };
    for (const auto& [lo, hi] : lower_higher) {
        EXPECT_TRUE(semver_less_than(lo, hi)) << lo << " < " << hi;
        EXPECT_FALSE(semver_less_than(hi, lo)) << hi << " < " << lo;
    }
    for (const char* same : {"1.2.3", "1.0.0-rc.1+b.007"}) EXPECT_FALSE(semver_less_than(same, same)) << same;
}

TEST(SemverLessThan, FalseWhenEitherSideIsNoVersion) {
    using tovik::semver_less_than;
    // The valid side is chosen so that a lenient reading would give true: "v1.0.0" taken as 1.0.0
    // would be below 9.9.9. A caller cannot conclude from false that the left side is greater or
    // equal.
    for (const char* bad : {"v1.0.0", "1.2", " 1.0.0", "1.0.0 ", "01.0.0", "", "^1.0.0", "latest"}) {
        EXPECT_FALSE(semver_less_than(bad, "9.9.9")) << bad;
        EXPECT_FALSE(semver_less_than("0.0.1", bad)) << bad;
    }
}

TEST(VersionRequirementMarkers, ExactVersionFromRequirement) {
    using tovik::exact_version_from_requirement;
    // Leading carets are removed first, then tildes, and the rest must be a complete version.
    // "^^~1.2.3" thus gives "1.2.3", while "~^1.2.3" leaves "^1.2.3" and yields nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"1.2.3", "1.2.3"},
        {"^1.2.3", "1.2.3"},
        {"~1.2.3", "1.2.3"},
        {"^^~1.2.3", "1.2.3"},
        {"~~1.2.3", "1.2.3"},
        {"^1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
        {"~^1.2.3", std::nullopt},
        {">=1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"*", std::nullopt},
        {"latest", std::nullopt},
        {"", std::nullopt},
        {"^", std::nullopt},
        {" ^1.2.3", std::nullopt},
        {"^ 1.2.3", std::nullopt},
    };
    for (const auto& [requirement, expected] : cases)
        EXPECT_EQ(exact_version_from_requirement(requirement), expected) << '"' << requirement << '"';
}

TEST(VersionRequirementMarkers, StripVersionPrefixChars) {
    using tovik::strip_version_prefix_chars;
    // The same two passes run here without checking what remains. In "^~^1" the first caret and
    // then the tilde go, and the second caret stays because carets are not tried again.
    const std::pair<const char*, const char*> cases[] = {
        {"^1.2", "1.2"}, {"~^1.2", "^1.2"}, {"^", ""}, {"", ""}, {"latest", "latest"},
        {"^^~~1.0.0", "1.0.0"}, {"1.0.0^", "1.0.0^"}, {"~", ""}, {"^~^1", "^1"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(strip_version_prefix_chars(text), expected) << text;
}
