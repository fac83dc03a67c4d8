// `tovik config set` of a secret without a value, run as the real program on a
// pseudo-terminal and without any terminal.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "config/config_env.hpp"
#include "support/pty_child.hpp"

using namespace tovik::testing;

extern char** environ;

TEST(ConfigSetPrompt, TypedSecretIsStoredAndNeverShown) {
    struct Case {
        std::string key;
        std::string typed;
        std::string stored_line;
    };
    const Case cases[] = {
        {"s3.secret_key", " top secret \n", "secret_key = \" top secret \"\n"},
        {"s3.access_key", "\n", "access_key = \"\"\n"},
    };
    for (const auto& c : cases) {
        ConfigEnv env;
        PtyChild tovik(std::vector<std::string>{TOVIK_BINARY, "config", "set", c.key});
        ASSERT_TRUE(tovik.wait_for(c.key + ": ")) << tovik.shown();
        tovik.type(c.typed);
        int status = tovik.wait();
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
    tovik.type("new\x03");
    int status = tovik.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(tovik.shown().find("读取输入失败: operation interrupted"), std::string::npos) << tovik.shown();
    EXPECT_EQ(env.read_config(), "[s3]\nsecret_key = \"old\"\n");
}

TEST(ConfigSetPrompt, WithoutTerminalIsAReadFailure) {
    ConfigEnv env;
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // no controlling terminal
    std::vector<std::string> argv{TOVIK_BINARY, "config", "set", "s3.secret_key"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TOVIK_BINARY, &actions, &attributes, args.data(), environ), 0);
    ::close(err_pipe[1]);
    std::string err;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(n));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "读取输入失败: No such device or address (os error 6)\n");
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
}
