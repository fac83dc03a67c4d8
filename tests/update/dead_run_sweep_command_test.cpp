// What `tovik update` sweeps before it works: nothing at all in a folder that
// holds no application (no lock file is made there either); in an
// application folder only the tool's own names, only where the tool works,
// and only what a lock proves abandoned, also when a tovik in another pid
// namespace shares the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integrity/chunk_work_folder.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using tt::write_file_making_folders;

tt::ProcessOptions options_in(const fs::path& folder, const fs::path& temp) {
    tt::ProcessOptions options;
    options.cwd = folder;
    options.unset_env = {"TOVIK_APP_DIR"};
    options.set_env = {{"TMPDIR", temp.string()},
                       {"TOVIK_S3_ENDPOINT", tt::refused_endpoint()},
                       {"TOVIK_S3_ACCESS_KEY", "AKIDREFUSED"},
                       {"TOVIK_S3_SECRET_KEY", "refused-secret"},
                       {"TOVIK_CONFIG", "/nonexistent/tovik-test/config.toml"}};
    return options;
}

// A home folder where `update` was typed by mistake, its temporary folder
// inside it: the user's files that merely look like working names stay.
TEST(DeadRunSweepCommand, AFolderWithoutAnApplicationIsNeitherSweptNorLocked) {
    tt::ScratchDir home;
    const fs::path temp = home / "t";
    const fs::path users_files[] = {
        home / ".notes.tmp-2024-01",
        home / ".bashrc.tmp-3999999-1",
        home / ".tovik-s3-3999999" / "precious.txt",
        temp / "tovik-large-3999999-myproject" / "notes.txt",
    };
    for (const auto& path : users_files) write_file_making_folders(path, "d");
    const std::vector<std::vector<std::string>> modes = {
        {"update"}, {"update", "--startup"}, {"update", "--check"}, {"update", "--init"}, {"update", "--discover"},
    };
    for (const auto& args : modes) {
        SCOPED_TRACE(args.back());
        const auto run = tt::run_tovik(args, options_in(home.path(), temp));
        if (args.size() == 1) {
            // The full update ends where its read of tovik.json ends it, after its first lines.
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "初始化更新程序...\n进度: 0.0% - 读取配置文件...\n");
            EXPECT_EQ(run.err, "更新失败: 配置文件 tovik.json 不存在\n");
        }
        for (const auto& path : users_files) EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_FALSE(fs::exists(home / ".tovik-run.lock"));
    }
}

TEST(DeadRunSweepCommand, AnApplicationFolderIsSweptOnlyWhereTheToolWorks) {
    tt::ScratchDir app, temp;
    write_file_making_folders(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    const fs::path left[] = {
        app / ".data.bin.tovik-3999999",        // an earlier build's staging file, written under the run lock
        app / ".tovik.exe.download.3999999",    // a self-update of the tool's copy here, let go by its run
    };
    const fs::path kept[] = {
        app / "projects" / "deep" / ".x.tovik-3999999",  // the user's tree below the application
        app / ".notes.tmp-2024-01",
        app / ".bashrc.tmp-3999999-1",
        app / ".notes.download.3999999",  // no program of the tool has that name
    };
    for (const auto& path : left) write_file_making_folders(path, "left");
    for (const auto& path : kept) write_file_making_folders(path, "d");

    const auto run = tt::run_tovik({"update", "--init"}, options_in(app.path(), temp.path()));

    EXPECT_TRUE(fs::exists(app / ".tovik-run.lock")) << run.out << run.err;
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// A live install's chunk folder carries the id of its process, which means
// nothing in another pid namespace: a run there must leave it alone.
TEST(DeadRunSweepCommand, ALiveRunsChunkFolderSurvivesARunInAnotherPidNamespace) {
    if (tt::run_process("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "true"}).exit_code != 0)
        GTEST_SKIP() << "this machine allows no second pid namespace (unshare --pid --fork --mount-proc)";
    tt::ScratchDir app, temp;
    write_file_making_folders(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    std::optional<ChunkWorkFolder> live;
    {
        tt::ScopedEnv temp_env("TMPDIR", temp.path().string());
        auto made = ChunkWorkFolder::create(std::string(64, 'a'));
        ASSERT_TRUE(made) << made.error().chain();
        live.emplace(std::move(*made));
    }
    write_file_making_folders(live->path() / "00000", "chunk");

    std::vector<std::string> args = {"--pid", "--fork", "--mount-proc", TOVIK_BINARY, "update", "--init"};
    const auto run = tt::run_process("/usr/bin/unshare", args, options_in(app.path(), temp.path()));

    EXPECT_TRUE(fs::exists(app / ".tovik-run.lock")) << run.out << run.err;
    EXPECT_EQ(tt::read_file(live->path() / "00000"), "chunk");
}

}  // namespace
}  // namespace tovik
