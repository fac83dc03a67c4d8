/*
 * Drives the self-update command's source option in-process, where the returned code and message
 * are visible, and then through the real program, where only the exit code and output streams are.
 * In-process, the environment and running program are redirected for the length of the test, so an
 * accepted source can only fail at the store with code 1, while a refused one returns code 2.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "platform/program_path.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/self_update_command.hpp"

namespace tovik {
namespace {

using testing::ScopedEnv;

constexpr const char* cdn_refused = "--source cdn 已停用：self-update 只使用 S3，避免 CDN 缓存导致更新失败";

TEST(SelfUpdateCommand, SourceIsCheckedBeforeTheStore) {
    // A store that refuses every connection: an accepted source reaches it and fails there.
    testing::ScratchDir dir;
    ScopedEnv endpoint{"TOVIK_S3_ENDPOINT", testing::refused_endpoint()};
    ScopedEnv access_key{"TOVIK_S3_ACCESS_KEY", "key"};
    ScopedEnv secret_key{"TOVIK_S3_SECRET_KEY", "secret"};
    ScopedEnv config{"TOVIK_CONFIG", (dir / "config.toml").string()};
    platform::ScopedRunningProgram program(dir / "tovik");
    ScopedSleeper sleeper(std::make_shared<RecordingSleeper>());
    ScopedConsoleCapture console;

    struct Case {
        const char* source;
        int code;
        std::string message;  // the start of it for accepted sources
    };
    // Case and surrounding blanks don't matter: " Local\t" is refused as "local", so the message
    // shows the normalised word, not the typed one. An empty source is refused rather than treated
    // as a default.
    const Case cases[] = {
        {"s3", 1, "自更新失败: 读取 S3 tovik 清单失败；请检查 S3 凭证或网络: "},
        {" S3 ", 1, "自更新失败: 读取 S3 tovik 清单失败；请检查 S3 凭证或网络: "},
        {"AUTO", 1, "自更新失败: 读取 S3 tovik 清单失败；请检查 S3 凭证或网络: "},
        {"CDN", 2, cdn_refused},
        {"packages", 2, cdn_refused},
        {"local", 2, "--source 只支持 s3（收到 local）"},
        {" Local\t", 2, "--source 只支持 s3（收到 local）"},
        {"", 2, "--source 只支持 s3（收到 ）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto r = run_self_update_command(SelfUpdateArgs{.source = c.source});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        // Refusals have a fixed text; a store failure ends in connection details, so only its
        // start is compared.
        if (c.code == 2) EXPECT_EQ(r.error().message, c.message);
        else EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    }
}

TEST(SelfUpdateCommand, RefusedSourceEndsTheProgramWithCode2) {
    auto run = testing::run_tovik({"self-update", "--source", "cdn"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    // Unlike store failures, the refusal carries no "自更新失败: " prefix.
    EXPECT_EQ(run.err, std::string(cdn_refused) + "\n");
}

}  // namespace
}  // namespace tovik
