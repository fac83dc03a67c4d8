// Runs that are each pid 1 of their own pid namespace (containers or jobs
// sharing a temporary folder, or the tool's folder) meet on no working name:
// side by side, and beside the entries a third such run still holds under
// the bare id 1 that earlier builds used, both finish as a run alone does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/held_working_entry.hpp"
#include "integrity/sha256.hpp"
#include "store/large_store_format.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;

constexpr std::uint64_t kChunk = 4u << 20;

bool second_pid_namespace_allowed() {
    return tt::run_process("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "true"}).exit_code == 0;
}

// Runs each argument list as `tovik` under a pid namespace of its own (so
// each is pid 1 there), all at the same time.
std::vector<tt::ProcessResult> run_side_by_side(const std::vector<std::vector<std::string>>& runs,
                                                const tt::ProcessOptions& options) {
    std::vector<tt::ProcessResult> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        threads.emplace_back([&, i] {
            std::vector<std::string> args = {"--pid", "--fork", "--mount-proc", TOVIK_BINARY};
            args.insert(args.end(), runs[i].begin(), runs[i].end());
            results[i] = tt::run_process("/usr/bin/unshare", args, options);
        });
    }
    for (auto& thread : threads) thread.join();
    return results;
}

class PidNamespaceRuns : public tt::EngineStoreTest {
protected:
    void SetUp() override {
        if (!second_pid_namespace_allowed())
            GTEST_SKIP() << "this machine allows no second pid namespace (unshare --pid --fork --mount-proc)";
        options_.cwd = dir_.path();
        options_.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "OSTRAX_PLATFORM"};
        options_.set_env = {{"TMPDIR", temp_.path().string()},
                            {"HOME", (dir_ / "home").string()},
                            {"XDG_DATA_HOME", (dir_ / "data").string()},
                            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                            {"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()},
                            {"TOVIK_CONFIG", (dir_ / "no-config.toml").string()}};
    }

    tt::ScratchDir temp_;
    tt::ProcessOptions options_;
};

TEST_F(PidNamespaceRuns, TwoApplicationInstallsSharingTheTemporaryFolder) {
    const std::string app = unique("app");
    const tt::PublishedPackage model{"models", unique("model"), "1.0.0",
                                     {{"weights.bin", tt::pattern_bytes(5u << 20, 7)}}, ""};
    const tt::PublishedPackage release{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\necho hello\n"}},
                                       "\"dependencies-model\": {\"" + model.name + "\": \"\"}"};
    // The model's one file stored as a chunk set, which is downloaded
    // through a chunk folder in the temporary folder.
    publish(model);
    const std::string& weights = model.files.at("weights.bin");
    const std::string digest = sha256_hex(weights);
    for (std::uint64_t i = 0; i * kChunk < weights.size(); ++i) put(large_chunk_key(digest, i), weights.substr(i * kChunk, kChunk));
    put(large_info_key(digest), "{\"chunks\": " + std::to_string((weights.size() + kChunk - 1) / kChunk) +
                                    ", \"size\": " + std::to_string(weights.size()) + "}");
    publish(release);

    // Another namespace's pid 1 of an earlier build, still downloading that file.
    auto living = HeldWorkingEntry::create_folder(temp_ / ("tovik-large-1-" + digest));
    ASSERT_TRUE(living) << living.error().chain();

    const fs::path first = dir_ / "first", second = dir_ / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const auto results = run_side_by_side({{"install", "app", app, "--dir", first.string()},
                                           {"install", "app", app, "--dir", second.string()}},
                                          options_);

    for (std::size_t i = 0; i < results.size(); ++i) {
        const fs::path folder = i == 0 ? first : second;
        SCOPED_TRACE(folder.filename().string());
        EXPECT_EQ(results[i].exit_code, 0) << results[i].out << results[i].err;
        EXPECT_EQ(tt::read_file(folder / (app + ".exe")), release.files.at(app + ".exe"));
        EXPECT_TRUE(tt::read_file(folder / "models" / model.name / "weights.bin") == weights);
        EXPECT_FALSE(fs::exists(folder / ".tovik-installing"));
    }
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp_.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{living->path()});
}

TEST_F(PidNamespaceRuns, TwoSetupsIntoOneFolder) {
    const fs::path folder = dir_ / "tools";
    fs::create_directories(folder);
    // Another namespace's pid 1 of an earlier build, still fetching a program there.
    auto living = HeldWorkingEntry::create_file(folder / ".tovik-download.1");
    ASSERT_TRUE(living) << living.error().chain();

    const std::vector<std::string> setup = {"setup", "--offline", "--dir", folder.string()};
    const auto results = run_side_by_side({setup, setup}, options_);

    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(tt::read_file(folder / "tovik") == tt::read_file(TOVIK_BINARY));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".tovik-download.1", "tovik"}));
    EXPECT_EQ(fs::read_symlink(dir_ / "home" / ".local" / "bin" / "tovik"), folder / "tovik");
}

}  // namespace
}  // namespace tovik
