#include "manifest/semver.hpp"

#include <gtest/gtest.h>

using tovik::parse_semver;
using tovik::SemVer;

TEST(Semver, AcceptsCompleteVersions) {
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
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
}

TEST(Semver, RejectsEverythingElse) {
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
    const std::pair<const char*, const char*> lower_higher[] = {
        {"1.2.3", "1.10.0"},           {"1.0.0-rc.1", "1.0.0"},         {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-2", "1.0.0-10"},       {"1.0.0-10", "1.0.0-alpha"},     {"1.0.0", "1.0.0+1"},
        {"1.0.0+2", "1.0.0+10"},       {"1.0.0+1", "1.0.0+01"},         {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.11", "1.0.0-rc.1"}, {"1.0.0+1", "1.0.0+a"},        {"1.0.0+a", "1.0.0+a.b"},
        {"0.9.9", "1.0.0-0"},          {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
    };
    for (const auto& [lo, hi] : lower_higher) {
        const SemVer a = *parse_semver(lo), b = *parse_semver(hi);
        EXPECT_TRUE(a < b) << lo << " < " << hi;
        EXPECT_FALSE(b < a) << hi << " < " << lo;
    }
    EXPECT_EQ(*parse_semver("1.0.0+b"), *parse_semver("1.0.0+b"));
    EXPECT_NE(*parse_semver("1.0.0+1"), *parse_semver("1.0.0+01"));
}
