// The real program: exit codes and which stream each text goes to.
#include <gtest/gtest.h>

#include "support/subprocess.hpp"

using tovik::testing::run_tovik;

TEST(Program, HelpVersionAndUsageErrors) {
    auto version = run_tovik({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tovik 0.3.1\n");
    EXPECT_EQ(version.err, "");

    auto help = run_tovik({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("self-update"), std::string::npos);
    EXPECT_EQ(help.err, "");

    auto nothing = run_tovik({});
    EXPECT_EQ(nothing.exit_code, 2);
    EXPECT_EQ(nothing.out, "");
    // A run without arguments prints the same text as `--help`, but to stderr and with exit code
    // 2. Comparing with help.out keeps the two in step without spelling the text out here.
    EXPECT_EQ(nothing.err, help.out);

    auto config_alone = run_tovik({"config"});
    EXPECT_EQ(config_alone.exit_code, 2);
    EXPECT_EQ(config_alone.out, "");
    EXPECT_NE(config_alone.err.find("list"), std::string::npos);
    EXPECT_NE(config_alone.err.find("tovik config"), std::string::npos);

    auto unknown = run_tovik({"frobnicate"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err, "");
}

TEST(Program, FailedCommandPrintsOnlyItsMessage) {
    // The config path does not exist, so the user's own settings play no part. The whole of stderr
    // is compared, so a usage text after the message, or a warning about the absent file, would
    // fail the test.
    auto unknown_key = run_tovik({"config", "get", "no.such.key"},
                                 {.set_env = {{"TOVIK_CONFIG", "/nonexistent/tovik/config.toml"}}});
    EXPECT_EQ(unknown_key.exit_code, 2);
    EXPECT_EQ(unknown_key.out, "");
    EXPECT_EQ(unknown_key.err, "未知配置键: no.such.key\n");
}
