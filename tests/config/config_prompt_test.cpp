// `tovik config set` of a secret without a value, run as the real program on a
// pseudo-terminal and with a pipe on standard input.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "config/config_env.hpp"
#include "support/pty_child.hpp"
#include "support/subprocess.hpp"

using namespace tovik::testing;

// `env` is created before the child, which finds the settings file through the TOVIK_CONFIG it
// inherits.
TEST(ConfigSetPrompt, TypedSecretIsStoredAndNeverShown) {
    struct Case {
        std::string key;
        std::string typed;
        std::string stored_line;
    };
    // The outer spaces belong to the secret and only the line end is dropped. Pressing Enter alone
    // stores an empty string and is not an error.
    const Case cases[] = {
        {"s3.secret_key", " top secret \n", "secret_key = \" top secret \"\n"},
        {"s3.access_key", "\n", "access_key = \"\"\n"},
    };
    for (const auto& c : cases) {
        ConfigEnv env;
        PtyChild tovik(std::vector<std::string>{TOVIK_BINARY, "config", "set", c.key});
        // Wait for the prompt before typing: text sent earlier could still be echoed by the
        // terminal and then turn up in the search below.
        ASSERT_TRUE(tovik.wait_for(c.key + ": ")) << tovik.shown();
        tovik.type(c.typed);
        int status = tovik.wait();
        // The exit status has a meaning only when the child ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << tovik.shown();
        EXPECT_NE(tovik.shown().find("已保存 " + c.key + " -> ****"), std::string::npos) << tovik.shown();
        EXPECT_EQ(tovik.shown().find("top secret"), std::string::npos) << tovik.shown();
        EXPECT_EQ(env.read_config(), "[s3]\n" + c.stored_line);
    }
}

TEST(ConfigSetPrompt, InterruptedPromptFailsAndWritesNothing) {
    ConfigEnv env;
    env.write_config("[s3]\nsecret_key = \"old\"\n");
    PtyChild tovik(std::vector<std::string>{TOVIK_BINARY, "config", "set", "s3.secret_key"});
    ASSERT_TRUE(tovik.wait_for("s3.secret_key: ")) << tovik.shown();
    // `\x03` is what Ctrl-C sends. The text typed before it must be discarded.
    tovik.type("new\x03");
    int status = tovik.wait();
    // The interrupt has to become an ordinary exit with code 1, not death by SIGINT.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(tovik.shown().find("读取输入失败: operation interrupted"), std::string::npos) << tovik.shown();
    EXPECT_EQ(env.read_config(), "[s3]\nsecret_key = \"old\"\n");
}

// A script hands the secret over on standard input: one line, never shown.
TEST(ConfigSetPrompt, SecretFromAPipeIsOneLineWithoutItsLineEnd) {
    struct Case {
        std::string piped;
        std::string stored_line;
    };
    // One line end, `\n` or `\r\n`, is removed; spaces before it stay, later lines are ignored,
    // and a last line without an end is accepted.
    const Case cases[] = {
        {"top secret\n", "secret_key = \"top secret\"\n"},
        {" spaced \r\n", "secret_key = \" spaced \"\n"},
        {"no line end", "secret_key = \"no line end\"\n"},
        {"first\nsecond\n", "secret_key = \"first\"\n"},
        {"\n", "secret_key = \"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piped);
        ConfigEnv env;
        auto run = run_tovik({"config", "set", "s3.secret_key"}, ProcessOptions{.stdin_text = c.piped});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "已保存 s3.secret_key -> ****\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(env.read_config(), "[s3]\n" + c.stored_line);
    }
}

// No input at all differs from an empty line: a lone `\n` stores an empty secret, while end of
// input at once is an error and keeps the old value.
TEST(ConfigSetPrompt, EmptyInputWithoutTerminalIsAReadFailure) {
    ConfigEnv env;
    env.write_config("[s3]\nsecret_key = \"old\"\n");
    auto run = run_tovik({"config", "set", "s3.secret_key"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "读取输入失败: unexpected end of input\n");
    EXPECT_EQ(env.read_config(), "[s3]\nsecret_key = \"old\"\n");
}
