/*
 * Runs `config` subcommands in-process through run_config_command and checks what reaches both
 * console streams, the error returned and the settings file left behind. A test sets up a
 * ConfigEnv, hands a command to run_ok or run_failing, and both go through run, which captures the
 * console. Success must leave the error stream empty; failure must leave standard output empty and
 * carry its text in the returned error. The expected codes are 2 for a bad key or missing value, 3
 * for a settings file that cannot be read or parsed, and 1 for a failed save.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "cli/commands.hpp"
#include "config/config_env.hpp"
#include "support/returns_within.hpp"
#include "support/scoped_current_dir.hpp"
#include "base/console.hpp"

using namespace tovik;
using namespace tovik::testing;
namespace cmd = tovik::config_command;

namespace {

// Has to stay default-constructible: the FIFO test declares one first and fills it from inside a
// lambda.
struct Outcome {
    CommandResult result;
    std::string out;
    std::string err;
};

// The capture is set up before the command runs and read while still in scope. Reading it in the
// return statement works because the returned strings are built before the capture is destroyed.
Outcome run(ConfigCommand command) {
    ScopedConsoleCapture capture;
    CommandResult result = run_config_command(ConfigArgs{std::move(command)});
    return {std::move(result), capture.out(), capture.err()};
}

// Uses EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
// returns a value. After an unexpected failure the caller still gets the captured text and reports
// its own mismatch too.
std::string run_ok(ConfigCommand command) {
    Outcome outcome = run(std::move(command));
    EXPECT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(outcome.err, "");
    return outcome.out;
}

// An unexpected success yields an empty TovikError, because there is no error to read then. The
// error stream is not checked here.
TovikError run_failing(ConfigCommand command) {
    Outcome outcome = run(std::move(command));
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.out, "");
    return outcome.result ? TovikError{} : outcome.result.error();
}

}  // namespace

TEST(ConfigCommand, PathTextAndJson) {
    ConfigEnv env;
    const std::string path = env.config_path().string();
    EXPECT_EQ(run_ok(cmd::Path{false}), path + "\n");
    EXPECT_EQ(run_ok(cmd::Path{true}), "{\"path\":\"" + path + "\"}\n");
    // The file is neither needed nor read.
    env.write_config("not toml = = =");
    EXPECT_EQ(run_ok(cmd::Path{false}), path + "\n");
    // The settings file lies directly in `cfg`, so a `tovik` folder beside it would mean that
    // printing the path had created something.
    EXPECT_FALSE(std::filesystem::exists(env.dir() / "cfg" / "tovik"));
}

// A relative TOVIK_CONFIG is printed as given and resolved against the current directory when the
// file is used. `here` is declared after `env`, so the working directory is left before the
// scratch folder goes away.
TEST(ConfigCommand, RelativeConfigPathFollowsTheCurrentDirectory) {
    ConfigEnv env;
    ScopedCurrentDir here(env.dir().path());
    env.set("TOVIK_CONFIG", "rel/config.toml");
    EXPECT_EQ(run_ok(cmd::Path{false}), "rel/config.toml\n");
    EXPECT_EQ(run_ok(cmd::Set{"s3.region", "eu", false}), "已保存 s3.region -> eu\n");
    // The `rel` folder did not exist before, so the save must have made it.
    EXPECT_EQ(read_file(env.dir() / "rel" / "config.toml"), "[s3]\nregion = \"eu\"\n");
    EXPECT_EQ(run_ok(cmd::Get{"s3.region", false, false}), "eu\n");
}

TEST(ConfigCommand, PathThatIsNotUtf8) {
    ConfigEnv env;
    // ConfigEnv points TOVIK_CONFIG at its own file, and that would win over XDG_CONFIG_HOME.
    env.unset("TOVIK_CONFIG");
    // The byte 0xff cannot occur in UTF-8. Such a folder name is still used, and each output form
    // shows U+FFFD in place of the byte.
    env.set("XDG_CONFIG_HOME", "/srv/conf\xff");
    EXPECT_EQ(run_ok(cmd::Path{false}), "/srv/conf\uFFFD/tovik/config.toml\n");
    EXPECT_EQ(run_ok(cmd::Path{true}), "{\"path\":\"/srv/conf\uFFFD/tovik/config.toml\"}\n");
    EXPECT_TRUE(run_ok(cmd::List{false}).starts_with("配置文件: /srv/conf\uFFFD/tovik/config.toml\ns3.endpoint"));
}

// Covers three rules at once: the trimmed environment value beats the file (` env-bucket ` gives
// `env-bucket`), an absent region falls back to its default, and an empty secret counts as not set
// instead of being masked.
TEST(ConfigCommand, ListShowsEffectiveSettingsWithSecretsMasked) {
    ConfigEnv env;
    env.write_config(
        "platform = \"linux\"\n[s3]\nendpoint = \"http://127.0.0.1:9000\"\nbucket = \"file-bucket\"\n"
        "access_key = \"AKFILE\"\nsecret_key = \"\"\n");
    env.set("TOVIK_S3_BUCKET", " env-bucket ");
    const std::string path = env.config_path().string();
    // Keys are padded to 13 columns, the width of `s3.access_key`, and follow a fixed order with
    // platform last.
    EXPECT_EQ(run_ok(cmd::List{false}),
              "配置文件: " + path +
                  "\n"
                  "s3.endpoint   = http://127.0.0.1:9000\n"
                  "s3.bucket     = env-bucket\n"
                  "s3.region     = us-east-1\n"
                  "s3.access_key = ****\n"
                  "s3.secret_key = (未设置)\n"
                  "platform      = linux\n");
    // The JSON form has its own order: names are sorted at both levels, so `access_key` comes
    // before `bucket` and `platform` before `s3`.
    EXPECT_EQ(run_ok(cmd::List{true}),
              "{\"path\":\"" + path +
                  "\",\"platform\":\"linux\",\"s3\":{\"access_key\":\"****\",\"bucket\":\"env-bucket\","
                  "\"endpoint\":\"http://127.0.0.1:9000\",\"region\":\"us-east-1\",\"secret_key\":\"(未设置)\"}}\n");
}

TEST(ConfigCommand, ListWithNothingConfigured) {
    ConfigEnv env;
    EXPECT_EQ(run_ok(cmd::List{false}), "配置文件: " + env.config_path().string() + "\ns3.endpoint   = " +
                                            TOVIK_DEFAULT_S3_ENDPOINT +
                                            "\ns3.bucket     = packages\ns3.region     = us-east-1\n"
                                            "s3.access_key = (未设置)\ns3.secret_key = (未设置)\nplatform      = windows\n");
    // Listing falls back to defaults when the file is missing and must not create it.
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
}

TEST(ConfigCommand, GetEachKey) {
    ConfigEnv env;
    env.write_config("[s3]\nendpoint = \"http://e\"\nregion = \"eu\"\naccess_key = \"AK\"\n");
    // The trailing space is trimmed but the letter case stays, hence `Win64` in the table below.
    env.set("TOVIK_PLATFORM", "Win64 ");
    struct Case {
        std::string key;
        // Matters only for a secret that has a value: `AK` appears instead of the stars. An unset
        // secret shows the same placeholder either way, and an ordinary key is shown in both
        // cases.
        bool reveal;
        std::string shown;
    };
    const Case cases[] = {
        {"s3.endpoint", false, "http://e"},     {"s3.bucket", false, "packages"},
        {"s3.region", false, "eu"},             {"platform", false, "Win64"},
        {"s3.access_key", false, "****"},       {"s3.access_key", true, "AK"},
        {"s3.secret_key", false, "(未设置)"},   {"s3.secret_key", true, "(未设置)"},
        {"s3.region", true, "eu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_ok(cmd::Get{c.key, c.reveal, false}), c.shown + "\n") << c.key;
        EXPECT_EQ(run_ok(cmd::Get{c.key, c.reveal, true}), "{\"key\":\"" + c.key + "\",\"value\":\"" + c.shown + "\"}\n")
            << c.key;
    }
}

// The quotation mark, the backslash and control characters are escaped; every
// other character, Chinese included, stays UTF-8.
TEST(ConfigCommand, JsonStringsAreEscaped) {
    ConfigEnv env;
    // The value passes through the TOML file first, so it must survive that quoting before the
    // JSON quoting is checked. The space after `\x01` also ends the hex escape in the C++ literal.
    run_ok(cmd::Set{"platform", "q\"b\\s\tc\x01 插件", false});
    EXPECT_EQ(run_ok(cmd::Get{"platform", false, true}),
              "{\"key\":\"platform\",\"value\":\"q\\\"b\\\\s\\tc\\u0001 插件\"}\n");
}

// Keys match exactly: neither letter case nor a trailing space is forgiven, and the `s3.` prefix
// is required. The error is the same plain TovikError although JSON output was asked for.
TEST(ConfigCommand, GetUnknownKey) {
    ConfigEnv env;
    for (std::string key : {"S3.BUCKET", "s3.bucket ", "bucket"})
        EXPECT_EQ(run_failing(cmd::Get{key, false, true}), (TovikError{2, "未知配置键: " + key}));
}

// Reading and editing look at different places. `get` reports the environment value with its
// ideographic space trimmed, while `unset` removes the key from the file even though the variable
// hides it.
TEST(ConfigCommand, GetPrefersTheEnvironmentAndUnsetStillEditsTheFile) {
    ConfigEnv env;
    env.write_config("[s3]\nbucket = \"file-bucket\"\nregion = \"eu\"\n");
    env.set("TOVIK_S3_BUCKET", "\u3000env-bucket");
    EXPECT_EQ(run_ok(cmd::Get{"s3.bucket", false, false}), "env-bucket\n");
    EXPECT_EQ(run_ok(cmd::Unset{"s3.bucket"}), "已删除 s3.bucket\n");
    EXPECT_EQ(env.read_config(), "[s3]\nregion = \"eu\"\n");
}

TEST(ConfigCommand, SetStoresValuesExactly) {
    ConfigEnv env;
    // One space belongs to the arrow and two to the value, so the confirmation repeats the value
    // untrimmed.
    EXPECT_EQ(run_ok(cmd::Set{"s3.bucket", "  team a  ", false}), "已保存 s3.bucket ->   team a  \n");
    EXPECT_EQ(run_ok(cmd::Set{"platform", "", false}), "已保存 platform -> \n");
    EXPECT_EQ(run_ok(cmd::Set{"s3.access_key", "AKIDSECRET", false}), "已保存 s3.access_key -> ****\n");
    EXPECT_EQ(run_ok(cmd::Set{"s3.secret_key", "SKSECRET", true}), "{\"key\":\"s3.secret_key\",\"saved\":true}\n");
    EXPECT_EQ(run_ok(cmd::Set{"s3.endpoint", "http://127.0.0.1:1", true}), "{\"key\":\"s3.endpoint\",\"saved\":true}\n");
    // The keys come out in the file's fixed order, not in the order they were set: `endpoint` was
    // set last but leads the table.
    EXPECT_EQ(env.read_config(),
              "platform = \"\"\n\n[s3]\nendpoint = \"http://127.0.0.1:1\"\nbucket = \"  team a  \"\n"
              "access_key = \"AKIDSECRET\"\nsecret_key = \"SKSECRET\"\n");
    // The blank file value does not count; the spaces around the bucket do not either.
    EXPECT_EQ(run_ok(cmd::Get{"platform", false, false}), "windows\n");
    EXPECT_EQ(run_ok(cmd::Get{"s3.bucket", false, false}), "team a\n");
}

// A missing value is reported before an unknown key: `foo` without a value gives the missing-value
// text, and only with a value the unknown-key one.
TEST(ConfigCommand, SetAndUnsetRefusalsWriteNothing) {
    ConfigEnv env;
    EXPECT_EQ(run_failing(cmd::Set{"s3.bucket", std::nullopt, false}), (TovikError{2, "缺少 value"}));
    EXPECT_EQ(run_failing(cmd::Set{"foo", std::nullopt, true}), (TovikError{2, "缺少 value"}));
    EXPECT_EQ(run_failing(cmd::Set{"foo", "bar", false}), (TovikError{2, "未知配置键: foo"}));
    EXPECT_EQ(run_failing(cmd::Set{"S3.secret_key", "x", false}), (TovikError{2, "未知配置键: S3.secret_key"}));
    EXPECT_EQ(run_failing(cmd::Unset{"s3.Bucket"}), (TovikError{2, "未知配置键: s3.Bucket"}));
    // Even the parent folder must be absent, so a refusal has to come before any preparation for
    // saving.
    EXPECT_FALSE(std::filesystem::exists(env.config_path().parent_path()));
}

// Removing a key that is not there still saves the record, and an empty record is written as a
// bare `[s3]` header.
TEST(ConfigCommand, UnsetOfAnAbsentKeyCreatesTheFile) {
    ConfigEnv env;
    EXPECT_EQ(run_ok(cmd::Unset{"platform"}), "已删除 platform\n");
    EXPECT_EQ(env.read_config(), "[s3]\n");
}

// The file is loaded before the key or value is looked at. That is why `nope` gives code 3 here
// rather than 2, and why a secret without a value fails on the file instead of going on to ask for
// one.
TEST(ConfigCommand, BrokenFileFailsEverySubcommandButPath) {
    ConfigEnv env;
    const std::string broken = "[s3]\nbucket = 7\n";
    env.write_config(broken);
    const ConfigCommand commands[] = {
        cmd::List{false},        cmd::List{true},          cmd::Get{"s3.bucket", false, false},
        cmd::Get{"nope", false, false}, cmd::Set{"s3.bucket", "x", false}, cmd::Set{"nope", std::nullopt, false},
        cmd::Set{"s3.secret_key", std::nullopt, false}, cmd::Unset{"s3.bucket"},
    };
    for (const auto& command : commands) {
        TovikError error = run_failing(command);
        EXPECT_EQ(error.code, 3);
        EXPECT_TRUE(error.message.starts_with("TOML 解析失败: invalid type: integer, expected a string at line 2"))
            << error.message;
    }
    // None of the refused `set` and `unset` commands may have rewritten the broken file.
    EXPECT_EQ(env.read_config(), broken);

    // The file has to go first, because a folder of the same name takes its place to provoke a
    // read error instead of a parse error.
    std::filesystem::remove(env.config_path());
    std::filesystem::create_directories(env.config_path());
    EXPECT_EQ(run_failing(cmd::Get{"s3.bucket", false, false}),
              (TovikError{3, "读取 " + env.config_path().string() + " 失败: Is a directory (os error 21)"}));
}

TEST(ConfigCommand, SaveFailureIsTheSystemText) {
    ConfigEnv env;
    // A plain file used as a folder makes the save fail with ENOTDIR (20). Code 1 instead of 3
    // shows that the load before it took the path as a missing file.
    write_file(env.dir() / "plain-file", "");
    env.set("TOVIK_CONFIG", (env.dir() / "plain-file" / "config.toml").string());
    EXPECT_EQ(run_failing(cmd::Set{"s3.bucket", "b", false}), (TovikError{1, "Not a directory (os error 20)"}));
    // An empty path also loads as an empty record, so the failure again comes from the save, this
    // time as ENOENT (2).
    env.set("TOVIK_CONFIG", "");
    EXPECT_EQ(run_failing(cmd::Unset{"s3.bucket"}), (TovikError{1, "No such file or directory (os error 2)"}));
}

// A FIFO at the settings file (or at the end of a link to it) is no file to
// save into: `config set` fails at once naming it, and the FIFO stays. Should
// it wait all the same, a reader comes after a while, so that the test ends
// and reports it.
TEST(ConfigCommand, SetNeverWaitsOnAFifoAtTheSettingsFile) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "at the name");
        ConfigEnv env;
        std::filesystem::create_directories(env.config_path().parent_path());
        // In the link case the FIFO lies elsewhere and the settings path only points at it.
        const std::filesystem::path fifo = through_link ? env.dir() / "elsewhere.toml" : env.config_path();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (through_link) std::filesystem::create_symlink(fifo, env.config_path());
        int late_reader = -1;
        Outcome outcome;
        // The first callable is the work, the second the rescue. Opening a FIFO for writing blocks
        // until a reader appears, while a non-blocking open for reading returns at once and so
        // releases a stuck writer.
        const bool in_time = returns_within([&] { outcome = run(cmd::Set{"s3.region", "eu", false}); },
                                            [&] { late_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
        if (late_reader >= 0) ::close(late_reader);
        EXPECT_TRUE(in_time) << "config set waited for a reader of the FIFO";
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().code, 1);
        // The message names the settings path even when the FIFO is reached through a link.
        EXPECT_EQ(outcome.result.error().message, "不是普通文件: " + env.config_path().string());
        EXPECT_EQ(outcome.out, "");
        struct stat st{};
        // Looks at the FIFO itself, to show that the save did not replace it with a regular file.
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}
