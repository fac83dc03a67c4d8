/*
 * Checks which versions satisfy a requirement text and which texts are no requirement at all. Each
 * table row is parsed afresh by a helper that reads the requirement and the version and then asks
 * the one whether it matches the other. Separate tests cover the largest 64-bit numbers, where a
 * next version cannot be computed, and the error text for a requirement that fails to parse.
 */
#include "manifest/version_requirement.hpp"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// A requirement, a version to try against it, and whether the two should match.
struct MatchRow {
    const char* requirement;
    const char* version;
    bool matches;
};

// Returns a value, so it can use only the EXPECT macros; the fatal ASSERT forms need a void
// function. A text that does not parse is still reported as a failure, even in a row that expects
// false.
bool requirement_matches(const char* requirement, const char* version) {
    auto req = parse_version_requirement(requirement);
    EXPECT_TRUE(req) << requirement << ": " << (req ? "" : req.error().chain());
    auto v = parse_semver(version);
    EXPECT_TRUE(v) << version;
    // The order of the tests matters: neither result is dereferenced unless both parses succeeded.
    return req && v && req->matches(*v);
}

TEST(VersionRequirement, OperatorsPartialVersionsAndWildcards) {
    // A left-out component stands for its whole range. So ">1.2" refuses 1.2.9 and starts at
    // 1.3.0, while "<=1.2" still takes 1.2.9. For pre-releases being in range is not enough:
    // 1.4.0-beta is above 1.3.0-alpha, yet ">=1.3.0-alpha" refuses it because the three numbers
    // differ. Build metadata plays no part, so "=1.2.3" takes 1.2.3+build.7.
    const MatchRow rows[] = {
        // A bare version is a caret requirement.
        {"1.2.3", "1.2.3", true},
        {"1.2.3", "1.9.0", true},
        {"1.2.3", "2.0.0", false},
        {"1.2.3", "1.2.2", false},
        {"1.2", "1.2.0", true},
        {"1.2", "1.99.0", true},
        {"1", "1.0.0", true},
        {"1", "2.0.0", false},
        {"0.2.3", "0.2.9", true},
        {"0.2.3", "0.3.0", false},
        // Caret: the leftmost non-zero component stays.
        {"^1.2.3", "1.5.0", true},
        {"^1.2.3", "2.0.0", false},
        {"^0.2.3", "0.2.3", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.3", true},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.9", true},
        {"^0.0", "0.1.0", false},
        {"^0", "0.9.9", true},
        {"^0", "1.0.0", false},
        // Exact and prefix ranges.
        {"=1.2.3", "1.2.3", true},
        {"=1.2.3", "1.2.4", false},
        {"=1.2.3", "1.2.3+build.7", true},
        {"=1.2", "1.2.9", true},
        {"=1.2", "1.3.0", false},
        {"=1", "1.9.9", true},
        {"1.2.*", "1.2.7", true},
        {"1.2.x", "1.3.0", false},
        {"1.X", "1.7.0", true},
        {"1.*.*", "2.0.0", false},
        {"*", "0.0.1", true},
        {"*", "99.0.0", true},
        // Greater and less, with left-out components.
        {">1.2.3", "1.2.4", true},
        {">1.2.3", "1.2.3", false},
        {">1.2", "1.2.9", false},
        {">1.2", "1.3.0", true},
        {">1", "1.9.0", false},
        {">1", "2.0.0", true},
        {">=1.2.3", "1.2.3", true},
        {">=1.2", "1.2.0", true},
        {">=1.2", "1.1.9", false},
        {"<1.2.3", "1.2.2", true},
        {"<1.2.3", "1.2.3", false},
        {"<1.2", "1.1.9", true},
        {"<1.2", "1.2.0", false},
        {"<=1.2.3", "1.2.3", true},
        {"<=1.2", "1.2.9", true},
        {"<=1.2", "1.3.0", false},
        {"<=1", "1.9.0", true},
        {"<=1", "2.0.0", false},
        // Tilde: patch updates only (minor too when only the major is given).
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1.2.3", "1.2.2", false},
        {"~1.2", "1.2.0", true},
        {"~1", "1.9.0", true},
        {"~1", "2.0.0", false},
        // Comma lists: every comparator holds.
        {">=1.2, <1.5", "1.4.9", true},
        {">=1.2, <1.5", "1.5.0", false},
        {">= 1.2 ,< 1.5", "1.1.0", false},
        {">1.0.0,<=2.0.0", "2.0.0", true},
        // Pre-releases match only a comparator that names the same numbers with a pre-release.
        {"^1.2.3", "1.3.0-beta", false},
        {">=1.3.0-alpha", "1.3.0-beta", true},
        {">=1.3.0-alpha", "1.4.0-beta", false},
        {">=1.3.0-alpha", "1.3.0", true},
        {"=1.0.0-rc.1", "1.0.0-rc.1", true},
        {"^1.0.0-rc.1", "1.0.0-rc.2", true},
        {"^1.0.0-rc.1", "1.0.0", true},
        {"<2.0.0", "2.0.0-alpha", false},
        {"*", "1.0.0-alpha", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(requirement_matches(row.requirement, row.version), row.matches)
            << row.requirement << " against " << row.version;
}

TEST(VersionRequirement, LargestNumbersHaveNoUpperBound) {
    // The usual upper bound of a caret is the next major version, here 18446744073709551615 + 1.
    // That would wrap to 0 in 64 bits and refuse every version, so the range has to stay open
    // above.
    EXPECT_TRUE(requirement_matches("^18446744073709551615", "18446744073709551615.3.0"));
    // The same holds for the tilde, whose bound would be the next minor version.
    EXPECT_TRUE(requirement_matches("~1.18446744073709551615", "1.18446744073709551615.7"));
    // No larger major version can be written, so this requirement parses but
    // 18446744073709551615.0.0 itself does not satisfy it.
    EXPECT_FALSE(requirement_matches(">18446744073709551615", "18446744073709551615.0.0"));
}

TEST(VersionRequirement, RefusesWhatIsNotARequirement) {
    // A number may not follow a wildcard, as in "1.*.3", and a pre-release needs all three
    // numbers, which rules out "1.2-beta". Each comma must have a comparator on both sides. A bare
    // "*" is a requirement, but an operator in front of it is not.
    for (const char* text : {"", " ", "latest", "Latest", "v1.2.3", "1.2.3.4", "01.2", "1.02", ">=", "1.*.3", "*.1",
                             ">*", "^x", "1.2-beta", "1.2.3-", "1.2.3-01", "1..2", "1.2,", ",1.2", ">=1.2,,<2",
                             "=>1.2", "1.2.3 4", "18446744073709551616", "1.2.a"}) {
        EXPECT_FALSE(parse_version_requirement(text)) << "'" << text << "'";
    }
}

TEST(VersionRequirement, FailureNamesTheRequirement) {
    auto r = parse_version_requirement(">=1.2, 1.x.3");
    ASSERT_FALSE(r);
    // The outermost message quotes the whole list, although only the second comparator, "1.x.3",
    // is malformed.
    EXPECT_EQ(r.error().outermost(), "无法解析版本要求 '>=1.2, 1.x.3'");
}

}  // namespace
}  // namespace tovik
