// The real program's setup killed at a bad moment: in the middle of its
// download, and at the rename that puts the new program in place. The name
// always holds a whole program, and what the killed run left is removed by
// the next one, while the entries of a run that lives stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "files/held_working_entry.hpp"
#include "store/scripted_store.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "support/wait_for.hpp"

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

// Starts the built program with this process's environment, without waiting.
pid_t start_tovik(const std::vector<std::string>& args) {
    std::vector<std::string> words{TOVIK_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int err = ::posix_spawn(&pid, TOVIK_BINARY, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

// The names in `dir` besides the installed program.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "tovik") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A store whose only build of the tool stalls after its first bytes.
class SetupKilledMidDownload : public testing::ScriptedStore {
protected:
    void SetUp() override {
        server().Get("/b/core/tovik/(0.4.0/)?tovik.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"name": "tovik", "version": "0.4.0", "type": "core",
                               "platform-exports": {"linux": {"tovik": {"file": "tovik"}}}})",
                            "application/json");
        });
        server().Get("/b/core/tovik/0.4.0/linux/tovik", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            if (req.method == "HEAD") {
                res.set_content(std::string(kSize, 'x'), "application/octet-stream");
                return;
            }
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 206;
            res.set_content_provider(kSize, "application/octet-stream",
                                     [stalling = stalling_](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             const std::string first(64 * 1024, 'x');
                                             return sink.write(first.data(), first.size());
                                         }
                                         // Stalls until the test is done with it.
                                         testing::wait_until([&] { return !*stalling; });
                                         return false;
                                     });
        });
        start();
    }
    void TearDown() override {
        *stalling_ = false;
        ScriptedStore::TearDown();
    }

    static constexpr std::size_t kSize = 1 << 20;
    std::shared_ptr<std::atomic<bool>> stalling_ = std::make_shared<std::atomic<bool>>(true);
    testing::ScratchDir scratch_;
    const fs::path dir_ = scratch_ / "tools";
    ScopedEnv bucket_{"TOVIK_S3_BUCKET", "b"};
    ScopedEnv platform_{"TOVIK_PLATFORM", "linux"};
    ScopedEnv data_{"XDG_DATA_HOME", (scratch_ / "data").string()};
    ScopedEnv home_{"HOME", (scratch_ / "home").string()};
};

TEST_F(SetupKilledMidDownload, TheNextSetupRemovesWhatItLeftAndKeepsALivingRunsEntries) {
    fs::create_directories(dir_);
    testing::write_file(dir_ / "tovik", "installed before");
    const pid_t child = start_tovik({"setup", "--dir", dir_.string(), "--no-path"});
    ASSERT_GT(child, 0);
    // The program's bytes are on their way: its working file is there, in
    // the folder named with the child's tag.
    fs::path working_folder;
    const bool downloading = testing::wait_until(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir_, ec))
                if (entry.path().filename().string().starts_with(".tovik-s3-" + std::to_string(child) + "-") &&
                    fs::exists(entry.path() / ".tovik.part"))
                    working_folder = entry.path();
            return !working_folder.empty();
        });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    *stalling_ = false;
    ASSERT_TRUE(downloading) << "the download never started";
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{working_folder.filename().string()});

    // A run that still lives holds its entries.
    auto living_folder = HeldWorkingEntry::create_folder(dir_ / ".tovik-s3-999999");
    ASSERT_TRUE(living_folder) << living_folder.error().chain();
    auto living_file = HeldWorkingEntry::create_file(dir_ / ".tovik-download.999999");
    ASSERT_TRUE(living_file) << living_file.error().chain();

    auto run = testing::run_tovik({"setup", "--offline", "--dir", dir_.string(), "--no-path"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(leftovers(dir_), (std::vector<std::string>{".tovik-download.999999", ".tovik-s3-999999"}));
    EXPECT_EQ(fs::file_size(dir_ / "tovik"), fs::file_size(TOVIK_BINARY));
}

// Killed at the rename that puts the new program in place (by strace's fault
// injection, where strace is there and may trace): the name still holds the
// old program whole, and the next run leaves the new one and nothing else.
TEST(SetupKilledAtTheSwap, TheNameAlwaysHoldsAWholeProgram) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not there";
    testing::ScratchDir scratch;
    const auto dir = scratch / "inst";
    fs::create_directories(dir);
    testing::write_file(dir / "tovik", "installed before");
    const testing::ProcessOptions options{.set_env = {{"XDG_DATA_HOME", (scratch / "data").string()},
                                                      {"HOME", (scratch / "home").string()}}};
    auto killed = testing::run_process(
        strace.string(), {"-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                   "inject=rename,renameat,renameat2:signal=KILL:when=1", TOVIK_BINARY, "setup", "--offline", "--dir",
                   dir.string(), "--no-path"},
        options);
    if (killed.exit_code != 128 + SIGKILL && killed.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace may not trace here: " << killed.err;
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    EXPECT_EQ(testing::read_file(dir / "tovik"), "installed before");

    auto again = testing::run_tovik({"setup", "--offline", "--dir", dir.string(), "--no-path"}, options);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(dir / "tovik"), fs::file_size(TOVIK_BINARY));
}

// Killed as it puts its new command link in place (by strace's fault
// injection, where strace is there and may trace, at the run's third rename:
// after the program's and the Path record's, the link's): what it left beside
// the link stays, and the next setup removes it.
TEST(SetupKilledAtTheLink, TheNextSetupRemovesWhatItLeftBesideTheLink) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not there";
    testing::ScratchDir scratch;
    const auto dir = scratch / "inst";
    const auto bin = scratch / "home" / ".local" / "bin";
    const testing::ProcessOptions options{.set_env = {{"XDG_DATA_HOME", (scratch / "data").string()},
                                                      {"HOME", (scratch / "home").string()}}};
    const auto link_folders = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(bin, ec))
            if (entry.path().filename().string().starts_with(".tovik-link.")) names.push_back(entry.path().filename());
        return names;
    };
    auto killed = testing::run_process(
        strace.string(), {"-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                          "inject=rename,renameat,renameat2:signal=KILL:when=3", TOVIK_BINARY, "setup", "--offline",
                          "--dir", dir.string()},
        options);
    if (killed.exit_code != 128 + SIGKILL && killed.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace may not trace here: " << killed.err;
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    EXPECT_EQ(fs::file_size(dir / "tovik"), fs::file_size(TOVIK_BINARY));
    EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "tovik")));
    EXPECT_EQ(link_folders().size(), 1u);

    auto again = testing::run_tovik({"setup", "--offline", "--dir", dir.string()}, options);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(link_folders(), std::vector<std::string>{});
    EXPECT_EQ(fs::read_symlink(bin / "tovik"), dir / "tovik");
}

}  // namespace
}  // namespace tovik
